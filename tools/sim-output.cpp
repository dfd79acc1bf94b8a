/* host-sim's output. Library calls arrive through the stand-in library's
 * observer, log lines through the process's log writer; both print at once,
 * under one lock, so the output keeps the order in which things happened. */

#include "sim-output.h"

#include <json-glib/json-glib.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>

#include "call-record-json.h"
#include "log-level.h"
#include "ryn-control.h"

namespace {

// What to show and how. sim_output_init writes it without taking output_lock, so it has to be set
// before sim_output_attach lets calls and log lines in.
sim_view view;
// Suppresses the "> step" echo in the text output; the JSON output does not look at it.
gboolean output_interactive = FALSE;
GRecMutex output_lock;  /* recursive: a log line may come from inside the printing */

/* The events of the current start-up or step, and the channel that the
 * calls without a channel of their own (the mode, the maps) concern. */
std::vector<sim_event> events;
// 0 stands for no channel. It lasts from one call to the next, and log lines take their channel
// from it too.
guint current_channel = 0;
/* --changes: per destination, the entries it last received, formatted. */
std::map<std::string, std::map<std::string, std::string>> last_received;

const gchar kReset[] = "\033[0m";
const gchar kBold[] = "\033[1m";
const gchar kDim[] = "\033[2m";
const gchar kRed[] = "\033[1;31m";
const gchar kYellow[] = "\033[33m";
const gchar kCyan[] = "\033[36m";
const gchar kGreen[] = "\033[32m";
const gchar kBlue[] = "\033[34m";
const gchar kMagenta[] = "\033[35m";

/* Callers hold output_lock. */
void
print_line (const gchar *line)
{
  // The flush after each line matters when stdout is a pipe or a file: stdio would otherwise hold
  // lines back, and they would be lost if the process were killed.
  fputs (line, stdout);
  fputc ('\n', stdout);
  fflush (stdout);
}

// The outermost object must have been ended, or the builder has no complete root to give. Printing
// without indentation keeps an event on one line, so that a reader can take the output line by
// line. The builder remains the caller's.
void
print_json (JsonBuilder *builder)
{
  g_autoptr (JsonNode) root = json_builder_get_root (builder);
  g_autofree gchar *text = json_to_string (root, FALSE);
  print_line (text);
}

/* Starts an object {"event": NAME, ...}; the caller adds members and ends it. */
JsonBuilder *
begin_event (const gchar *event)
{
  JsonBuilder *builder = json_builder_new ();
  json_builder_begin_object (builder);
  json_builder_set_member_name (builder, "event");
  json_builder_add_string_value (builder, event);
  json_builder_set_member_name (builder, "schema");
  json_builder_add_int_value (builder, sim_output_json_schema);
  /* Microseconds of the system's monotonic clock: the time between events. */
  json_builder_set_member_name (builder, "monotonic_us");
  json_builder_add_int_value (builder, g_get_monotonic_time ());
  return builder;
}

/* With --changes the entries are those that changed; sent_entries says
 * how many the map held, so that a map sent empty shows as one. */
void
print_call_json (const CallRecord *call, gboolean changes_only, guint n_sent)
{
  g_autoptr (JsonBuilder) builder = begin_event ("call");
  call_record_json_add (builder, call);
  if (changes_only && call->map_id != 0) {
    json_builder_set_member_name (builder, "changes_only");
    json_builder_add_boolean_value (builder, TRUE);
    json_builder_set_member_name (builder, "sent_entries");
    json_builder_add_int_value (builder, n_sent);
  }
  json_builder_end_object (builder);
  print_json (builder);
}

const gchar *
op_color (const CallRecord *call)
{
  if (call->failed)
    return kRed;
  switch (call->op) {
  case CALL_OP_CHANNEL_SET_SETTINGS:
  case CALL_OP_CHANNEL_SET_STREAM_PROFILE:
  case CALL_OP_MODE_APPLY:
  case CALL_OP_STREAM_SET_LIMIT:
    return kGreen;
  default:
    return kBlue;
  }
}

/* Callers hold output_lock. */
void
print_call_text (const CallRecord *call, const gchar *suffix)
{
  std::string text = sim_output_format_call (call);
  std::string line = "   ";
  if (view.color) {
    /* The operation's name in its colour; a failed call red throughout. */
    std::size_t name_end = text.find (' ');
    if (call->failed) {
      line += op_color (call) + text + kReset;
    } else {
      line += op_color (call) + text.substr (0, name_end) + kReset;
      if (name_end != std::string::npos)
        line += text.substr (name_end);
    }
  } else {
    line += text;
  }
  line += suffix;
  print_line (line.c_str ());
}

/* --changes: the entries of an applied map that differ from what the same
 * destination (operation, channel, stream format) last received. Callers
 * hold output_lock. */
std::vector<CallEntry>
changed_entries (const CallRecord *call, guint channel)
{
  g_autofree gchar *where = g_strdup_printf ("%d/%u/%" G_GUINT32_FORMAT, (int) call->op, channel,
                                             call->op == CALL_OP_CHANNEL_SET_STREAM_PROFILE
                                               ? call->stream_format
                                               : 0);
  std::map<std::string, std::string> &last = last_received[where];
  std::vector<CallEntry> changed;
  for (guint i = 0; i < call->n_entries; i++) {
    const CallEntry *entry = &call->entries[i];
    g_autofree gchar *text = ryn_control_format_entry (entry);
    std::string key = entry->key != nullptr ? entry->key : "";
    auto found = last.find (key);
    if (found != last.end () && found->second == text)
      continue;
    last[key] = text;
    changed.push_back (*entry);
  }
  return changed;
}

gboolean
call_shown (const CallRecord *call, guint channel)
{
  if (view.quiet)
    return FALSE;
  if (!view.ops.empty ()) {
    gboolean listed = FALSE;
    for (CallOp op : view.ops)
      listed = listed || op == call->op;
    if (!listed)
      return FALSE;
  } else if (!view.verbose && sim_output_is_map_building (call->op)) {
    return FALSE;
  }
  return view.channel == 0 || view.channel == channel;
}

void
library_observer (const CallRecord *call, gpointer) noexcept
{
  g_rec_mutex_lock (&output_lock);
  /* Calls without a channel (the mode, the maps, the stream limit) concern
   * the channel being wired or changed; the system and the stream limit
   * concern none. */
  if (call->channel_number != 0)
    current_channel = call->channel_number;
  else if (call->op == CALL_OP_SYSTEM_NEW || call->op == CALL_OP_SYSTEM_GET_CAPS
           || call->op == CALL_OP_STREAM_SET_LIMIT)
    current_channel = 0;
  const guint channel = current_channel;
  sim_event event;
  event.call = call;
  event.channel = channel;
  events.push_back (event);

  /* The view of --changes is kept up to date whether or not the call is shown. */
  gboolean changes = view.changes && call_record_op_applies_map (call->op) && call->map_id != 0;
  std::vector<CallEntry> changed;
  if (changes)
    changed = changed_entries (call, channel);
  if (call_shown (call, channel)) {
    const CallRecord *shown = call;
    CallRecord copy;
    if (changes) {
      copy = *call;
      copy.entries = changed.data ();
      copy.n_entries = (guint) changed.size ();
      shown = &copy;
    }
    /* A map sent empty is not the same as one that changed nothing. */
    if (view.json)
      print_call_json (shown, changes, call->n_entries);
    else
      print_call_text (shown, !changes                ? ""
                              : call->n_entries == 0 ? " (empty)"
                              : changed.empty ()     ? " (no change)"
                                                     : "");
  }
  g_rec_mutex_unlock (&output_lock);
}

// Ranks by way of the name, so that the view's min_level and the severities read by
// sim_expect_parse are measured on the same scale.
gint
level_rank (GLogLevelFlags level)
{
  return log_level_rank (log_level_name (level));
}

const gchar *
level_color (GLogLevelFlags level)
{
  // The mask removes flags such as G_LOG_FLAG_FATAL; with them a fatal warning would equal none of
  // the cases and come out dim.
  switch (level & G_LOG_LEVEL_MASK) {
  case G_LOG_LEVEL_ERROR:
  case G_LOG_LEVEL_CRITICAL:
    return kRed;
  case G_LOG_LEVEL_WARNING:
    return kYellow;
  case G_LOG_LEVEL_MESSAGE:
  case G_LOG_LEVEL_INFO:
    return kCyan;
  default:
    return kDim;
  }
}

/* Messages are printed on one line each; a line break inside or at the end
 * of a message (the plug-in has one that ends in "\n") shows as "\n". */
std::string
one_line (const gchar *message)
{
  // Recorded events hold this form, so an expectation can name a message with a line break on its
  // single line, by writing a backslash and an n where the break was.
  std::string out;
  for (const gchar *p = message; *p != '\0'; p++) {
    if (*p == '\n')
      out += "\\n";
    else
      out += *p;
  }
  return out;
}

// GLib calls this for structured and plain log messages alike. A library's debug or info line that
// is dropped here is not recorded either, so expectations can see such lines only with verbose on.
GLogWriterOutput
log_writer (GLogLevelFlags level, const GLogField *fields, gsize n_fields, gpointer) noexcept
{
  const LogLine line = log_line_read (level, fields, n_fields);
  const std::string &message = line.message;
  const std::string &domain = line.domain;
  const gboolean has_domain = line.has_domain;

  /* The plug-in logs without a domain; the libraries' own chatter at debug
   * level (GIO's authentication notes and the like) only when verbose. */
  if (has_domain && !view.verbose && (level & (G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_INFO)) != 0)
    return G_LOG_WRITER_HANDLED;

  g_rec_mutex_lock (&output_lock);
  sim_event event;
  event.is_call = FALSE;
  event.channel = current_channel;
  event.level = (GLogLevelFlags) (level & G_LOG_LEVEL_MASK);
  // The severity and the domain are joined with a space into the text between the brackets of a
  // log line, which is also what an expectation's level is compared with.
  event.level_name = log_level_name (level);
  if (has_domain)
    event.level_name += " " + domain;
  event.message = one_line (message.c_str ());
  events.push_back (event);

  // Decides about printing only; the event has been recorded by now. min_level is the lowest rank
  // still shown, and a channel filter also hides log lines that came while another channel, or
  // none, was current.
  gboolean shown = !view.quiet && level_rank (level) >= view.min_level
                   && (view.channel == 0 || view.channel == event.channel);
  if (shown && view.json) {
    g_autoptr (JsonBuilder) builder = begin_event ("log");
    json_builder_set_member_name (builder, "level");
    // JSON keeps severity and domain apart and takes the message with its real line breaks, unlike
    // the text line, which prints the event's one-line form.
    json_builder_add_string_value (builder, log_level_name (level));
    call_record_json_add_string_or_null (builder, "domain", has_domain ? domain.c_str () : nullptr);
    json_builder_set_member_name (builder, "message");
    call_record_json_add_text (builder, message.c_str ());
    json_builder_end_object (builder);
    print_json (builder);
  } else if (shown) {
    std::string line = "   ";
    if (view.color)
      line += level_color (level);
    line += sim_output_format_log (event);
    if (view.color)
      line += kReset;
    print_line (line.c_str ());
  }
  g_rec_mutex_unlock (&output_lock);
  // Also returned for lines that were not shown: any other answer would make GLib fall back to its
  // default handling and print the message itself.
  return G_LOG_WRITER_HANDLED;
}

/* A marker line ("== ...", "> step", "(host) ..."), bold or in its colour. */
void
print_marker (const gchar *line, const gchar *color)
{
  if (view.quiet)
    return;
  if (!view.color) {
    print_line (line);
    return;
  }
  std::string colored = color;
  colored += line;
  colored += kReset;
  print_line (colored.c_str ());
}

/* A new start-up or step: its events start afresh. Callers hold output_lock. */
void
begin_section (guint channel)
{
  // last_received is deliberately left alone: --changes compares with what a destination received
  // in earlier steps, not just in this one.
  events.clear ();
  current_channel = channel;
}

}  // namespace


std::string
sim_output_format_log (const sim_event &event)
{
  return "[" + event.level_name + "] " + event.message;
}

std::string
sim_output_format_call (const CallRecord *call)
{
  g_autofree gchar *text = ryn_control_format_call (call);
  return text;
}

gboolean
sim_output_is_map_building (CallOp op)
{
  return call_record_op_builds_map (op);
}

std::vector<sim_event>
sim_output_events (void)
{
  // The caller gets a copy, so events arriving meanwhile cannot disturb its loop. The copied
  // events still point to the same call records.
  g_rec_mutex_lock (&output_lock);
  std::vector<sim_event> copy = events;
  g_rec_mutex_unlock (&output_lock);
  return copy;
}

void
sim_output_init (const sim_view &new_view)
{
  view = new_view;
}

// Has to run before the module's entry point is called, or the first calls and log lines would be
// missed. GLib accepts a writer function only once per process, so this cannot be called a second
// time.
void
sim_output_attach (void)
{
  g_log_set_writer_func (log_writer, nullptr, nullptr);
  /* Show the plug-in's debug lines: it only formats them when debug output is
   * on. Before GLib 2.72 that is G_MESSAGES_DEBUG=all when its entry point
   * runs, which comes after this. */
  if (!log_set_debug_enabled (TRUE))
    g_setenv ("G_MESSAGES_DEBUG", "all", TRUE);
  ryn_control_set_observer (library_observer, nullptr);
}

void
sim_output_config (const gchar *module, guint channels, const gchar *flag,
                   const gchar *capability, guint n_faults)
{
  g_rec_mutex_lock (&output_lock);
  // The empty branch means that quiet wins over JSON here too. It falls through to the unlock at
  // the end; a return in its place would leave the lock held.
  if (view.quiet) {
  } else if (view.json) {
    g_autoptr (JsonBuilder) builder = begin_event ("config");
    json_builder_set_member_name (builder, "module");
    call_record_json_add_text (builder, module);
    json_builder_set_member_name (builder, "channels");
    json_builder_add_int_value (builder, channels);
    json_builder_set_member_name (builder, "flag");
    call_record_json_add_text (builder, flag);
    json_builder_set_member_name (builder, "capability");
    call_record_json_add_text (builder, capability);
    json_builder_set_member_name (builder, "faults");
    json_builder_add_int_value (builder, n_faults);
    json_builder_end_object (builder);
    print_json (builder);
  } else {
    // One string with a line break inside, so both lines share one marker and one colour. The
    // counts choose the plural: "1 channel", "2 channels", "0 faults".
    g_autofree gchar *line = g_strdup_printf (
      "host-sim: %s\nhost-sim: %u channel%s, feature flag %s, capability \"channel\" %s, %u fault%s",
      module, channels, channels == 1 ? "" : "s", flag, capability, n_faults,
      n_faults == 1 ? "" : "s");
    print_marker (line, kBold);
  }
  g_rec_mutex_unlock (&output_lock);
}

namespace {

/* An event without members of its own, or its readable line. */
void
print_plain_event (const gchar *event, const gchar *line)
{
  // Takes the lock itself although sim_output_start_up already holds it; this works because the
  // mutex is recursive.
  g_rec_mutex_lock (&output_lock);
  if (view.quiet) {
  } else if (view.json) {
    g_autoptr (JsonBuilder) builder = begin_event (event);
    json_builder_end_object (builder);
    print_json (builder);
  } else {
    print_marker (line, kBold);
  }
  g_rec_mutex_unlock (&output_lock);
}

}  // namespace

void
sim_output_start_up (void)
{
  g_rec_mutex_lock (&output_lock);
  // Start-up concerns no channel, so log lines that come before the first call with a channel
  // number are recorded with 0.
  begin_section (0);
  print_plain_event ("start-up",
                     "== start-up: the host loads the module and calls video_service_plugin_init");
  g_rec_mutex_unlock (&output_lock);
}

void
sim_output_loaded (gboolean result)
{
  g_rec_mutex_lock (&output_lock);
  if (view.quiet) {
  } else if (view.json) {
    g_autoptr (JsonBuilder) builder = begin_event ("loaded");
    json_builder_set_member_name (builder, "result");
    json_builder_add_boolean_value (builder, result);
    json_builder_end_object (builder);
    print_json (builder);
  } else {
    print_marker (result ? "== video_service_plugin_init returned TRUE"
                         : "== video_service_plugin_init returned FALSE",
                  kBold);
  }
  g_rec_mutex_unlock (&output_lock);
}

void
sim_output_step (guint index, const gchar *origin, const gchar *text, guint channel)
{
  g_rec_mutex_lock (&output_lock);
  // Done ahead of the view's tests: even a quiet run must drop the previous step's events, or
  // expectations would be checked against both steps.
  begin_section (channel);
  if (view.quiet) {
  } else if (view.json) {
    g_autoptr (JsonBuilder) builder = begin_event ("step");
    json_builder_set_member_name (builder, "index");
    json_builder_add_int_value (builder, index);
    json_builder_set_member_name (builder, "origin");
    call_record_json_add_text (builder, origin);
    json_builder_set_member_name (builder, "step");
    call_record_json_add_text (builder, text);
    json_builder_end_object (builder);
    print_json (builder);
  } else if (!output_interactive) {
    // Reached only when the session is not interactive; there the step is on the screen already,
    // as it was typed.
    g_autofree gchar *line = g_strdup_printf ("> %s", text);
    print_marker (line, kBold);
  }
  g_rec_mutex_unlock (&output_lock);
}

void
sim_output_set_interactive (gboolean interactive)
{
  output_interactive = interactive;
}

void
sim_output_flag_set (gboolean value, gint64 get_calls)
{
  g_rec_mutex_lock (&output_lock);
  if (view.quiet) {
  } else if (view.json) {
    g_autoptr (JsonBuilder) builder = begin_event ("flag");
    json_builder_set_member_name (builder, "value");
    json_builder_add_boolean_value (builder, value);
    json_builder_set_member_name (builder, "get_calls");
    // A negative count means that the number of Get calls is not known: JSON then has null, while
    // the text leaves the clause out.
    if (get_calls >= 0)
      json_builder_add_int_value (builder, get_calls);
    else
      json_builder_add_null_value (builder);
    json_builder_end_object (builder);
    print_json (builder);
  } else {
    std::string line = "   (host) the service set pass_signed_video_default to ";
    line += value ? "true" : "false";
    line += " and emitted FeaturesSet";
    if (get_calls >= 0) {
      g_autofree gchar *count = g_strdup_printf ("; it has answered %" G_GINT64_FORMAT
                                                 " Get call%s so far",
                                                 get_calls, get_calls == 1 ? "" : "s");
      line += count;
    }
    print_marker (line.c_str (), kMagenta);
  }
  g_rec_mutex_unlock (&output_lock);
}

void
sim_output_host (const gchar *message)
{
  g_rec_mutex_lock (&output_lock);
  if (view.quiet) {
  } else if (view.json) {
    g_autoptr (JsonBuilder) builder = begin_event ("host");
    json_builder_set_member_name (builder, "message");
    call_record_json_add_text (builder, message);
    json_builder_end_object (builder);
    print_json (builder);
  } else {
    g_autofree gchar *line = g_strdup_printf ("   (host) %s", message);
    print_marker (line, kMagenta);
  }
  g_rec_mutex_unlock (&output_lock);
}

void
sim_output_expectation (const gchar *origin, const gchar *text, const gchar *difference)
{
  const gboolean met = difference == nullptr;
  g_rec_mutex_lock (&output_lock);
  if (view.json) {
    /* Also with --check: the results are what it prints. */
    g_autoptr (JsonBuilder) builder = begin_event ("expect");
    json_builder_set_member_name (builder, "origin");
    call_record_json_add_text (builder, origin);
    json_builder_set_member_name (builder, "expect");
    call_record_json_add_text (builder, text);
    json_builder_set_member_name (builder, "met");
    json_builder_add_boolean_value (builder, met);
    if (!met) {
      json_builder_set_member_name (builder, "difference");
      call_record_json_add_text (builder, difference);
    }
    json_builder_end_object (builder);
    print_json (builder);
  } else if (!view.quiet) {
    g_autofree gchar *line = g_strdup_printf ("   %s %s", met ? "(met)" : "(NOT MET)", text);
    print_marker (line, met ? kGreen : kRed);
  }
  g_rec_mutex_unlock (&output_lock);
  if (!met)
    fprintf (stderr, "host-sim: %s", difference);
}

void
sim_output_error (const gchar *message)
{
  // Errors go to stderr whatever the view says, quiet included. With JSON the same message is also
  // an event on stdout, so that a program reading only that stream learns of it.
  fprintf (stderr, "host-sim: %s\n", message);
  g_rec_mutex_lock (&output_lock);
  if (view.json) {
    g_autoptr (JsonBuilder) builder = begin_event ("error");
    json_builder_set_member_name (builder, "message");
    call_record_json_add_text (builder, message);
    json_builder_end_object (builder);
    print_json (builder);
  }
  g_rec_mutex_unlock (&output_lock);
}

void
sim_output_errorf (const gchar *format, ...)
{
  va_list args;
  va_start (args, format);
  g_autofree gchar *message = g_strdup_vprintf (format, args);
  va_end (args);
  sim_output_error (message);
}

void
sim_output_end (void)
{
  print_plain_event ("end", "== end");
}

void
sim_output_check_result (const gchar *file, int status, gsize n_expectations, gsize n_not_met)
{
  g_rec_mutex_lock (&output_lock);
  if (view.json) {
    g_autoptr (JsonBuilder) builder = begin_event ("checked");
    json_builder_set_member_name (builder, "file");
    call_record_json_add_text (builder, file);
    json_builder_set_member_name (builder, "status");
    json_builder_add_int_value (builder, status);
    json_builder_set_member_name (builder, "expectations");
    json_builder_add_int_value (builder, (gint64) n_expectations);
    json_builder_set_member_name (builder, "not_met");
    json_builder_add_int_value (builder, (gint64) n_not_met);
    json_builder_end_object (builder);
    print_json (builder);
  } else {
    /* An expectation not met is a failure of the device's configuration;
     * bad input and a run that could not be done are errors of the check. */
    g_autofree gchar *line = nullptr;
    if (status == 0)
      line = g_strdup_printf ("ok      %s: %" G_GSIZE_FORMAT " expectation%s met", file,
                              n_expectations, n_expectations == 1 ? "" : "s");
    else if (status == sim_exit_not_met)
      line = g_strdup_printf ("FAILED  %s: %" G_GSIZE_FORMAT " of %" G_GSIZE_FORMAT
                              " expectations not met",
                              file, n_not_met, n_expectations);
    else if (status == sim_exit_bad_input)
      line = g_strdup_printf ("ERROR   %s: bad input, refused (exit status %d)", file, status);
    else if (status < 0 || status > 128)
      line = g_strdup_printf ("ERROR   %s: host-sim ended by signal %d", file,
                              status < 0 ? -status : status - 128);
    else
      line = g_strdup_printf ("ERROR   %s: the scenario could not run (exit status %d)", file,
                              status);
    std::string shown = line;
    if (view.color)
      shown = (status == 0 ? kGreen : kRed) + shown + kReset;
    print_line (shown.c_str ());
  }
  g_rec_mutex_unlock (&output_lock);
}

void
sim_output_check_summary (const sim_check_tally &tally)
{
  // The four counts are disjoint, one per file, so they add up to the files. With 5 met, 2 not
  // met, 1 bad input and 0 not run there are 8 files, and JSON's "failed" is 8 - 5 = 3.
  const guint n_files = tally.met + tally.not_met + tally.bad_input + tally.not_run;
  g_rec_mutex_lock (&output_lock);
  if (view.json) {
    g_autoptr (JsonBuilder) builder = begin_event ("check-summary");
    json_builder_set_member_name (builder, "files");
    json_builder_add_int_value (builder, n_files);
    json_builder_set_member_name (builder, "failed");
    json_builder_add_int_value (builder, n_files - tally.met);
    json_builder_set_member_name (builder, "not_met");
    json_builder_add_int_value (builder, tally.not_met);
    json_builder_set_member_name (builder, "bad_input");
    json_builder_add_int_value (builder, tally.bad_input);
    json_builder_set_member_name (builder, "not_run");
    json_builder_add_int_value (builder, tally.not_run);
    json_builder_end_object (builder);
    print_json (builder);
  } else {
    std::string line = "host-sim --check: " + std::to_string (n_files) + " scenario file"
                       + (n_files == 1 ? "" : "s") + ", " + std::to_string (tally.met)
                       + " with every expectation met, " + std::to_string (tally.not_met)
                       + " not";
    // The text names bad input and files that could not run only when there were some; JSON has
    // both members even at zero, so its shape stays the same.
    if (tally.bad_input > 0)
      line += ", " + std::to_string (tally.bad_input) + " with bad input";
    if (tally.not_run > 0)
      line += ", " + std::to_string (tally.not_run) + " that could not run";
    print_line (line.c_str ());
  }
  g_rec_mutex_unlock (&output_lock);
}
