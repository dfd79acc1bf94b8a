/* host-sim's output. Library calls arrive through the stand-in library's
 * observer, log lines through the process's log writer; both print at once,
 * under one lock, so the output keeps the order in which things happened. */

#include "sim_output.h"

#include <json-glib/json-glib.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "ryn-control.h"

namespace {

// These switches are read by the callbacks, output_verbose even before the lock is taken, so
// sim_output_init has to run before sim_output_attach lets calls and log lines in.
gboolean output_json = FALSE;
gboolean output_verbose = FALSE;
gboolean output_interactive = FALSE;
GRecMutex output_lock;  /* recursive: a log line may come from inside the printing */

// The mask removes the flag bits that GLib may add, so a fatal warning is still "warning". A level
// of the program's own, or several levels at once, gives "log".
const gchar *
level_name (GLogLevelFlags level)
{
  switch (level & G_LOG_LEVEL_MASK) {
  case G_LOG_LEVEL_ERROR:
    return "error";
  case G_LOG_LEVEL_CRITICAL:
    return "critical";
  case G_LOG_LEVEL_WARNING:
    return "warning";
  case G_LOG_LEVEL_MESSAGE:
    return "message";
  case G_LOG_LEVEL_INFO:
    return "info";
  case G_LOG_LEVEL_DEBUG:
    return "debug";
  default:
    return "log";
  }
}

// The switch has no default, so a compiler that checks enumerations can point out a new type; the
// return after it covers values outside the enumeration.
const gchar *
value_type_name (RynValueType type)
{
  switch (type) {
  case RYN_VALUE_UINT32:
    return "uint32";
  case RYN_VALUE_BOOLEAN:
    return "boolean";
  case RYN_VALUE_STRING:
    return "string";
  case RYN_VALUE_DOUBLE:
    return "double";
  }
  return "unknown";
}

// Only the calls that create or fill a map. Reading calls such as RYN_OP_MAP_CONTAINS are not
// among them and are printed even without verbose.
gboolean
is_map_building (RynOp op)
{
  return op == RYN_OP_MAP_NEW || op == RYN_OP_MAP_SET_UINT32 || op == RYN_OP_MAP_SET_BOOLEAN
         || op == RYN_OP_MAP_SET_STRING || op == RYN_OP_MAP_SET_DOUBLE;
}

/* Callers hold output_lock. */
void
print_line (const gchar *line)
{
  fputs (line, stdout);
  fputc ('\n', stdout);
  // Flushed for each line, so that a reader at the other end of a pipe sees it at once and the
  // lines before a crash are not lost.
  fflush (stdout);
}

// Prints the compact form: a line break inside a string is escaped, so each event takes exactly
// one line and a reader can parse line by line. The caller holds output_lock, has ended the object
// and still owns the builder.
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
  return builder;
}

// A missing value is written as null and not left out, so the member is there to be found either
// way.
void
add_string_or_null (JsonBuilder *builder, const gchar *name, const gchar *value)
{
  json_builder_set_member_name (builder, name);
  if (value != NULL)
    json_builder_add_string_value (builder, value);
  else
    json_builder_add_null_value (builder);
}

// Adds the value alone; the caller must have set the member name just before.
void
add_entry_value (JsonBuilder *builder, const RynEntry *entry)
{
  switch (entry->type) {
  case RYN_VALUE_UINT32:
    json_builder_add_int_value (builder, entry->u);
    break;
  case RYN_VALUE_BOOLEAN:
    json_builder_add_boolean_value (builder, entry->b);
    break;
  case RYN_VALUE_STRING:
    json_builder_add_string_value (builder, entry->s);
    break;
  case RYN_VALUE_DOUBLE:
    /* JSON has no words for these; the text keeps them visible. */
    if (std::isfinite (entry->d)) {
      json_builder_add_double_value (builder, entry->d);
    } else {
      // Gives "inf", "-inf" or "nan", so a reader must expect a string here now and then although
      // the entry's type says "double".
      g_autofree gchar *text = g_strdup_printf ("%f", entry->d);
      json_builder_add_string_value (builder, text);
    }
    break;
  }
}

// The members depend on the call: parts that do not apply are left out, while an error or profile
// name that applies but is missing is null. Runs under the lock taken by library_observer.
void
print_call_json (const RynCall *call)
{
  g_autoptr (JsonBuilder) builder = begin_event ("call");
  json_builder_set_member_name (builder, "seq");
  json_builder_add_int_value (builder, call->seq);
  json_builder_set_member_name (builder, "op");
  json_builder_add_string_value (builder, ryn_control_op_name (call->op));
  // The number 0 stands for a call that belongs to no channel; in the same way a map_id of 0
  // further down means that there is no map to list.
  if (call->channel_number != 0) {
    json_builder_set_member_name (builder, "channel");
    json_builder_add_int_value (builder, call->channel_number);
    json_builder_set_member_name (builder, "channel_id");
    json_builder_add_int_value (builder, call->channel_id);
  }
  if (call->op == RYN_OP_CHANNEL_SET_STREAM_PROFILE) {
    add_string_or_null (builder, "profile", call->profile_name);
    json_builder_set_member_name (builder, "format");
    json_builder_add_int_value (builder, call->stream_format);
  }
  if (call->key != NULL)
    add_string_or_null (builder, "key", call->key);
  if (call->op == RYN_OP_MAP_GET_BOOLEAN || call->op == RYN_OP_MAP_CONTAINS) {
    json_builder_set_member_name (builder, "result");
    json_builder_add_boolean_value (builder, call->result);
  }
  // For an operation that can fail, "failed" is written on success too, so a reader need not take
  // a missing member for success.
  if (ryn_control_op_is_fallible (call->op)) {
    json_builder_set_member_name (builder, "failed");
    json_builder_add_boolean_value (builder, call->failed);
    add_string_or_null (builder, "error", call->error_message);
  }
  if (call->map_id != 0) {
    json_builder_set_member_name (builder, "map");
    json_builder_add_int_value (builder, (gint64) call->map_id);
    json_builder_set_member_name (builder, "entries");
    json_builder_begin_array (builder);
    // The entries keep the order in which the call carries them, and each names its type, because
    // JSON alone does not tell a uint32 from a double.
    for (guint i = 0; i < call->n_entries; i++) {
      const RynEntry *entry = &call->entries[i];
      json_builder_begin_object (builder);
      json_builder_set_member_name (builder, "key");
      json_builder_add_string_value (builder, entry->key);
      json_builder_set_member_name (builder, "type");
      json_builder_add_string_value (builder, value_type_name (entry->type));
      json_builder_set_member_name (builder, "value");
      add_entry_value (builder, entry);
      json_builder_end_object (builder);
    }
    json_builder_end_array (builder);
  }
  json_builder_end_object (builder);
  print_json (builder);
}

// The three spaces indent the call below the "==" and ">" lines, as they do for log and host
// lines.
void
print_call_text (const RynCall *call)
{
  g_autofree gchar *text = ryn_control_format_call (call);
  std::string line = "   ";
  line += text;
  print_line (line.c_str ());
}

// Runs inside the library call it reports. Map building is filtered out before the lock is taken,
// so those frequent calls cost little when not verbose.
void
library_observer (const RynCall *call, gpointer) noexcept
{
  if (!output_verbose && is_map_building (call->op))
    return;
  g_rec_mutex_lock (&output_lock);
  if (output_json)
    print_call_json (call);
  else
    print_call_text (call);
  g_rec_mutex_unlock (&output_lock);
}

/* Messages are printed on one line each; a line break inside or at the end
 * of a message (the plug-in has one that ends in "\n") shows as "\n". */
std::string
one_line (const gchar *message)
{
  std::string out;
  for (const gchar *p = message; *p != '\0'; p++) {
    if (*p == '\n')
      out += "\\n";
    else
      out += *p;
  }
  return out;
}

// GLib hands over a message as a list of named fields; this picks out text and domain and prints
// them in the chosen form. A message without a MESSAGE field prints with an empty text.
GLogWriterOutput
log_writer (GLogLevelFlags level, const GLogField *fields, gsize n_fields, gpointer) noexcept
{
  std::string message;
  std::string domain;
  gboolean has_domain = FALSE;
  for (gsize i = 0; i < n_fields; i++) {
    const GLogField *field = &fields[i];
    if (field->value == NULL)
      continue;
    const gchar *value = static_cast<const gchar *> (field->value);
    // A negative length means that the value ends in a zero byte. Otherwise exactly that many
    // bytes belong to it and no zero byte need follow, so it must not be read as a plain C string.
    std::string text = field->length < 0 ? std::string (value)
                                         : std::string (value, (std::size_t) field->length);
    if (g_strcmp0 (field->key, "MESSAGE") == 0) {
      message = text;
    } else if (g_strcmp0 (field->key, "GLIB_DOMAIN") == 0) {
      domain = text;
      // Kept apart from the text, so that a domain that is present but empty is not taken for a
      // message without one.
      has_domain = TRUE;
    }
  }

  /* The plug-in logs without a domain; the libraries' own chatter at debug
   * level (GIO's authentication notes and the like) only when verbose. */
  if (has_domain && !output_verbose && (level & (G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_INFO)) != 0)
    return G_LOG_WRITER_HANDLED;

  g_rec_mutex_lock (&output_lock);
  if (output_json) {
    g_autoptr (JsonBuilder) builder = begin_event ("log");
    json_builder_set_member_name (builder, "level");
    json_builder_add_string_value (builder, level_name (level));
    add_string_or_null (builder, "domain", has_domain ? domain.c_str () : NULL);
    json_builder_set_member_name (builder, "message");
    json_builder_add_string_value (builder, message.c_str ());
    json_builder_end_object (builder);
    print_json (builder);
  } else {
    std::string line = "   [";
    line += level_name (level);
    if (has_domain) {
      line += " ";
      line += domain;
    }
    line += "] ";
    line += one_line (message.c_str ());
    print_line (line.c_str ());
  }
  g_rec_mutex_unlock (&output_lock);
  // Returned for printed and suppressed lines alike, so that GLib regards the message as dealt
  // with.
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void
sim_output_init (gboolean json, gboolean verbose)
{
  output_json = json;
  output_verbose = verbose;
}

// To be called once: GLib allows a single log writer in a process. sim_describe installs one of
// its own, so a process uses either that or this.
void
sim_output_attach (void)
{
  g_log_set_writer_func (log_writer, NULL, NULL);
  /* Show the plug-in's debug lines: it only formats them when debug output is on. */
  g_log_set_debug_enabled (TRUE);
  ryn_control_set_observer (library_observer, NULL);
}

// The strings go straight into a printf format and into JSON and must not be null. The text form
// is two lines in one print, so nothing can come between them; the plural "s" is left out for
// exactly 1, so 0 gives "0 faults".
void
sim_output_config (const gchar *module, guint channels, const gchar *flag,
                   const gchar *capability, guint n_faults)
{
  g_rec_mutex_lock (&output_lock);
  if (output_json) {
    g_autoptr (JsonBuilder) builder = begin_event ("config");
    json_builder_set_member_name (builder, "module");
    json_builder_add_string_value (builder, module);
    json_builder_set_member_name (builder, "channels");
    json_builder_add_int_value (builder, channels);
    json_builder_set_member_name (builder, "flag");
    json_builder_add_string_value (builder, flag);
    json_builder_set_member_name (builder, "capability");
    json_builder_add_string_value (builder, capability);
    json_builder_set_member_name (builder, "faults");
    json_builder_add_int_value (builder, n_faults);
    json_builder_end_object (builder);
    print_json (builder);
  } else {
    g_autofree gchar *line = g_strdup_printf (
      "host-sim: %s\nhost-sim: %u channel%s, feature flag %s, capability \"channel\" %s, %u fault%s",
      module, channels, channels == 1 ? "" : "s", flag, capability, n_faults,
      n_faults == 1 ? "" : "s");
    print_line (line);
  }
  g_rec_mutex_unlock (&output_lock);
}

void
sim_output_start_up (void)
{
  g_rec_mutex_lock (&output_lock);
  if (output_json) {
    g_autoptr (JsonBuilder) builder = begin_event ("start-up");
    json_builder_end_object (builder);
    print_json (builder);
  } else {
    print_line ("== start-up: the host loads the module and calls video_service_plugin_init");
  }
  g_rec_mutex_unlock (&output_lock);
}

void
sim_output_loaded (gboolean result)
{
  g_rec_mutex_lock (&output_lock);
  if (output_json) {
    g_autoptr (JsonBuilder) builder = begin_event ("loaded");
    json_builder_set_member_name (builder, "result");
    json_builder_add_boolean_value (builder, result);
    json_builder_end_object (builder);
    print_json (builder);
  } else {
    print_line (result ? "== video_service_plugin_init returned TRUE"
                       : "== video_service_plugin_init returned FALSE");
  }
  g_rec_mutex_unlock (&output_lock);
}

// In interactive mode the text form does not repeat the step, while JSON reports it regardless, so
// a program reading the events can still match calls to steps.
void
sim_output_step (guint index, const gchar *text)
{
  g_rec_mutex_lock (&output_lock);
  if (output_json) {
    g_autoptr (JsonBuilder) builder = begin_event ("step");
    json_builder_set_member_name (builder, "index");
    json_builder_add_int_value (builder, index);
    json_builder_set_member_name (builder, "step");
    json_builder_add_string_value (builder, text);
    json_builder_end_object (builder);
    print_json (builder);
  } else if (!output_interactive) {
    g_autofree gchar *line = g_strdup_printf ("> %s", text);
    print_line (line);
  }
  g_rec_mutex_unlock (&output_lock);
}

// Separate from sim_output_init and without effect on the JSON form.
void
sim_output_set_interactive (gboolean interactive)
{
  output_interactive = interactive;
}

// A negative get_calls means that the count is not known: the text then ends after "FeaturesSet"
// and JSON has null. A count of 0 is a real answer and is printed as "0 Get calls".
void
sim_output_flag_set (gboolean value, gint64 get_calls)
{
  g_rec_mutex_lock (&output_lock);
  if (output_json) {
    g_autoptr (JsonBuilder) builder = begin_event ("flag");
    json_builder_set_member_name (builder, "value");
    json_builder_add_boolean_value (builder, value);
    json_builder_set_member_name (builder, "get_calls");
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
    print_line (line.c_str ());
  }
  g_rec_mutex_unlock (&output_lock);
}

// The message goes out unchanged in the text form, without one_line, so a line break in it would
// start a new line; JSON escapes it.
void
sim_output_host (const gchar *message)
{
  g_rec_mutex_lock (&output_lock);
  if (output_json) {
    g_autoptr (JsonBuilder) builder = begin_event ("host");
    json_builder_set_member_name (builder, "message");
    json_builder_add_string_value (builder, message);
    json_builder_end_object (builder);
    print_json (builder);
  } else {
    g_autofree gchar *line = g_strdup_printf ("   (host) %s", message);
    print_line (line);
  }
  g_rec_mutex_unlock (&output_lock);
}

void
sim_output_end (void)
{
  g_rec_mutex_lock (&output_lock);
  if (output_json) {
    g_autoptr (JsonBuilder) builder = begin_event ("end");
    json_builder_end_object (builder);
    print_json (builder);
  } else {
    print_line ("== end");
  }
  g_rec_mutex_unlock (&output_lock);
}
