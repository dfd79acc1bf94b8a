/* ryn-trace: runs a command with libryn-trace.so in front of its video
 * library, in the form of ltrace, or switches the tracer on and off for a
 * systemd service with a drop-in. Its options become the RYN_TRACE*
 * variables the library reads (the lower layer); their words are checked
 * by the code the library checks the variables with (ryn-trace-words.h). */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "ryn-trace-config.h"
#include "ryn-trace-words.h"

namespace {

const int kUsage = 2;
/* As env(1): the command's own failure, a command that cannot run, none
 * found. */
const int kFailed = 125;
const int kCannotRun = 126;
const int kNotFound = 127;

struct options {
  gchar *output = nullptr;
  gboolean journal = FALSE;
  gchar *ops = nullptr;
  gboolean summary = FALSE;
  gboolean durations = FALSE;
  gboolean json = FALSE;
  gboolean relative = FALSE;
  gboolean monotonic = FALSE;
  gboolean verbose = FALSE;
  gchar *unit = nullptr;
  gchar *unit_dir = nullptr;
  gboolean version = FALSE;
  gboolean list_operations = FALSE;

  ~options ()
  {
    g_free (output);
    g_free (ops);
    g_free (unit);
    g_free (unit_dir);
  }
};

int
usage_error (GOptionContext *, const gchar *text)
{
  g_printerr ("ryn-trace: %s\n", text);
  g_printerr ("Try \"%s --help\" for more.\n", g_get_prgname ());
  return kUsage;
}

/* The library the command puts in front: the one the package installs, or
 * RYN_TRACE_LIBRARY's (meson devenv sets it to the one built in the tree). */
const gchar *
tracer_library (void)
{
  const gchar *library = g_getenv ("RYN_TRACE_LIBRARY");
  return library != nullptr && library[0] != '\0' ? library : RYN_TRACE_LIBRARY_PATH;
}

/* The RYN_TRACE* settings the options ask for, in the order they are
 * written: name, value, name, value, ... NULL on a usage error (said). */
GPtrArray *
settings_of (const options &o, GOptionContext *context, const gchar *default_destination)
{
  g_autoptr (GPtrArray) settings = g_ptr_array_new_with_free_func (g_free);
  if (o.output != nullptr && o.journal) {
    usage_error (context, "-o and --journal name two destinations: give one");
    return nullptr;
  }
  if (o.relative && o.monotonic) {
    usage_error (context, "--relative and --monotonic name two clocks: give one");
    return nullptr;
  }
  g_autofree gchar *destination = nullptr;
  if (o.output != nullptr) {
    if (o.output[0] == '\0') {
      usage_error (context, "-o: an empty file name");
      return nullptr;
    }
    /* Relative to the directory the command runs in, as ltrace -o takes it:
     * the library, running in the traced process, takes only an absolute
     * path. */
    destination = g_canonicalize_filename (o.output, nullptr);
  } else {
    destination = g_strdup (o.journal ? "journal" : default_destination);
  }
  TraceWordDestination where;
  g_autofree gchar *reason = nullptr;
  if (!trace_word_destination (destination, &where, &reason)) {
    g_autofree gchar *text = g_strdup_printf ("-o: %s", reason);
    usage_error (context, text);
    return nullptr;
  }
  g_ptr_array_add (settings, g_strdup ("RYN_TRACE"));
  g_ptr_array_add (settings, g_steal_pointer (&destination));
  if (o.ops != nullptr) {
    gboolean named[CALL_N_OPS] = {};
    if (!trace_word_ops (o.ops, named, &reason)) {
      g_autofree gchar *text = g_strdup_printf ("-e: %s", reason);
      usage_error (context, text);
      return nullptr;
    }
    g_ptr_array_add (settings, g_strdup ("RYN_TRACE_OPS"));
    g_ptr_array_add (settings, g_strdup (o.ops));
  }
  const struct {
    gboolean on;
    const gchar *name, *value;
  } switches[] = {
    {o.json, "RYN_TRACE_FORMAT", "json"},
    {o.verbose, "RYN_TRACE_VERBOSE", "1"},
    {o.relative, "RYN_TRACE_TIME", "relative"},
    {o.monotonic, "RYN_TRACE_TIME", "monotonic"},
    {o.summary, "RYN_TRACE_SUMMARY", "1"},
  };
  for (const auto &one : switches) {
    if (!one.on)
      continue;
    g_ptr_array_add (settings, g_strdup (one.name));
    g_ptr_array_add (settings, g_strdup (one.value));
  }
  return static_cast<GPtrArray *> (g_steal_pointer (&settings));
}

/* ---- a command ---- */

int
run_command (const options &o, GOptionContext *context, gchar **command)
{
  g_autoptr (GPtrArray) settings = settings_of (o, context, "stderr");
  if (settings == nullptr)
    return kUsage;
  const gchar *library = tracer_library ();
  if (access (library, R_OK) != 0) {
    g_printerr ("ryn-trace: the tracer %s cannot be read: %s\n", library, g_strerror (errno));
    return kFailed;
  }
  for (guint i = 0; i + 1 < settings->len; i += 2)
    g_setenv (static_cast<const gchar *> (settings->pdata[i]),
              static_cast<const gchar *> (settings->pdata[i + 1]), TRUE);
  /* After what is preloaded already: a sanitizer's runtime must stay
   * first; any place before the video library puts the tracer in front. */
  const gchar *preload = g_getenv ("LD_PRELOAD");
  g_autofree gchar *preloads = preload != nullptr && preload[0] != '\0'
                                 ? g_strconcat (preload, ":", library, nullptr)
                                 : g_strdup (library);
  g_setenv ("LD_PRELOAD", preloads, TRUE);
  execvp (command[0], command);
  int error = errno;
  g_printerr ("ryn-trace: cannot run %s: %s\n", command[0], g_strerror (error));
  return error == ENOENT ? kNotFound : kCannotRun;
}

/* ---- a service ---- */

/* systemd's unit name characters, one name, no path. */
gboolean
unit_name_valid (const gchar *unit)
{
  if (unit[0] == '\0' || strlen (unit) > 255 || unit[0] == '.')
    return FALSE;
  for (const gchar *c = unit; *c != '\0'; c++)
    if (!g_ascii_isalnum (*c) && strchr (":-_.\\@", *c) == nullptr)
      return FALSE;
  return TRUE;
}

/* One Environment= line, quoted for systemd: a backslash and a quote
 * escaped, a percent sign doubled (it starts a specifier). */
void
append_environment (GString *text, const gchar *name, const gchar *value)
{
  g_string_append_printf (text, "Environment=\"%s=", name);
  for (const gchar *c = value; *c != '\0'; c++) {
    if (*c == '\\' || *c == '"')
      g_string_append_c (text, '\\');
    else if (*c == '%')
      g_string_append_c (text, '%');
    g_string_append_c (text, *c);
  }
  g_string_append (text, "\"\n");
}

/* Runs systemctl VERB [UNIT]; said and FALSE when it fails. */
gboolean
systemctl (const gchar *verb, const gchar *unit)
{
  const gchar *argv[] = {"systemctl", verb, unit, nullptr};
  gint status = 0;
  g_autoptr (GError) error = nullptr;
  g_autofree gchar *what = g_strjoin (" ", "systemctl", verb, unit, nullptr);
  if (!g_spawn_sync (nullptr, const_cast<gchar **> (argv), nullptr,
                     static_cast<GSpawnFlags> (G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN),
                     nullptr, nullptr, nullptr, nullptr, &status, &error)) {
    g_printerr ("ryn-trace: %s: %s\n", what, error->message);
    return FALSE;
  }
  if (!WIFEXITED (status) || WEXITSTATUS (status) != 0) {
    if (WIFEXITED (status))
      g_printerr ("ryn-trace: %s failed with exit status %d\n", what, WEXITSTATUS (status));
    else
      g_printerr ("ryn-trace: %s was ended by signal %d\n", what, WTERMSIG (status));
    return FALSE;
  }
  return TRUE;
}

/* As systemctl edit and systemctl restart: the manager reads the unit's
 * files again, and the service starts again with them. */
gboolean
reload_and_restart (const gchar *unit)
{
  return systemctl ("daemon-reload", nullptr) && systemctl ("restart", unit);
}

int
run_unit (const options &o, GOptionContext *context, gchar **args)
{
  if (!unit_name_valid (o.unit))
    return usage_error (context, "--unit: not a unit's name");
  if (args[0] == nullptr || args[1] != nullptr
      || (strcmp (args[0], "on") != 0 && strcmp (args[0], "off") != 0
          && strcmp (args[0], "status") != 0))
    return usage_error (context, "--unit UNIT takes one of on, off, status");
  const gchar *action = args[0];
  g_autofree gchar *unit = strchr (o.unit, '.') != nullptr ? g_strdup (o.unit)
                                                          : g_strconcat (o.unit, ".service", nullptr);
  g_autofree gchar *dir_name = g_strconcat (unit, ".d", nullptr);
  g_autofree gchar *dir = g_build_filename (o.unit_dir != nullptr ? o.unit_dir
                                                                   : RYN_TRACE_UNIT_DIR,
                                            dir_name, nullptr);
  g_autofree gchar *path = g_build_filename (dir, "ryn-trace.conf", nullptr);

  if (strcmp (action, "status") == 0) {
    g_autofree gchar *contents = nullptr;
    g_autoptr (GError) error = nullptr;
    if (!g_file_get_contents (path, &contents, nullptr, &error)) {
      if (!g_error_matches (error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
        g_printerr ("ryn-trace: %s\n", error->message);
        return kFailed;
      }
      g_print ("%s: off (no %s)\n", unit, path);
      return 3;
    }
    g_print ("%s: on (%s)\n%s", unit, path, contents);
    return 0;
  }

  if (strcmp (action, "off") == 0) {
    if (g_unlink (path) != 0) {
      int error = errno;
      if (error == ENOENT) {
        g_print ("%s: off already (no %s)\n", unit, path);
        return 0;
      }
      g_printerr ("ryn-trace: cannot remove %s: %s\n", path, g_strerror (error));
      return kFailed;
    }
    /* The directory goes too when the drop-in was all it held. */
    g_rmdir (dir);
    if (!reload_and_restart (unit))
      return kFailed;
    g_print ("%s: off, restarted\n", unit);
    return 0;
  }

  /* on: the drop-in the package ships, with what the options ask for. */
  g_autoptr (GPtrArray) settings = settings_of (o, context, "journal");
  if (settings == nullptr)
    return kUsage;
  GString *text = g_string_new (nullptr);
  g_string_append (text, "# Written by ryn-trace --unit; \"ryn-trace --unit UNIT off\" removes it.\n"
                         "[Service]\n");
  append_environment (text, "LD_PRELOAD", tracer_library ());
  for (guint i = 0; i + 1 < settings->len; i += 2)
    append_environment (text, static_cast<const gchar *> (settings->pdata[i]),
                        static_cast<const gchar *> (settings->pdata[i + 1]));
  /* As the shipped drop-in: journald's per-unit rate limit would otherwise
   * cut a burst of calls with nothing in the trace to say so. */
  g_string_append (text, "LogRateLimitIntervalSec=1s\nLogRateLimitBurst=100000\n");
  g_autofree gchar *contents = g_string_free (text, FALSE);
  g_autoptr (GError) error = nullptr;
  if (g_mkdir_with_parents (dir, 0755) != 0) {
    g_printerr ("ryn-trace: cannot make %s: %s\n", dir, g_strerror (errno));
    return kFailed;
  }
  if (!g_file_set_contents (path, contents, -1, &error)) {
    g_printerr ("ryn-trace: %s\n", error->message);
    return kFailed;
  }
  /* g_file_set_contents makes the file private; a drop-in is read by all
   * as systemctl edit leaves it. */
  g_chmod (path, 0644);
  if (!reload_and_restart (unit))
    return kFailed;
  g_print ("%s: on (%s), restarted\n", unit, path);
  return 0;
}

}  // namespace

int
main (int argc, char **argv)
{
  options o;
  const GOptionEntry entries[] = {
    {"output", 'o', 0, G_OPTION_ARG_FILENAME, &o.output,
     "Append the trace to FILE (relative to the current directory); by default it goes to "
     "standard error, with --unit to the journal", "FILE"},
    {"journal", 0, 0, G_OPTION_ARG_NONE, &o.journal,
     "Send the trace to the journal (journalctl -t ryn-trace)", nullptr},
    {"expr", 'e', 0, G_OPTION_ARG_STRING, &o.ops,
     "Show only these operations, failed or not (comma-separated names, e.g. "
     "ryn_mode_apply,ryn_channel_set_settings)", "OPS"},
    {"summary", 'c', 0, G_OPTION_ARG_NONE, &o.summary,
     "At exit, a summary per operation: calls, failures, total and longest time", nullptr},
    {"durations", 'T', 0, G_OPTION_ARG_NONE, &o.durations,
     "Show the time spent in each call (every line ends with it in any case)", nullptr},
    {"json", 0, 0, G_OPTION_ARG_NONE, &o.json, "One JSON object a line", nullptr},
    {"relative", 0, 0, G_OPTION_ARG_NONE, &o.relative,
     "Start a line with the seconds since the first call instead of the UTC time", nullptr},
    {"monotonic", 0, 0, G_OPTION_ARG_NONE, &o.monotonic,
     "Start a line with CLOCK_MONOTONIC seconds instead of the UTC time", nullptr},
    {"verbose", 'v', 0, G_OPTION_ARG_NONE, &o.verbose,
     "Show every call, also those that build maps, unless -e names some", nullptr},
    {"unit", 0, 0, G_OPTION_ARG_STRING, &o.unit,
     "Switch tracing on or off for a systemd service, or show whether it is on: writes or "
     "removes the drop-in ryn-trace.conf and restarts the service", "UNIT"},
    {"unit-dir", 0, 0, G_OPTION_ARG_FILENAME, &o.unit_dir,
     "With --unit: the directory of the drop-ins (default " RYN_TRACE_UNIT_DIR
     "; /run/systemd/system for one until the next boot)", "DIR"},
    {"list-operations", 0, 0, G_OPTION_ARG_NONE, &o.list_operations,
     "Print the names -e takes, one a line, and exit", nullptr},
    {"version", 'V', 0, G_OPTION_ARG_NONE, &o.version, "Print the version and exit", nullptr},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  g_set_prgname ("ryn-trace");
  g_autoptr (GOptionContext) context = g_option_context_new ("-- COMMAND [ARGS...]");
  g_option_context_set_summary (
    context,
    "Runs COMMAND with the tracer libryn-trace.so in front of its video library libryn.so.1, "
    "and shows the calls that reach the library: by default each call that hands a map to "
    "the library and every call that failed.\n"
    "ryn-trace --unit UNIT on|off|status switches the tracer on or off for a systemd "
    "service, or shows whether it is on.");
  g_option_context_set_description (
    context,
    "The options set the environment variables the tracer reads (RYN_TRACE, RYN_TRACE_OPS, "
    "RYN_TRACE_FORMAT, RYN_TRACE_TIME, RYN_TRACE_SUMMARY, RYN_TRACE_VERBOSE); those not set "
    "by an option are taken from the environment. RYN_TRACE_LIBRARY names another tracer "
    "library.\n\n"
    "Exit status: COMMAND's own; 2 for a usage error; 125 when the tracer cannot be read, "
    "126 when COMMAND cannot run, 127 when it is not found. With --unit: 0, or 3 for status "
    "when tracing is off, 125 when writing the drop-in or systemctl failed.");
  g_option_context_add_main_entries (context, entries, nullptr);
  g_option_context_set_strict_posix (context, TRUE);
  g_autoptr (GError) error = nullptr;
  if (!g_option_context_parse (context, &argc, &argv, &error)) {
    return usage_error (context, error->message);
  }
  int status;
  gchar **rest = argv + 1;
  if (rest[0] != nullptr && strcmp (rest[0], "--") == 0)
    rest++;
  if (o.version) {
    g_print ("ryn-trace %s\n", RYN_TRACE_VERSION);
    status = 0;
  } else if (o.list_operations) {
    for (guint op = 0; op < CALL_N_OPS; op++)
      g_print ("%s\n", call_record_op_name (static_cast<CallOp> (op)));
    status = 0;
  } else if (o.unit != nullptr) {
    status = run_unit (o, context, rest);
  } else if (o.unit_dir != nullptr) {
    status = usage_error (context, "--unit-dir goes with --unit");
  } else if (rest[0] == nullptr) {
    status = usage_error (context, "no command to run: ryn-trace [OPTION...] -- COMMAND [ARGS...]");
  } else {
    status = run_command (o, context, rest);
  }
  return status;
}
