/* Parsing and checking of host-sim's configuration lines and steps. */

#include "sim-scenario.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>

#include "host-typical.h"
#include "host.h"
#include "property_maps.h"
#include "sim-nearest.h"
#include "sim-ops.h"

// Display text alone: the parser does not read it. A new kind of step has to be added here by
// hand, and also in kStepHint, sim_scenario_parse_step and sim_scenario_check_step.
const gchar sim_steps_syntax[] =
  "Steps, after \"steps:\" in a file, with --step, or typed at the prompt:\n"
  "  set CH NAME VALUE            the host changes a property of channel CH\n"
  "  global NAME VALUE            the host changes a property of the global object\n"
  "  flag true|false              the service sets the flag and emits FeaturesSet\n"
  "                               (starting the service if it is absent); waits\n"
  "                               until the plug-in has handled the signal\n"
  "  flag absent                  the service stops\n"
  "  destroy CH                   the host destroys channel object CH\n"
  "  fail OPERATION N [MESSAGE]   the Nth call from now of OPERATION fails\n"
  "  wait                         a round trip on the bus: signals sent so far\n"
  "                               are delivered\n"
  "  quit                         end (Ctrl-D at the prompt does the same)\n"
  "  expect LINE                  the step before (or, right after \"steps:\", the\n"
  "                               start-up) produced LINE, written as host-sim\n"
  "                               prints it: a call with the parts that matter,\n"
  "                               e.g. 'expect ryn_channel_set_settings channel=2\n"
  "                               {quenza.strength=u:4}' (unnamed parts and other\n"
  "                               entries may be anything; KEY=* is any value of\n"
  "                               KEY, KEY=u:* any value of that type; {} is a map\n"
  "                               sent empty), or a log line\n"
  "                               '[warning] MESSAGE' (the whole message; a final\n"
  "                               '*' stands for any rest of it). The expect\n"
  "                               lines of a step match in their order.\n"
  "  expect-not LINE              the step before produced no such call or line\n"
  "  save FILE                    (at the prompt) writes the session as a scenario:\n"
  "                               its steps, each with the expect lines typed\n"
  "                               after it or else what it produced\n";

namespace {

// G_STRINGIFY pastes the default channel count in when compiling, so that number follows
// HOST_TYPICAL_N_CHANNELS. The rest of the device's description is built at run time by
// typical_device_text and appended in sim_scenario_syntax.
const gchar kScenarioSyntax[] =
  "Scenario file: UTF-8 text ('-' reads it from standard input), one line each,\n"
  "'#' starts a comment, values with blanks in quotes (\"\" is the empty text).\n"
  "Lines before a line \"steps:\" describe the device before the plug-in loads;\n"
  "the lines after it are steps.\n"
  "  channels N                   number of channel objects (default "
  G_STRINGIFY (HOST_TYPICAL_N_CHANNELS) ")\n"
  "  global NAME VALUE            a property of the global object\n"
  "  channel CH NAME VALUE        a property of channel CH (from 1)\n"
  "  flag true|false|absent       the feature flag; absent: no service on the bus\n"
  "  fail OPERATION N [MESSAGE]   the Nth call (from 1; 0: every call) of a\n"
  "                               fallible library operation fails\n"
  "  capability true|false|absent the library's capability \"channel\"\n"
  "  library-channels N           the library gives channels 1..N only\n"
  "Values are written as the host takes them: true/false, decimal or 0x hex,\n"
  "1.5, arrays as 1920,1080, texts as they are.\n";

/* The help text's width, which its paragraphs are wrapped to. */
const std::size_t kSyntaxWidth = 78;

// typical_device_text has the words "two-channel" written out, beside a count that it takes from
// sim_config. The build stops here if the typical device changes, so that the two cannot drift
// apart.
static_assert (HOST_TYPICAL_N_CHANNELS == 2, "the help text calls the typical device two-channel");

// Completes the "expected ..." part of the error for an unknown word, so it has to list the same
// words that sim_scenario_parse_config_line compares with, plus the "steps:" line that
// sim_scenario_load_file handles.
const gchar kSyntaxHint[] =
  "channels, global, channel, flag, fail, capability, library-channels or steps:";
// "help" is parsed too but left out of this list, since scenario files and --step refuse it.
const gchar kStepHint[] = "set, global, flag, destroy, fail, wait, quit, expect or expect-not";
// Bounds both the device's channel count and a channel number written in a line. Whether the
// device really has that channel is a separate, later test in check_channel.
const guint kMaxChannels = 256;

/* Splits a line into words as the shell would (quotes, backslashes,
 * comments). An empty result means a blank line or a comment. */
gboolean
split_words (const gchar *line, const gchar *origin, GStrv *words, GError **error)
{
  /* Whole-line comments are ours: the shell parser does not take a lone '#'. */
  const gchar *start = line;
  while (g_ascii_isspace (*start))
    start++;
  // The caller gets an allocated vector with just the terminating NULL, so g_strv_length gives 0
  // and g_strfreev works as for any other line.
  if (*start == '#') {
    *words = g_new0 (gchar *, 1);
    return TRUE;
  }
  gint argc = 0;
  gchar **argv = nullptr;
  g_autoptr (GError) local_error = nullptr;
  // On success argv is a NULL-terminated vector that the caller must free with g_strfreev. Quotes
  // are gone by then: the line global NAME "a b" gives three words, the last one a b with its
  // blank.
  if (!g_shell_parse_argv (line, &argc, &argv, &local_error)) {
    // GLib reports a line without any words as an error; here it is an ordinary blank line, so it
    // becomes an empty vector and *error stays unset.
    if (g_error_matches (local_error, G_SHELL_ERROR, G_SHELL_ERROR_EMPTY_STRING)) {
      *words = g_new0 (gchar *, 1);
      return TRUE;
    }
    g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT, "%s: cannot read the line '%s': %s", origin,
                 line, local_error->message);
    return FALSE;
  }
  *words = argv;
  return TRUE;
}

// Reads a decimal number from 0 to max. Signs, blanks, 0x and empty text are refused, as GLib's
// parser does not take them. *out is written on success only, so a refused line leaves the earlier
// value in place.
gboolean
parse_number (const gchar *text, guint max, const gchar *origin, const gchar *what, guint *out,
              GError **error)
{
  guint64 value = 0;
  if (!g_ascii_string_to_unsigned (text, 10, 0, max, &value, nullptr)) {
    g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT, "%s: '%s' is not a valid %s (0 to %u)", origin,
                 text, what, max);
    return FALSE;
  }
  *out = (guint) value;
  return TRUE;
}

// Channel 0 is refused because the settings and checks use 0 for the global object: a line
// "channel 0 ..." would otherwise quietly change a global property. The upper bound here is
// kMaxChannels, not the device's count, which a later line may still change.
gboolean
parse_channel_number (const gchar *text, const gchar *origin, guint *out, GError **error)
{
  if (!parse_number (text, kMaxChannels, origin, "channel number", out, error))
    return FALSE;
  if (*out == 0) {
    g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT,
                 "%s: there is no channel 0: channels count from 1", origin);
    return FALSE;
  }
  return TRUE;
}

/* The words of the feature flag and of the capability "channel", with
 * the state of each that a word gives. */
struct state_word {
  // Points to a string literal, so sim_flag_name can hand it out without a copy and nobody frees
  // it.
  const gchar *word;
  sim_flag flag;
  ControlCapState capability;
};

// One table serves both directions: parse_state looks a word up, while sim_flag_name and
// sim_scenario_config_text go from a state back to its word. That keeps written configurations
// readable by the parser.
const state_word kStateWords[] = {
  {"true", sim_flag::on, CONTROL_CAP_TRUE},
  {"false", sim_flag::off, CONTROL_CAP_FALSE},
  {"absent", sim_flag::absent, CONTROL_CAP_ABSENT},
};

/* The flag's or the capability's word, or nullptr for any other text. */
const state_word *
parse_state (const gchar *text, gboolean allow_absent, const gchar *origin, GError **error)
{
  // With allow_absent FALSE the row "absent" is passed over and the word is refused like any
  // unknown one; the message then leaves it out of the choices too.
  for (const state_word &state : kStateWords)
    if (g_strcmp0 (text, state.word) == 0 && (allow_absent || state.flag != sim_flag::absent))
      return &state;
  g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT, "%s: '%s' is not a flag value (true, false%s)",
               origin, text, allow_absent ? " or absent" : "");
  return nullptr;
}

gboolean
parse_flag (const gchar *text, gboolean allow_absent, const gchar *origin, sim_flag *out,
            GError **error)
{
  const state_word *state = parse_state (text, allow_absent, origin, error);
  if (state == nullptr)
    return FALSE;
  *out = state->flag;
  return TRUE;
}

/* "fail OPERATION N [MESSAGE]", the words after "fail". */
gboolean
parse_fault (gchar **args, guint n_args, const gchar *origin, sim_fault *fault, GError **error)
{
  // The message has to be a single word after splitting, so one with blanks needs quotes: fail OP
  // 2 "no link" gives three arguments here, while fail OP 2 no link gives four and is refused.
  if (n_args < 2 || n_args > 3) {
    g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT,
                 "%s: 'fail' takes an operation, a call number and optionally a message", origin);
    return FALSE;
  }
  CallOp op;
  // An unknown name and a known operation that takes no error slot are told apart, because the
  // first may be a typing slip and gets a hint, while the second is spelt correctly and can't be
  // made to fail.
  if (!ryn_control_op_from_name (args[0], &op)) {
    const std::string hint = sim_op_hint (args[0], TRUE);
    const std::string names = sim_op_names (TRUE, " ");
    g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT,
                 "%s: '%s' is not an operation of the library%s; 'fail' takes:%s", origin,
                 args[0], hint.c_str (), names.c_str ());
    return FALSE;
  }
  if (!ryn_control_op_is_fallible (op)) {
    const std::string names = sim_op_names (TRUE, " ");
    g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT,
                 "%s: '%s' cannot fail: it takes no error slot; 'fail' takes:%s", origin, args[0],
                 names.c_str ());
    return FALSE;
  }
  fault->op = op;
  // The number 0 passes: in a configuration line it stands for every call, as the syntax text
  // says. The range is the whole of guint, since a call count has no natural limit.
  if (!parse_number (args[1], G_MAXUINT32, origin, "call number", &fault->nth, error))
    return FALSE;
  if (n_args == 3)
    fault->message = args[2];
  else
    fault->message = std::string ("injected failure of ") + args[0];
  return TRUE;
}

// Both counts include the keyword itself: "channel 2 NAME VALUE" has n_args 4 and wanted 4. Too
// many words most often come from an unquoted value with blanks, hence the advice in that message.
gboolean
expect_args (guint n_args, guint wanted, const gchar *origin, const gchar *word,
             const gchar *usage, GError **error)
{
  if (n_args == wanted)
    return TRUE;
  g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT, "%s: '%s' takes %s (%s)", origin, word, usage,
               n_args < wanted ? "missing" : "too many words; quote a value with blanks");
  return FALSE;
}

// Channel 0, the global object, passes for every device, so sim_scenario_check can send global and
// channel settings alike through here. With 2 channels, 0 to 2 pass and 3 is refused.
gboolean
check_channel (const sim_config *config, guint channel, const gchar *origin, GError **error)
{
  if (channel <= config->channels)
    return TRUE;
  g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT, "%s: there is no channel %u: the device has %u",
               origin, channel, config->channels);
  return FALSE;
}

/* For a property name that the object does not have: the name of a
 * property that the host's objects take (the plug-in's table, "max-viewers"
 * and the properties that decide forwarding) that it is a slip of, saying
 * so when that is a property of the other object. Empty when nothing is
 * near. */
std::string
property_hint (guint channel, const std::string &name)
{
  // One channel is enough to learn the names, since properties belong to the object's class and
  // not to a single channel. The host counts its channels from 0 here, whereas scenario lines
  // count from 1.
  g_autoptr (HostVideoConf) scratch = host_video_conf_new (1);
  GObject *objects[] = {G_OBJECT (scratch), G_OBJECT (host_video_conf_get_channel (scratch, 0))};
  std::vector<std::string> names, global;
  for (GObject *object : objects) {
    guint n = 0;
    // GLib allocates the array but the class keeps the specs in it, so just the array is freed.
    // The names are copied into strings because they are used after this loop.
    g_autofree GParamSpec **specs = g_object_class_list_properties (G_OBJECT_GET_CLASS (object), &n);
    for (guint i = 0; i < n; i++) {
      // A property that can't be written would be refused as well, so suggesting it would lead to
      // a second error.
      if ((specs[i]->flags & G_PARAM_WRITABLE) == 0)
        continue;
      names.emplace_back (specs[i]->name);
      if (object == objects[0])
        global.emplace_back (specs[i]->name);
    }
  }
  const std::string nearest = sim_nearest (name, names);
  if (nearest.empty ())
    return "";
  const gboolean nearest_global
    = std::find (global.begin (), global.end (), nearest) != global.end ();
  // Both sides say "global": the property found and the object asked for. If channel 2 was asked
  // for and a channel property is near, FALSE == FALSE gives the plain hint. If the global object
  // was asked for, FALSE == TRUE fails and the hint names the other object's property.
  if (nearest_global == (channel == 0))
    return "; did you mean '" + nearest + "'?";
  return std::string ("; did you mean the ") + (nearest_global ? "global" : "channel")
         + " property '" + nearest + "'?";
}

/* The host's objects say whether they have the property and take the
 * value; these objects are not seen by any plug-in. */
gboolean
check_property (guint channel, const std::string &name, const std::string &value,
                const std::string &origin, GError **error)
{
  // The value is tried out by really setting it on a fresh object, so the host's own conversion
  // and range rules decide and no copy of them is needed here. The object goes when the function
  // returns, and one check leaves nothing behind for the next.
  g_autoptr (HostVideoConf) scratch = host_video_conf_new (1);
  GObject *object = channel == 0 ? G_OBJECT (scratch)
                                 : G_OBJECT (host_video_conf_get_channel (scratch, 0));
  g_autoptr (GError) local_error = nullptr;
  if (host_object_set_from_string (object, name.c_str (), value.c_str (), &local_error))
    return TRUE;
  // Only a name the object lacks gets a hint. When the name is right and the value wrong, a
  // suggestion of another property would mislead, so the host's message stands alone.
  const std::string hint = g_object_class_find_property (G_OBJECT_GET_CLASS (object),
                                                         name.c_str ())
                               == nullptr
                             ? property_hint (channel, name)
                             : "";
  g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT, "%s: %s%s", origin.c_str (),
               local_error != nullptr ? local_error->message : "the host refuses the value",
               hint.c_str ());
  return FALSE;
}

/* Standard input to its end. */
gboolean
read_stdin (gchar **contents, gsize *length, GError **error)
{
  // Collects bytes with their count instead of reading lines as C strings, so a NUL byte in the
  // input is kept and check_text can report where it is.
  g_autoptr (GString) text = g_string_new (nullptr);
  gchar buffer[4096];
  for (;;) {
    const ssize_t n = read (STDIN_FILENO, buffer, sizeof buffer);
    // A signal that interrupts the read is no end of input: the same read is tried again and
    // nothing collected so far is lost.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      // errno is saved at once, since the GLib calls that build the message may change it.
      const int saved = errno;
      g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (saved),
                   "cannot read standard input: %s", g_strerror (saved));
      return FALSE;
    }
    if (n == 0)
      break;
    g_string_append_len (text, buffer, n);
  }
  *length = text->len;
  *contents = g_string_free (static_cast<GString *> (g_steal_pointer (&text)), FALSE);
  return TRUE;
}

/* A scenario file is UTF-8 text. A NUL byte would end it early, unseen,
 * with the lines after it never read; a UTF-16 file or binary data is not
 * one. Names the line and column of the first byte that is not text. */
gboolean
check_text (const gchar *name, const gchar *contents, gsize length, GError **error)
{
  // A file shorter than two bytes counts the absent ones as 0, which matches neither byte-order
  // mark. An empty file therefore passes this function.
  const guchar first = length >= 1 ? (guchar) contents[0] : 0;
  const guchar second = length >= 2 ? (guchar) contents[1] : 0;
  // Tested ahead of the UTF-8 check, which would refuse 0xFF and 0xFE too, but with a message that
  // doesn't say what kind of file it is.
  if ((first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF)) {
    g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT,
                 "%s:1: the file is UTF-16 text (it starts with a UTF-16 byte-order mark); a "
                 "scenario file is UTF-8 text",
                 name);
    return FALSE;
  }
  const gchar *end = nullptr;
  // Unlike g_utf8_validate with a length of -1, this variant takes a NUL byte inside the length as
  // invalid. On failure end points at the offending byte, within contents, so it can be read
  // below.
  if (g_utf8_validate_len (contents, length, &end))
    return TRUE;
  guint line = 1;
  const gchar *line_start = contents;
  for (const gchar *p = contents; p < end; p++) {
    if (*p == '\n') {
      line++;
      line_start = p + 1;
    }
  }
  const gsize column = (gsize) (end - line_start) + 1;
  if (*end == '\0')
    g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT,
                 "%s:%u: a NUL byte at column %" G_GSIZE_FORMAT
                 "; a scenario file is UTF-8 text (is it UTF-16 or binary data?)",
                 name, line, column);
  else
    g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT,
                 "%s:%u: the byte 0x%02X at column %" G_GSIZE_FORMAT
                 " is not valid UTF-8; a scenario file is UTF-8 text",
                 name, line, (guint) (guchar) *end, column);
  return FALSE;
}

/* items[0], items[1], ... with ", " between them and last before the last. */
std::string
listed (const std::vector<std::string> &items, const gchar *last)
{
  // Three items a, b, c with last " and " give "a, b and c"; a single item stands alone and no
  // items give an empty text.
  std::string out;
  for (std::size_t i = 0; i < items.size (); i++) {
    if (i > 0)
      out += i + 1 == items.size () ? last : ", ";
    out += items[i];
  }
  return out;
}

/* A paragraph broken at blanks into lines of at most kSyntaxWidth columns,
 * each ending in a line break. */
std::string
wrapped (const std::string &paragraph)
{
  std::string out, line;
  g_auto (GStrv) words = g_strsplit (paragraph.c_str (), " ", -1);
  for (guint i = 0; words[i] != nullptr; i++) {
    // The 1 is the blank before the word. A line of 70 columns still takes a word of 7 (70 + 1 + 7
    // = 78), but a word of 8 starts the next line. A word wider than the limit gets a line of its
    // own, uncut.
    if (!line.empty () && line.size () + 1 + strlen (words[i]) > kSyntaxWidth) {
      out += line + "\n";
      line.clear ();
    }
    line += (line.empty () ? "" : " ") + std::string (words[i]);
  }
  return out + line + "\n";
}

/* The typical device as host-typical gives it: each object's settings, and
 * what --no-defaults leaves at the host's defaults. */
std::string
typical_device_text ()
{
  // Gathers the distinct objects first and then goes through the table once per object, so an
  // object's settings come out together even if the table mixes them.
  guint n = 0;
  const HostTypicalSetting *typical = host_typical_settings (&n);
  std::vector<guint> objects;  /* 0: the global object, in the order first set */
  for (guint i = 0; i < n; i++)
    if (std::find (objects.begin (), objects.end (), typical[i].channel) == objects.end ())
      objects.push_back (typical[i].channel);
  std::vector<std::string> settings, left;
  for (guint object : objects) {
    std::vector<std::string> pairs;
    // "left" describes what --no-defaults drops: global properties one by one by name, but each
    // channel just once as "channel N", added after this loop.
    for (guint i = 0; i < n; i++) {
      if (typical[i].channel != object)
        continue;
      pairs.push_back (std::string (typical[i].property) + " " + typical[i].value);
      if (object == 0)
        left.emplace_back (typical[i].property);
    }
    const std::string name = "channel " + std::to_string (object);
    settings.push_back (object == 0 ? "global " + listed (pairs, " and ")
                                    : name + " with " + listed (pairs, " and "));
    if (object != 0)
      left.push_back (name);
  }
  // A default-constructed sim_config supplies the count and the flag, so the help shows the values
  // that a run without any configuration starts from.
  const sim_config bare;
  return wrapped ("A bare run is a typical two-channel device: " + std::to_string (bare.channels)
                  + " channels and the flag " + sim_flag_name (bare.flag) + ", "
                  + listed (settings, ", and ") + "; everything else at the host's defaults.")
         + wrapped ("--no-defaults leaves " + listed (left, " and ") + " at the host's defaults.");
}

}  // namespace

// Built anew at each call, as the second half depends on the host's table of typical settings.
std::string
sim_scenario_syntax ()
{
  return kScenarioSyntax + typical_device_text ();
}

// Matched as a whole argument, so a real file of that name can still be given as ./-.
const gchar sim_stdin_path[] = "-";
const gchar sim_stdin_name[] = "(standard input)";

// Returns either a constant or the caller's own pointer, so the result is not to be freed and
// lasts as long as path does. A NULL path comes back as NULL.
const gchar *
sim_scenario_name (const gchar *path)
{
  return g_strcmp0 (path, sim_stdin_path) == 0 ? sim_stdin_name : path;
}

const gchar *
sim_flag_name (sim_flag flag)
{
  for (const state_word &state : kStateWords)
    if (state.flag == flag)
      return state.word;
  return "?";
}

// Writes the configuration in the lines that sim_scenario_parse_config_line reads, without the
// steps. Anything added to one of the two functions needs its counterpart in the other, or a
// written scenario will describe a different device.
std::string
sim_scenario_config_text (const sim_config &config)
{
  /* Quoted only where a blank, a quote or the like needs it. */
  auto quoted = [] (const std::string &text) {
    // An empty text has to be quoted although it has no special character: left bare, it would
    // vanish and the line would be one word short when read back.
    if (!text.empty ()
        && text.find_first_not_of ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789._,:+-/")
             == std::string::npos)
      return text;
    g_autofree gchar *q = g_shell_quote (text.c_str ());
    return std::string (q);
  };
  std::string out = "channels " + std::to_string (config.channels) + "\n";
  out += std::string ("flag ") + sim_flag_name (config.flag) + "\n";
  // CONTROL_CAP_TRUE writes no line; for the other states the row of the table with the same
  // capability gives the word.
  for (const state_word &state : kStateWords)
    if (config.capability != CONTROL_CAP_TRUE && state.capability == config.capability)
      out += std::string ("capability ") + state.word + "\n";
  if (config.library_channels != 0)
    out += "library-channels " + std::to_string (config.library_channels) + "\n";
  for (const sim_setting &setting : config.settings) {
    // Settings of the device profile are recognised by their origin and left out, since
    // sim_scenario_add_defaults supplies them again at the next run.
    if (setting.origin == "defaults")
      continue;
    if (setting.channel == 0)
      out += "global " + setting.name + " " + quoted (setting.value) + "\n";
    else
      out += "channel " + std::to_string (setting.channel) + " " + setting.name + " "
             + quoted (setting.value) + "\n";
  }
  for (const sim_fault &fault : config.faults) {
    out += std::string ("fail ") + ryn_control_op_name (fault.op) + " " + std::to_string (fault.nth);
    if (!fault.message.empty ())
      out += " " + quoted (fault.message);
    out += "\n";
  }
  return out;
}

// The origin "defaults" is a marker as well as a name for messages: sim_scenario_config_text and
// sim_scenario_check compare with this exact text. The settings are appended, so this has to run
// before the file and the options are read if those are to come later in the list.
void
sim_scenario_add_defaults (sim_config *config)
{
  guint n = 0;
  const HostTypicalSetting *typical = host_typical_settings (&n);
  for (guint i = 0; i < n; i++)
    config->settings.push_back ({"defaults", typical[i].channel, typical[i].property,
                                 typical[i].value});
}

// Single values such as the channel count are overwritten by a later line, while settings and
// faults are appended in the order read. Property names, values and channel numbers beyond the
// device are not judged here but in sim_scenario_check, because a "channels" line may follow the
// lines that depend on it.
gboolean
sim_scenario_parse_config_line (sim_config *config, const gchar *line, const gchar *origin,
                                GError **error)
{
  g_auto (GStrv) w = nullptr;
  if (!split_words (line, origin, &w, error))
    return FALSE;
  guint n = g_strv_length (w);
  // A blank line or a comment is a success that changes nothing.
  if (n == 0)
    return TRUE;

  const gchar *word = w[0];
  if (g_strcmp0 (word, "channels") == 0) {
    if (!expect_args (n, 2, origin, word, "a number", error))
      return FALSE;
    return parse_number (w[1], kMaxChannels, origin, "number of channels", &config->channels,
                         error);
  }
  if (g_strcmp0 (word, "global") == 0) {
    if (!expect_args (n, 3, origin, word, "a property name and a value", error))
      return FALSE;
    // Channel 0 marks the setting as one of the global object.
    config->settings.push_back ({origin, 0, w[1], w[2]});
    return TRUE;
  }
  if (g_strcmp0 (word, "channel") == 0) {
    if (!expect_args (n, 4, origin, word, "a channel number, a property name and a value", error))
      return FALSE;
    guint channel = 0;
    if (!parse_channel_number (w[1], origin, &channel, error))
      return FALSE;
    config->settings.push_back ({origin, channel, w[2], w[3]});
    return TRUE;
  }
  if (g_strcmp0 (word, "flag") == 0) {
    if (!expect_args (n, 2, origin, word, "true, false or absent", error))
      return FALSE;
    return parse_flag (w[1], TRUE, origin, &config->flag, error);
  }
  if (g_strcmp0 (word, "fail") == 0) {
    // Parsed into a local first, so a refused line adds no half-filled fault to the configuration.
    sim_fault fault;
    if (!parse_fault (w + 1, n - 1, origin, &fault, error))
      return FALSE;
    config->faults.push_back (fault);
    return TRUE;
  }
  if (g_strcmp0 (word, "capability") == 0) {
    if (!expect_args (n, 2, origin, word, "true, false or absent", error))
      return FALSE;
    const state_word *state = parse_state (w[1], TRUE, origin, error);
    if (state == nullptr)
      return FALSE;
    config->capability = state->capability;
    return TRUE;
  }
  if (g_strcmp0 (word, "library-channels") == 0) {
    if (!expect_args (n, 2, origin, word, "a number", error))
      return FALSE;
    // Not held to kMaxChannels or to the device's own count: the library's number of channels is
    // independent of both.
    return parse_number (w[1], G_MAXUINT32, origin, "number of library channels",
                         &config->library_channels, error);
  }
  g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT, "%s: unknown setting '%s' (expected %s)", origin,
               word, kSyntaxHint);
  return FALSE;
}

// There are three outcomes: TRUE with a step, FALSE with *error set, and FALSE with *is_empty TRUE
// and *error unset. A caller must look at *is_empty before it uses the error. After FALSE the step
// may be partly filled and is to be dropped.
gboolean
sim_scenario_parse_step (const gchar *line, const gchar *origin, sim_step *step,
                         gboolean *is_empty, GError **error)
{
  *is_empty = FALSE;
  *step = sim_step ();
  step->origin = origin;
  {
    // g_strstrip edits its argument in place, so it works on a copy of the line; step->text takes
    // its own copy before this one is freed at the end of the block.
    g_autofree gchar *text = g_strstrip (g_strdup (line));
    step->text = text;
  }

  /* An expectation is a line as host-sim prints it, quotes and all: it is
   * not split into words. */
  for (const gchar *word : {"expect-not", "expect"}) {
    const std::size_t length = strlen (word);
    // The word must end the text or be followed by a blank. "expect-not ..." is thus no match for
    // "expect", as its character 6 is '-', and neither is a longer word that merely starts the
    // same way.
    if (step->text.compare (0, length, word) == 0
        && (step->text.size () == length || step->text[length] == ' ')) {
      step->kind = sim_step_kind::expect;
      // Character 6 is '-' in "expect-not" and the terminating NUL in "expect", which tells the
      // two apart. As the line skips split_words, a '#' in it starts no comment and quotes are
      // kept.
      return sim_expect_parse (step->text.c_str () + length, word[6] == '-', origin,
                               &step->expectation, error);
    }
  }

  g_auto (GStrv) w = nullptr;
  if (!split_words (line, origin, &w, error))
    return FALSE;
  guint n = g_strv_length (w);
  if (n == 0) {
    *is_empty = TRUE;
    return FALSE;
  }

  const gchar *word = w[0];
  if (g_strcmp0 (word, "set") == 0) {
    if (!expect_args (n, 4, origin, word, "a channel number, a property name and a value", error))
      return FALSE;
    step->kind = sim_step_kind::set_channel;
    step->name = w[2];
    step->value = w[3];
    return parse_channel_number (w[1], origin, &step->channel, error);
  }
  if (g_strcmp0 (word, "global") == 0) {
    if (!expect_args (n, 3, origin, word, "a property name and a value", error))
      return FALSE;
    step->kind = sim_step_kind::set_global;
    step->name = w[1];
    step->value = w[2];
    return TRUE;
  }
  if (g_strcmp0 (word, "flag") == 0) {
    if (!expect_args (n, 2, origin, word, "true, false or absent", error))
      return FALSE;
    step->kind = sim_step_kind::flag;
    return parse_flag (w[1], TRUE, origin, &step->flag, error);
  }
  if (g_strcmp0 (word, "destroy") == 0) {
    if (!expect_args (n, 2, origin, word, "a channel number", error))
      return FALSE;
    step->kind = sim_step_kind::destroy;
    return parse_channel_number (w[1], origin, &step->channel, error);
  }
  if (g_strcmp0 (word, "fail") == 0) {
    step->kind = sim_step_kind::fail;
    return parse_fault (w + 1, n - 1, origin, &step->fault, error);
  }
  if (g_strcmp0 (word, "wait") == 0 || g_strcmp0 (word, "quit") == 0
      || g_strcmp0 (word, "help") == 0) {
    if (!expect_args (n, 1, origin, word, "nothing", error))
      return FALSE;
    // The first letter is enough here, since only these three words get this far. "help" is
    // accepted for the prompt's sake; the callers that read files and --step lines refuse it
    // themselves.
    step->kind = word[0] == 'w'   ? sim_step_kind::wait
                 : word[0] == 'q' ? sim_step_kind::quit
                                  : sim_step_kind::help;
    return TRUE;
  }
  g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT, "%s: unknown step '%s' (expected %s)", origin,
               word, kStepHint);
  return FALSE;
}

// Appends to config line by line and stops at the first refused one, so after FALSE config holds
// what was read up to there and should not be run.
gboolean
sim_scenario_load_file (sim_config *config, const gchar *path, GError **error)
{
  const gboolean from_stdin = g_strcmp0 (path, sim_stdin_path) == 0;
  const gchar *name = from_stdin ? sim_stdin_name : path;
  g_autofree gchar *contents = nullptr;
  gsize length = 0;
  g_autoptr (GError) local_error = nullptr;
  if (!(from_stdin ? read_stdin (&contents, &length, &local_error)
                   : g_file_get_contents (path, &contents, &length, &local_error))) {
    // The error is raised anew as SIM_ERROR_INPUT, so an unreadable file falls under the same kind
    // of error as a bad line in it.
    g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT, "cannot read the scenario file: %s",
                 local_error->message);
    return FALSE;
  }
  if (!check_text (name, contents, length, error))
    return FALSE;
  /* A byte-order mark, as some editors write at the start of UTF-8 text,
   * is no part of the first line. */
  const gchar *text = contents;
  // Left in place, the mark would stick to the first word, and a first line "channels 2" would be
  // refused as an unknown setting.
  if (length >= 3 && memcmp (text, "\xEF\xBB\xBF", 3) == 0)
    text += 3;

  // g_strsplit would stop at a NUL byte, which is why check_text has to come first. Files with CR
  // LF line ends work too: the CR left at the end of each line is stripped as a blank below.
  g_auto (GStrv) lines = g_strsplit (text, "\n", -1);
  gboolean in_steps = FALSE;
  for (guint i = 0; lines[i] != nullptr; i++) {
    g_autofree gchar *origin = g_strdup_printf ("%s:%u", name, i + 1);
    gchar *line = g_strstrip (lines[i]);
    // The line must be exactly "steps:" once stripped. The switch goes one way: a second such line
    // is parsed as a step and refused as unknown.
    if (!in_steps && g_strcmp0 (line, "steps:") == 0) {
      in_steps = TRUE;
      continue;
    }
    if (!in_steps) {
      if (!sim_scenario_parse_config_line (config, line, origin, error))
        return FALSE;
      continue;
    }
    sim_step step;
    gboolean is_empty = FALSE;
    if (sim_scenario_parse_step (line, origin, &step, &is_empty, error)) {
      if (step.kind == sim_step_kind::help) {
        g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT, "%s: 'help' is not a step of a scenario",
                     origin);
        return FALSE;
      }
      config->steps.push_back (step);
    } else if (!is_empty) {
      // Blank lines and comments among the steps are skipped but still counted, so the line number
      // in origin stays that of the file.
      return FALSE;
    }
  }
  return TRUE;
}

// Needs the final channel count, so config must be completely read before this is called. Parsing
// has already judged the words; what is left is whether this device and the host's objects can
// take the step.
gboolean
sim_scenario_check_step (const sim_config *config, const sim_step *step, GError **error)
{
  switch (step->kind) {
  case sim_step_kind::set_channel:
    return check_channel (config, step->channel, step->origin.c_str (), error)
           && check_property (step->channel, step->name, step->value, step->origin, error);
  case sim_step_kind::set_global:
    return check_property (0, step->name, step->value, step->origin, error);
  case sim_step_kind::destroy:
    return check_channel (config, step->channel, step->origin.c_str (), error);
  case sim_step_kind::expect:
    /* A channel the device does not have concerns no call. */
    if (step->expectation.is_call && step->expectation.has_channel
        && step->expectation.channel > config->channels) {
      g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT,
                   "%s: there is no channel %u: the device has %u, so the expectation '%s' "
                   "could never match",
                   step->origin.c_str (), step->expectation.channel, config->channels,
                   step->expectation.text.c_str ());
      return FALSE;
    }
    return TRUE;
  // Written out instead of a default case, so a compiler that warns about unhandled enumerators
  // points here when a new kind of step is added.
  case sim_step_kind::flag:
  case sim_step_kind::fail:
  case sim_step_kind::wait:
  case sim_step_kind::quit:
  case sim_step_kind::help:
    return TRUE;
  }
  return TRUE;
}

// Runs once the defaults, the file and the options are all in config, and reports the first
// problem found. Settings are checked before steps, each with its own origin in the message.
gboolean
sim_scenario_check (const sim_config *config, GError **error)
{
  for (const sim_setting &setting : config->settings) {
    /* The device profile only speaks of the channels that exist. */
    if (setting.origin == "defaults" && setting.channel > config->channels)
      continue;
    // With "channels 1", a profile setting for channel 2 was skipped above, but a line "channel 2
    // ..." from the file or an option is refused here: someone wrote it on purpose.
    if (!check_channel (config, setting.channel, setting.origin.c_str (), error)
        || !check_property (setting.channel, setting.name, setting.value, setting.origin, error))
      return FALSE;
  }
  // Points into config->steps, which stays valid because the list is not changed during the loop.
  // A second quit counts as a step after the first and is refused as well.
  const sim_step *quit = nullptr;
  for (const sim_step &step : config->steps) {
    /* What follows a quit would never run, its expectations never be
     * checked. */
    if (quit != nullptr) {
      g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT,
                   "%s: '%s' comes after 'quit' (%s) and would never run", step.origin.c_str (),
                   step.text.c_str (), quit->origin.c_str ());
      return FALSE;
    }
    if (step.kind == sim_step_kind::quit)
      quit = &step;
    if (!sim_scenario_check_step (config, &step, error))
      return FALSE;
  }
  return TRUE;
}
