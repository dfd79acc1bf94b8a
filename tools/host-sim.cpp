/* host-sim: runs the plug-in as the device's host does, off the device.
 *
 * It builds the host's configuration objects, starts a private system bus
 * with the feature-flag service on it, loads the built module through the
 * host's loader (dlopen, the entry point, one call), and then acts as the
 * host: changes properties, destroys channels, makes the service change
 * the flag; every library call and log line is printed as it happens.
 * This file reads the command line and hands it on: a run (sim-run),
 * --check (sim-check), --describe (sim-describe) or --version
 * (sim-version). */

#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <string>

#include "log-level.h"
#include "sim-check.h"
#include "sim-describe.h"
#include "sim-error.h"
#include "sim-options.h"
#include "sim-ops.h"
#include "sim-output-file.h"
#include "sim-output.h"
#include "sim-prompt.h"
#include "sim-run.h"
#include "sim-scenario.h"
#include "sim-version.h"

namespace {

int
describe (const sim_options &options, int argc, char **argv)
{
  /* The table is the one host-sim was built with, from the plug-in's
   * sources; a module file cannot be asked for its table. */
  if (options.module != nullptr) {
    sim_output_errorf ("--describe shows the property table that host-sim itself was "
                       "built with, not that of a module file: leave out --module");
    return sim_exit_bad_input;
  }
  if (options.markdown && options.json) {
    sim_output_errorf ("--describe takes --markdown or --json, not both");
    return sim_exit_bad_input;
  }
  if (options.wide && (options.markdown || options.json)) {
    sim_output_errorf ("--wide goes with the text listing; --markdown and --json are always "
                       "whole");
    return sim_exit_bad_input;
  }
  /* The table is the same for every channel: which rows a channel forwards
   * is decided by the device's support properties when a run starts. */
  if (options.channel != G_MININT) {
    sim_output_errorf ("--describe describes the table, which is the same for every "
                       "channel; --channel goes with a run");
    return sim_exit_bad_input;
  }
  /* What describes a device or a run would be dropped unseen: refused, as
   * --channel is. (--default-scenario is scripts/run's, for every call.) */
  const struct {
    bool given;
    const gchar *option;
  } run_options[] = {
    {options.scenario != nullptr, "--scenario"},
    {options.channels != G_MININT, "--channels"},
    {options.flag != nullptr, "--flag"},
    {options.config_lines != nullptr, "--config"},
    {options.step_lines != nullptr, "--step"},
    {options.no_defaults != FALSE, "--no-defaults"},
    {options.context != G_MININT, "--context"},
    {options.ops != nullptr, "--op"},
    {options.level != nullptr, "--level"},
    {options.changes != FALSE, "--changes"},
    {options.verbose != FALSE, "--verbose"},
  };
  for (const auto &run_option : run_options) {
    if (run_option.given) {
      sim_output_errorf ("--describe describes the table, not a run; %s goes with a run",
                         run_option.option);
      return sim_exit_bad_input;
    }
  }
  if (argc > 2) {
    sim_output_errorf ("--describe takes one property name at most (a scenario file "
                       "goes with a run)");
    return sim_exit_bad_input;
  }
  const gchar *name = argc == 2 ? argv[1] : nullptr;
  std::string text;
  g_autoptr (GError) error = nullptr;
  sim_describe_format format = options.json       ? sim_describe_format::json
                               : options.markdown ? sim_describe_format::markdown
                                                  : sim_describe_format::text;
  const std::size_t width
    = options.wide ? 0 : sim_describe_width (options.output == nullptr ? STDOUT_FILENO : -1);
  if (!sim_describe (format, name, width, &text, &error)) {
    sim_output_errorf ("%s", error->message);
    return sim_exit_status (error);
  }
  if (options.output == nullptr) {
    /* A full disk or a closed pipe on stdout is a failure, not a success. */
    errno = 0;
    if (fputs (text.c_str (), stdout) == EOF || fflush (stdout) != 0) {
      sim_output_errorf ("cannot write to standard output: %s",
                         g_strerror (errno != 0 ? errno : EIO));
      return sim_exit_runtime;
    }
    return 0;
  }
  if (!sim_output_file_write (options.output, text.data (), text.size (), &error)) {
    sim_output_errorf ("--output: %s", error->message);
    return sim_exit_status (error);
  }
  return 0;
}

/* --complete-step: the prompt's words, for the shell's completion. */
int
print_candidates (const gchar *before)
{
  for (const std::string &word : sim_prompt_candidates (before))
    printf ("%s\n", word.c_str ());
  return fflush (stdout) == 0 ? 0 : sim_exit_runtime;
}

/* What is shown, from the options; FALSE with a message on stderr for a
 * bad value. */
gboolean
read_view (const sim_options &options, sim_view *view)
{
  view->json = options.json;
  view->verbose = options.verbose;
  view->changes = options.changes;
  view->quiet = options.check;
  if (options.channel != G_MININT && options.channel < 1) {
    sim_output_errorf ("--channel takes a channel number, from 1");
    return FALSE;
  }
  if (options.context != G_MININT && options.context < 0) {
    sim_output_errorf ("--context takes a number of lines, from 0");
    return FALSE;
  }
  view->channel = options.channel != G_MININT ? (guint) options.channel : 0;
  if (options.ops != nullptr) {
    g_auto (GStrv) names = g_strsplit (options.ops, ",", -1);
    for (guint i = 0; names[i] != nullptr; i++) {
      CallOp op;
      if (!ryn_control_op_from_name (g_strstrip (names[i]), &op)) {
        const std::string hint = sim_op_hint (names[i], FALSE);
        const std::string all = sim_op_names (FALSE, " ");
        sim_output_errorf ("--op: '%s' is not an operation of the library%s; the "
                           "operations are:%s",
                           names[i], hint.c_str (), all.c_str ());
        return FALSE;
      }
      view->ops.push_back (op);
    }
  }
  if (options.level != nullptr) {
    view->min_level = log_level_rank (options.level);
    if (view->min_level < 0) {
      sim_output_errorf ("--level: '%s' is not a severity (%s)", options.level,
                         log_level_names ());
      return FALSE;
    }
  }
  /* Colours on a terminal unless NO_COLOR is set; --color=always wins over
   * both, as an explicit choice does. */
  const gchar *color = options.color != nullptr ? options.color : "auto";
  if (g_strcmp0 (color, "always") == 0) {
    view->color = TRUE;
  } else if (g_strcmp0 (color, "never") == 0) {
    view->color = FALSE;
  } else if (g_strcmp0 (color, "auto") == 0) {
    const gchar *no_color = g_getenv ("NO_COLOR");
    view->color = isatty (STDOUT_FILENO) && (no_color == nullptr || no_color[0] == '\0')
                  && g_strcmp0 (g_getenv ("TERM"), "dumb") != 0;
  } else {
    sim_output_errorf ("--color takes never, always or auto, not '%s'", color);
    return FALSE;
  }
  if (view->json)
    view->color = FALSE;
  return TRUE;
}

}  // namespace


int
main (int argc, char **argv)
{
  /* The user's language for GLib's messages, but numbers always as the
   * library's formats and the scenario files write them. */
  setlocale (LC_ALL, "");
  setlocale (LC_NUMERIC, "C");

  sim_options options;
  const GOptionEntry entries[] = {
    {"scenario", 's', 0, G_OPTION_ARG_FILENAME, &options.scenario,
     "Scenario file (also accepted as the one argument)", "FILE"},
    {"channels", 'n', 0, G_OPTION_ARG_INT, &options.channels, "Number of channel objects", "N"},
    {"flag", 'f', 0, G_OPTION_ARG_STRING, &options.flag,
     "The feature flag at start-up; absent: no service", "true|false|absent"},
    {"config", 'c', 0, G_OPTION_ARG_STRING_ARRAY, &options.config_lines,
     "A configuration line as in a scenario file (repeatable)", "LINE"},
    {"step", 'e', 0, G_OPTION_ARG_STRING_ARRAY, &options.step_lines,
     "A step, run after the scenario's steps (repeatable)", "STEP"},
    {"default-scenario", 0, 0, G_OPTION_ARG_FILENAME, &options.default_scenario,
     "The scenario to play when none is named (scripts/run names the demo)", "FILE"},
    {"no-defaults", 0, 0, G_OPTION_ARG_NONE, &options.no_defaults,
     "Start from the host's defaults, not the typical device", nullptr},
    {"check", 0, 0, G_OPTION_ARG_NONE, &options.check,
     "Run each scenario FILE given (of a directory, each *.scn in it) and report only whether "
     "its expectations were met",
     nullptr},
    {"json", 'j', 0, G_OPTION_ARG_NONE, &options.json,
     "One JSON object per line (also with --describe and --check)", nullptr},
    {"verbose", 'v', 0, G_OPTION_ARG_NONE, &options.verbose,
     "Also show the calls that build maps (ryn_map_new, ryn_map_set_*)", nullptr},
    {"channel", 0, 0, G_OPTION_ARG_INT, &options.channel,
     "Show only what concerns channel N: its calls, its mode, its log lines", "N"},
    {"context", 0, 0, G_OPTION_ARG_INT, &options.context,
     "An expectation not met lists the N calls and lines before and after the nearest one "
     "(default 3)",
     "N"},
    {"op", 0, 0, G_OPTION_ARG_STRING, &options.ops,
     "Show only these library calls (log lines stay)", "NAME[,NAME]"},
    {"level", 0, 0, G_OPTION_ARG_STRING, &options.level,
     "Show only log lines of LEVEL or a worse one: debug, info, message, warning, critical, "
     "error",
     "LEVEL"},
    {"changes", 0, 0, G_OPTION_ARG_NONE, &options.changes,
     "Show of each map applied only the entries that differ from what its destination last "
     "received",
     nullptr},
    {"color", 0, 0, G_OPTION_ARG_STRING, &options.color,
     "Colours: auto (on a terminal, unless NO_COLOR is set), always or never", "WHEN"},
    {"describe", 0, 0, G_OPTION_ARG_NONE, &options.describe,
     "Print the plug-in's property table, or with a NAME that one property (or the rows of "
     "that library key, or of a word of one), with types, defaults, accepted texts and "
     "scaling, and exit",
     nullptr},
    {"wide", 0, 0, G_OPTION_ARG_NONE, &options.wide,
     "With --describe: every column in full, whatever the width of the terminal (COLUMNS)",
     nullptr},
    {"markdown", 0, 0, G_OPTION_ARG_NONE, &options.markdown,
     "With --describe: as a Markdown document", nullptr},
    {"output", 'o', 0, G_OPTION_ARG_FILENAME, &options.output,
     "With --describe: write to FILE instead of stdout (a file is replaced whole, a FIFO or "
     "a device written in place)",
     "FILE"},
    /* For the shell's completion (tools/completion): the words the prompt
     * would offer after the words of TEXT, one a line. */
    {"complete-step", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_STRING, &options.complete_step,
     "Print what the next word of a step may be after TEXT, and exit", "TEXT"},
    {"version", 'V', 0, G_OPTION_ARG_NONE, &options.version,
     "Print host-sim's version and the version the module says it is, and exit", nullptr},
    {"module", 0, 0, G_OPTION_ARG_FILENAME, &options.module,
     "The plug-in module (env HOST_SIM_MODULE)", "PATH"},
    {"service", 0, 0, G_OPTION_ARG_FILENAME, &options.service,
     "The feature-flag service (env HOST_SIM_SERVICE)", "PATH"},
    {"dbus-daemon", 0, 0, G_OPTION_ARG_FILENAME, &options.dbus_daemon,
     "The bus daemon (env HOST_SIM_DBUS_DAEMON)", "PATH"},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };

  g_autoptr (GOptionContext) context
    = g_option_context_new ("[SCENARIO-FILE | -] | --check FILE|DIR... | --describe [NAME]");
  g_option_context_set_summary (
    context,
    "Loads the plug-in into a simulated host, against the stand-in video library, with a\n"
    "private system bus and feature-flag service, and prints every call that reaches the\n"
    "library and every log line, in order. Without steps and with a terminal on stdin it\n"
    "asks for steps at a prompt.");
  /* The operations that can be made to fail, from the library's own list. */
  const std::string fallible
    = "Operations that 'fail' takes (those with an error slot):\n " + sim_op_names (TRUE, " ");
  g_autofree gchar *description
    = g_strconcat (sim_scenario_syntax ().c_str (), "\n", sim_steps_syntax, "\n", fallible.c_str (),
                   "\n\nExit status: 0 done, 1 the simulation could not run, 2 bad input, "
                   "3 an expectation was not met, 128 + N ended by signal N (SIGINT, SIGTERM); "
                   "of several files under --check the worst: a signal, 1, 2, then 3.\n",
                   nullptr);
  g_option_context_set_description (context, description);
  g_option_context_add_main_entries (context, entries, nullptr);
  g_autoptr (GError) error = nullptr;
  if (!g_option_context_parse (context, &argc, &argv, &error)) {
    sim_output_errorf ("%s (see --help)", error->message);
    return sim_exit_bad_input;
  }
  if (options.version)
    return sim_version_print (options);
  if (options.check && options.describe) {
    sim_output_errorf ("--check and --describe exclude each other");
    return sim_exit_bad_input;
  }
  if (options.describe)
    return describe (options, argc, argv);
  if (options.complete_step != nullptr)
    return print_candidates (options.complete_step);
  if (options.markdown || options.wide || options.output != nullptr) {
    sim_output_errorf ("--markdown, --wide and --output go with --describe");
    return sim_exit_bad_input;
  }

  sim_view view;
  if (!read_view (options, &view))
    return sim_exit_bad_input;
  sim_output_init (view);

  if (options.check) {
    if (options.scenario != nullptr) {
      sim_output_errorf ("--check takes the scenario files as arguments, not --scenario");
      return sim_exit_bad_input;
    }
    return sim_check_files (&options, argc - 1, argv + 1);
  }

  if (argc > 2 || (argc == 2 && options.scenario != nullptr)) {
    sim_output_errorf ("unexpected argument '%s': one scenario file at most",
                       argv[argc - 1]);
    return sim_exit_bad_input;
  }
  if (argc == 2)
    options.scenario = g_strdup (argv[1]);
  if (options.scenario == nullptr && options.default_scenario != nullptr)
    options.scenario = g_strdup (options.default_scenario);

  return sim_run_simulation (options);
}

