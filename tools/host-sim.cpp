/* host-sim: runs the plug-in as the device's host does, off the device.
 *
 * It builds the host's configuration objects, starts a private system bus
 * with the feature-flag service on it, loads the built module through the
 * host's loader (dlopen, the entry point, one call), and then acts as the
 * host: changes properties, destroys channels, makes the service change
 * the flag. Everything runs on the main thread, as the host's main loop
 * does: after each step the default main context is dispatched (after a
 * flag step, once a round trip on the bus has brought the plug-in's
 * signal in), and the prompt reads from the main loop, so the plug-in's bus
 * signals arrive while it waits. Every library call and log line is
 * printed as it happens. */

#include <glib-unix.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "ffs-bus.h"
#include "ffs-client.h"
#include "host-sim-config.h"
#include "host.h"
#include "log-level.h"
#include "sim-describe.h"
#include "sim-expect.h"
#include "sim-module-file.h"
#include "sim-output.h"
#include "sim-output-file.h"
#include "sim-prompt.h"
#include "sim-scenario.h"

namespace {

/* The flag the plug-in reads, as the service's configuration and the flag
 * steps set it. */
const gchar kFlagName[] = "pass_signed_video_default";

struct sim_options {
  gchar *scenario = nullptr;
  gint channels = G_MININT; /* not given */
  gchar *flag = nullptr;
  gchar **config_lines = nullptr;
  gchar **step_lines = nullptr;
  gchar *default_scenario = nullptr;
  gboolean no_defaults = FALSE;
  gboolean check = FALSE;
  gboolean json = FALSE;
  gint channel = G_MININT; /* not given */
  gint context = G_MININT; /* not given */
  gboolean version = FALSE;
  gchar *ops = nullptr;
  gchar *level = nullptr;
  gboolean changes = FALSE;
  gchar *color = nullptr;
  gboolean verbose = FALSE;
  gboolean describe = FALSE;
  gboolean markdown = FALSE;
  gboolean wide = FALSE;
  gchar *complete_step = nullptr;
  gchar *output = nullptr;
  gchar *module = nullptr;
  gchar *service = nullptr;
  gchar *dbus_daemon = nullptr;

  ~sim_options ()
  {
    g_free (scenario);
    g_free (default_scenario);
    g_free (ops);
    g_free (level);
    g_free (color);
    g_free (flag);
    g_strfreev (config_lines);
    g_strfreev (step_lines);
    g_free (output);
    g_free (complete_step);
    g_free (module);
    g_free (service);
    g_free (dbus_daemon);
  }
};

/* The simulated host while it runs. The channel objects belong to the
 * global object; channels[n - 1] is channel n, or null once destroyed. */
struct sim_host {
  sim_config config;
  HostVideoConf *conf = nullptr;
  std::vector<HostChannel *> channels;
  /* host-sim's own system bus: a private dbus-daemon, and the stand-in
   * feature-flag service on it unless the flag is absent. */
  FfsBus bus;
  std::string service_path;
  GDBusConnection *connection = nullptr;
  GMainLoop *prompt_loop = nullptr;
  gboolean quit = FALSE;
  guint n_steps = 0;
  /* Expectations: where the next expect line of this step may match, and
   * how many were not met. */
  gsize expect_cursor = 0;
  std::string last_step;
  guint n_not_met = 0;
  /* Standard input is there for steps: not read as the scenario, not
   * under --check. */
  gboolean stdin_for_steps = FALSE;
  /* The events an unmet expectation lists around the nearest one. */
  guint context = sim_expect_default_context;
};

/* A scenario file as messages name it. */
const gchar *
scenario_name (const gchar *path)
{
  return g_strcmp0 (path, sim_stdin_path) == 0 ? sim_stdin_name : path;
}

/* Option value, else environment variable, else the path of the build. */
std::string
pick_path (const gchar *option, const gchar *env, const gchar *built)
{
  if (option != nullptr)
    return option;
  const gchar *value = g_getenv (env);
  if (value != nullptr && value[0] != '\0')
    return value;
  return built;
}

/* The host's own system-bus connection (GLib's shared one; the plug-in has
 * a connection of its own); host-sim's calls to the service and its round
 * trips go over it. */
GDBusConnection *
host_connection (sim_host *host, GError **error)
{
  if (host->connection == nullptr) {
    g_autoptr (GError) local_error = nullptr;
    host->connection = g_bus_get_sync (G_BUS_TYPE_SYSTEM, nullptr, &local_error);
    if (host->connection == nullptr) {
      g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME, "cannot connect to the bus: %s",
                   local_error->message);
      return nullptr;
    }
  }
  return host->connection;
}

/* What the bus or the service could not do is a runtime failure of
 * host-sim, not bad input. */
gboolean
bus_failed (GError **error, const gchar *what, const GError *cause)
{
  g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME, "%s%s", what, cause->message);
  return FALSE;
}

/* Starts the service and waits until it owns its name; initial, when
 * given, is the flag's value there ("true" or "false"). */
gboolean
start_service (sim_host *host, const gchar *initial, GError **error)
{
  std::vector<std::string> args;
  if (initial != nullptr)
    args = {"--flag", std::string (kFlagName) + "=" + initial};
  g_autoptr (GError) local_error = nullptr;
  if (!host->bus.start_service (host->service_path, args, &local_error))
    return bus_failed (error, "", local_error);
  return TRUE;
}

/* A round trip to the service and to every other connection on the bus,
 * the plug-in's among them (ffs_round_trip): every signal sent before has
 * then reached the plug-in and been handed to its subscription. */
gboolean
round_trip (GDBusConnection *connection, GError **error)
{
  g_autoptr (GError) local_error = nullptr;
  if (!ffs_round_trip (connection, &local_error))
    return bus_failed (error, "no round trip on the bus: ", local_error);
  return TRUE;
}

void
dispatch_pending (void)
{
  while (g_main_context_iteration (nullptr, FALSE)) {
  }
}

HostChannel *
live_channel (sim_host *host, guint number, GError **error)
{
  HostChannel *channel = number <= host->channels.size () ? host->channels[number - 1] : nullptr;
  if (channel == nullptr)
    g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT, "channel %u %s", number,
                 number <= host->channels.size () ? "was destroyed" : "does not exist");
  return channel;
}

gboolean
run_flag_step (sim_host *host, sim_flag flag, GError **error)
{
  if (flag == sim_flag::absent) {
    if (host->bus.service_running ()) {
      host->bus.stop_service ();
      sim_output_host ("the feature-flag service stopped");
    } else {
      sim_output_host ("the feature-flag service is not running");
    }
    return TRUE;
  }

  if (!host->bus.service_running ()) {
    if (!start_service (host, nullptr, error))
      return FALSE;
    sim_output_host ("the feature-flag service started");
  }
  GDBusConnection *connection = host_connection (host, error);
  if (connection == nullptr)
    return FALSE;
  g_autoptr (GError) set_error = nullptr;
  if (!ffs_set_flags (connection, {{kFlagName, flag == sim_flag::on}}, &set_error))
    return bus_failed (error, "the feature-flag service did not set the flag: ", set_error);
  if (!round_trip (connection, error))
    return FALSE;

  /* The plug-in answers the signal with a "Get" of its own: the service's
   * count shows that it did. */
  guint32 gets = 0;
  g_autoptr (GError) count_error = nullptr;
  gboolean counted = ffs_get_call_count (connection, &gets, &count_error);
  sim_output_flag_set (flag == sim_flag::on, counted ? (gint64) gets : -1);
  return TRUE;
}

gboolean
run_destroy_step (sim_host *host, guint number, GError **error)
{
  HostChannel *channel = live_channel (host, number, error);
  if (channel == nullptr)
    return FALSE;
  guint n = host_video_conf_get_n_channels (host->conf);
  for (guint i = 0; i < n; i++) {
    if (host_video_conf_get_channel (host->conf, i) == channel) {
      host_video_conf_destroy_channel (host->conf, i);
      host->channels[number - 1] = nullptr;
      g_autofree gchar *message
        = g_strdup_printf ("channel %u destroyed; library channel objects alive: %u", number,
                           ryn_control_live_count (CONTROL_OBJECT_CHANNEL));
      sim_output_host (message);
      return TRUE;
    }
  }
  g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME, "channel %u is no longer in \"channels\"",
               number);
  return FALSE;
}

gboolean
run_fail_step (const sim_fault &fault)
{
  /* Faults count calls from the library's reset; a step counts from now. */
  guint nth = fault.nth == 0 ? 0 : ryn_control_call_count (fault.op) + fault.nth;
  ryn_control_fail_call (fault.op, nth, fault.message.c_str ());
  g_autofree gchar *message
    = fault.nth == 0 ? g_strdup_printf ("every call of %s fails from now on",
                                        ryn_control_op_name (fault.op))
                     : g_strdup_printf ("call %u of %s from now fails", fault.nth,
                                        ryn_control_op_name (fault.op));
  sim_output_host (message);
  return TRUE;
}

/* Checks an expect line against what the step before it produced. */
void
run_expectation (sim_host *host, const sim_step &step)
{
  std::vector<sim_event> events = sim_output_events ();
  std::string report;
  gboolean met
    = sim_expect_check (step.expectation, events, &host->expect_cursor, host->context, &report);
  const gchar *after = host->n_steps == 0 ? "the start-up" : host->last_step.c_str ();
  g_autofree gchar *difference
    = met ? nullptr
          : g_strdup_printf ("%s: not met after %s:\n%s", step.origin.c_str (), after,
                             report.c_str ());
  sim_output_expectation (step.origin.c_str (), step.text.c_str (), difference);
  if (met)
    return;
  host->n_not_met++;
  fprintf (stderr, "host-sim: %s", difference);
}

gboolean
run_step (sim_host *host, const sim_step &step, GError **error)
{
  if (step.kind == sim_step_kind::expect) {
    run_expectation (host, step);
    return TRUE;
  }
  const guint channel = step.kind == sim_step_kind::set_channel || step.kind == sim_step_kind::destroy
                          ? step.channel
                          : 0;
  sim_output_step (++host->n_steps, step.origin.c_str (), step.text.c_str (), channel);
  host->last_step = "'" + step.text + "'";
  host->expect_cursor = 0;
  gboolean ok = TRUE;
  switch (step.kind) {
  case sim_step_kind::set_channel: {
    HostChannel *channel = live_channel (host, step.channel, error);
    ok = channel != nullptr
         && host_object_set_from_string (G_OBJECT (channel), step.name.c_str (),
                                         step.value.c_str (), error);
    break;
  }
  case sim_step_kind::set_global:
    ok = host_object_set_from_string (G_OBJECT (host->conf), step.name.c_str (),
                                      step.value.c_str (), error);
    break;
  case sim_step_kind::flag:
    ok = run_flag_step (host, step.flag, error);
    break;
  case sim_step_kind::destroy:
    ok = run_destroy_step (host, step.channel, error);
    break;
  case sim_step_kind::fail:
    ok = run_fail_step (step.fault);
    break;
  case sim_step_kind::wait: {
    GDBusConnection *connection = host_connection (host, error);
    ok = connection != nullptr && round_trip (connection, error);
    break;
  }
  case sim_step_kind::quit:
    host->quit = TRUE;
    break;
  case sim_step_kind::help:
    fputs (sim_steps_syntax, stderr);
    break;
  case sim_step_kind::expect:
    break;
  }
  if (!ok && error != nullptr && *error != nullptr && (*error)->domain != SIM_ERROR) {
    /* The host's own refusal (unknown property, bad value): bad input. */
    g_autoptr (GError) host_error = static_cast<GError *> (g_steal_pointer (error));
    g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT, "%s", host_error->message);
  }
  dispatch_pending ();
  return ok;
}

gboolean
quit_on_signal (gpointer data) noexcept
{
  auto *host = static_cast<sim_host *> (data);
  host->quit = TRUE;
  if (host->prompt_loop != nullptr)
    g_main_loop_quit (host->prompt_loop);
  return G_SOURCE_CONTINUE;
}

/* A line typed at the prompt: a step, run at once. */
gboolean
prompt_line (const gchar *line, gboolean *accepted, gpointer data) noexcept
{
  auto *host = static_cast<sim_host *> (data);
  if (line == nullptr) {
    host->quit = TRUE;
    g_main_loop_quit (host->prompt_loop);
    return FALSE;
  }
  sim_step step;
  gboolean is_empty = FALSE;
  g_autoptr (GError) error = nullptr;
  if (sim_scenario_parse_step (line, "prompt", &step, &is_empty, &error)) {
    if (step.kind == sim_step_kind::help) {
      fputs (sim_steps_syntax, stderr);
    } else if (!sim_scenario_check_step (&host->config, &step, &error)
               || !run_step (host, step, &error)) {
      fprintf (stderr, "host-sim: %s\n", error->message);
      *accepted = FALSE;
    }
  } else if (!is_empty) {
    fprintf (stderr, "host-sim: %s\n", error->message);
    *accepted = FALSE;
  }
  if (host->quit)
    g_main_loop_quit (host->prompt_loop);
  return !host->quit;
}

void
run_prompt (sim_host *host)
{
  fputs ("Type a step (\"help\" lists them, Tab completes); \"quit\" or Ctrl-D ends.\n",
         stderr);
  sim_output_set_interactive (TRUE);
  g_autoptr (GMainLoop) loop = g_main_loop_new (nullptr, FALSE);
  host->prompt_loop = loop;
  sim_prompt_start (prompt_line, host);
  if (!host->quit)
    g_main_loop_run (loop);
  sim_prompt_stop ();
  host->prompt_loop = nullptr;
}

/* Whether standard input, not a terminal, holds text that nobody reads:
 * steps piped in, where only a terminal is asked for steps. Looked at
 * without reading or waiting. */
gboolean
stdin_holds_text (void)
{
  struct stat st;
  if (isatty (STDIN_FILENO) || fstat (STDIN_FILENO, &st) != 0)
    return FALSE;
  if (S_ISREG (st.st_mode)) {
    const off_t offset = lseek (STDIN_FILENO, 0, SEEK_CUR);
    return st.st_size > (offset > 0 ? offset : 0);
  }
  int pending = 0;
  return (S_ISFIFO (st.st_mode) || S_ISSOCK (st.st_mode))
         && ioctl (STDIN_FILENO, FIONREAD, &pending) == 0 && pending > 0;
}

/* The host's objects as the configuration describes them, before the
 * plug-in is loaded: no notification reaches anyone yet. */
gboolean
build_host (sim_host *host, GError **error)
{
  host->conf = host_video_conf_new (host->config.channels);
  for (guint i = 0; i < host->config.channels; i++)
    host->channels.push_back (host_video_conf_get_channel (host->conf, i));
  for (const sim_setting &setting : host->config.settings) {
    if (setting.channel > host->config.channels)
      continue; /* only the device profile can get here; checked before */
    GObject *object = setting.channel == 0 ? G_OBJECT (host->conf)
                                           : G_OBJECT (host->channels[setting.channel - 1]);
    g_autoptr (GError) local_error = nullptr;
    if (!host_object_set_from_string (object, setting.name.c_str (), setting.value.c_str (),
                                      &local_error)) {
      g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT, "%s: %s", setting.origin.c_str (),
                   local_error->message);
      return FALSE;
    }
  }
  return TRUE;
}

void
set_up_library (const sim_config &config)
{
  ryn_control_reset ();
  ryn_control_set_channel_cap (config.capability);
  if (config.library_channels != 0)
    ryn_control_set_max_channels (config.library_channels);
  for (const sim_fault &fault : config.faults)
    ryn_control_fail_call (fault.op, fault.nth, fault.message.c_str ());
}

const gchar *
capability_name (ControlCapState state)
{
  return state == CONTROL_CAP_TRUE ? "true" : state == CONTROL_CAP_FALSE ? "false" : "absent";
}

int
exit_status (const GError *error)
{
  return g_error_matches (error, SIM_ERROR, SIM_ERROR_INPUT) ? sim_exit_bad_input
                                                              : sim_exit_runtime;
}

/* Configuration from the defaults, the scenario file and the options, in
 * this order: what comes later wins. */
gboolean
read_configuration (const sim_options &options, sim_config *config, GError **error)
{
  if (!options.no_defaults)
    sim_scenario_add_defaults (config);
  if (options.scenario != nullptr && !sim_scenario_load_file (config, options.scenario, error))
    return FALSE;
  if (options.channels != G_MININT) {
    g_autofree gchar *line = g_strdup_printf ("channels %d", options.channels);
    if (!sim_scenario_parse_config_line (config, line, "--channels", error))
      return FALSE;
  }
  if (options.flag != nullptr) {
    g_autofree gchar *quoted = g_shell_quote (options.flag);
    g_autofree gchar *line = g_strdup_printf ("flag %s", quoted);
    if (!sim_scenario_parse_config_line (config, line, "--flag", error))
      return FALSE;
  }
  for (guint i = 0; options.config_lines != nullptr && options.config_lines[i] != nullptr; i++) {
    g_autofree gchar *origin = g_strdup_printf ("--config '%s'", options.config_lines[i]);
    if (!sim_scenario_parse_config_line (config, options.config_lines[i], origin, error))
      return FALSE;
  }
  for (guint i = 0; options.step_lines != nullptr && options.step_lines[i] != nullptr; i++) {
    g_autofree gchar *origin = g_strdup_printf ("--step '%s'", options.step_lines[i]);
    sim_step step;
    gboolean is_empty = FALSE;
    if (!sim_scenario_parse_step (options.step_lines[i], origin, &step, &is_empty, error)) {
      if (is_empty)
        g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT, "%s: an empty step", origin);
      return FALSE;
    }
    if (step.kind == sim_step_kind::help) {
      g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT, "%s: 'help' is not a step", origin);
      return FALSE;
    }
    config->steps.push_back (step);
  }
  return sim_scenario_check (config, error);
}

int
describe (const sim_options &options, int argc, char **argv)
{
  /* The table is the one host-sim was built with, from the plug-in's
   * sources; a module file cannot be asked for its table. */
  if (options.module != nullptr) {
    fprintf (stderr, "host-sim: --describe shows the property table that host-sim itself was "
                     "built with, not that of a module file: leave out --module\n");
    return sim_exit_bad_input;
  }
  if (options.markdown && options.json) {
    fprintf (stderr, "host-sim: --describe takes --markdown or --json, not both\n");
    return sim_exit_bad_input;
  }
  if (options.wide && (options.markdown || options.json)) {
    fprintf (stderr, "host-sim: --wide goes with the text listing; --markdown and --json are "
                     "always whole\n");
    return sim_exit_bad_input;
  }
  /* The table is the same for every channel: which rows a channel forwards
   * is decided by the device's support properties when a run starts. */
  if (options.channel != G_MININT) {
    fprintf (stderr, "host-sim: --describe describes the table, which is the same for every "
                     "channel; --channel goes with a run\n");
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
      fprintf (stderr, "host-sim: --describe describes the table, not a run; %s goes with a run\n",
               run_option.option);
      return sim_exit_bad_input;
    }
  }
  if (argc > 2) {
    fprintf (stderr, "host-sim: --describe takes one property name at most (a scenario file "
                     "goes with a run)\n");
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
    fprintf (stderr, "host-sim: %s\n", error->message);
    return exit_status (error);
  }
  if (options.output == nullptr) {
    /* A full disk or a closed pipe on stdout is a failure, not a success. */
    errno = 0;
    if (fputs (text.c_str (), stdout) == EOF || fflush (stdout) != 0) {
      fprintf (stderr, "host-sim: cannot write to standard output: %s\n",
               g_strerror (errno != 0 ? errno : EIO));
      return sim_exit_runtime;
    }
    return 0;
  }
  if (!sim_output_file_write (options.output, text.data (), text.size (), &error)) {
    fprintf (stderr, "host-sim: --output: %s\n", error->message);
    return exit_status (error);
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

/* The version that a module file says it is: the text "NAME VERSION" that
 * it carries in its read-only data, found in the file without loading it,
 * so that a module built for the device can be asked too. */
gboolean
module_version (const std::string &path, std::string *version, GError **error)
{
  g_autofree gchar *contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents (path.c_str (), &contents, &length, error))
    return FALSE;
  const std::string data (contents, length);
  const std::string prefix = std::string ("\0", 1) + HOST_SIM_MODULE_NAME + " ";
  for (std::size_t at = data.find (prefix); at != std::string::npos;
       at = data.find (prefix, at + 1)) {
    const std::size_t start = at + 1, end = data.find ('\0', start);
    if (end == std::string::npos)
      break;
    const std::string text = data.substr (start, end - start);
    const std::string number = text.substr (prefix.size () - 1);
    if (!number.empty () && g_ascii_isdigit (number[0])
        && number.find_first_not_of ("0123456789.abcdefghijklmnopqrstuvwxyz+~-")
             == std::string::npos) {
      *version = text;
      return TRUE;
    }
  }
  g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME,
               "%s carries no version text (\"%s VERSION\"): is it the plug-in's module?",
               path.c_str (), HOST_SIM_MODULE_NAME);
  return FALSE;
}

int
print_version (const sim_options &options)
{
  printf ("host-sim %s\n", HOST_SIM_VERSION);
  fflush (stdout);
  const std::string module = pick_path (options.module, "HOST_SIM_MODULE", HOST_SIM_MODULE_PATH);
  std::string version;
  g_autoptr (GError) error = nullptr;
  if (!module_version (module, &version, &error)) {
    fprintf (stderr, "host-sim: --version: %s\n", error->message);
    return sim_exit_runtime;
  }
  printf ("module %s: %s\n", module.c_str (), version.c_str ());
  return 0;
}

/* Start-up, the steps, and the end. Returns the exit status. */
int
simulate (sim_host *host, const std::string &module, const std::string &daemon)
{
  g_autoptr (GError) error = nullptr;
  const sim_config &config = host->config;

  if (!sim_module_file_check (module.c_str (), HOST_SIM_MODULE_PATH, &error) || !build_host (host, &error)) {
    sim_output_error (error->message);
    return exit_status (error);
  }
  set_up_library (config);

  /* The bus exists before the module loads: the plug-in connects to it in
   * its entry point. With the flag absent only the service is missing. */
  if (!host->bus.start (daemon, "host-sim-bus-XXXXXX", &error)
      || (config.flag != sim_flag::absent
          && !start_service (host, config.flag == sim_flag::on ? "true" : "false", &error))) {
    sim_output_error (error->message);
    return sim_exit_runtime;
  }

  sim_output_attach ();
  sim_output_config (module.c_str (), config.channels, sim_flag_name (config.flag),
                     capability_name (config.capability), (guint) config.faults.size ());
  sim_output_start_up ();
  gboolean result = FALSE;
  if (!host_load_plugin (module.c_str (), host->conf, &result, &error)) {
    g_autofree gchar *message = g_strdup_printf ("cannot load the module: %s", error->message);
    sim_output_error (message);
    return sim_exit_runtime;
  }
  sim_output_loaded (result);
  dispatch_pending ();

  int status = 0;
  for (const sim_step &step : config.steps) {
    if (host->quit)
      break;
    if (!run_step (host, step, &error)) {
      g_autofree gchar *message = g_strdup_printf ("%s: %s", step.origin.c_str (), error->message);
      sim_output_error (message);
      status = exit_status (error);
      break;
    }
  }
  if (status == 0 && !host->quit && config.steps.empty () && host->stdin_for_steps) {
    if (isatty (STDIN_FILENO)) {
      run_prompt (host);
    } else if (stdin_holds_text ()) {
      sim_output_error ("standard input holds text that was not read: steps are read from it "
                        "only at a terminal; to play a scenario from standard input give '-' "
                        "as the scenario file (host-sim - < FILE), or give steps with --step");
      status = sim_exit_bad_input;
    }
  }
  sim_output_end ();
  if (status == 0 && host->n_not_met > 0)
    status = sim_exit_not_met;
  return status;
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
    fprintf (stderr, "host-sim: --channel takes a channel number, from 1\n");
    return FALSE;
  }
  if (options.context != G_MININT && options.context < 0) {
    fprintf (stderr, "host-sim: --context takes a number of lines, from 0\n");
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
        fprintf (stderr, "host-sim: --op: '%s' is not an operation of the library%s; the "
                         "operations are:%s\n",
                 names[i], hint.c_str (), all.c_str ());
        return FALSE;
      }
      view->ops.push_back (op);
    }
  }
  if (options.level != nullptr) {
    view->min_level = log_level_rank (options.level);
    if (view->min_level < 0) {
      fprintf (stderr, "host-sim: --level: '%s' is not a severity (%s)\n", options.level,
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
    fprintf (stderr, "host-sim: --color takes never, always or auto, not '%s'\n", color);
    return FALSE;
  }
  if (view->json)
    view->color = FALSE;
  return TRUE;
}

/* One simulation, the whole life of this process's host. */
int
run_simulation (const sim_options &options)
{
  sim_host host;
  if (options.context != G_MININT)
    host.context = (guint) options.context;
  host.stdin_for_steps = !options.check && g_strcmp0 (options.scenario, sim_stdin_path) != 0;
  g_autoptr (GError) error = nullptr;
  if (!read_configuration (options, &host.config, &error)) {
    sim_output_error (error->message);
    if (options.check)
      sim_output_check_result (scenario_name (options.scenario), exit_status (error), 0, 0);
    return exit_status (error);
  }
  if (options.channel != G_MININT && (guint) options.channel > host.config.channels) {
    g_autofree gchar *message
      = g_strdup_printf ("--channel %d: there is no channel %d: the device has %u", options.channel,
                         options.channel, host.config.channels);
    sim_output_error (message);
    if (options.check)
      sim_output_check_result (scenario_name (options.scenario), sim_exit_bad_input, 0, 0);
    return sim_exit_bad_input;
  }
  gsize n_expectations = 0;
  for (const sim_step &step : host.config.steps)
    n_expectations += step.kind == sim_step_kind::expect ? 1 : 0;

  const std::string module = pick_path (options.module, "HOST_SIM_MODULE", HOST_SIM_MODULE_PATH);
  const std::string daemon
    = pick_path (options.dbus_daemon, "HOST_SIM_DBUS_DAEMON", HOST_SIM_DBUS_DAEMON_PATH);
  host.service_path = pick_path (options.service, "HOST_SIM_SERVICE", HOST_SIM_SERVICE_PATH);

  g_unix_signal_add (SIGINT, quit_on_signal, &host);
  g_unix_signal_add (SIGTERM, quit_on_signal, &host);

  int status = simulate (&host, module, daemon);

  /* The host goes: its objects, then the bus. Its own connection, GLib's
   * shared one, would end the process when the daemon stops (the plug-in's
   * connection does not). */
  g_clear_object (&host.conf);
  if (host.connection != nullptr)
    g_dbus_connection_set_exit_on_close (host.connection, FALSE);
  g_clear_object (&host.connection);
  host.bus.stop ();

  if (options.check) {
    sim_output_check_result (scenario_name (options.scenario), status, n_expectations,
                             host.n_not_met);
  }
  return status;
}

/* --check: each scenario file in a process of its own, since the module's
 * state (its bus connection, the cached flag) lasts as long as the process.
 * A forked child needs no exec, so this works under an emulator too. */
int
check_files (sim_options *options, int n_files, char **files)
{
  if (n_files == 0) {
    fprintf (stderr, "host-sim: --check takes one or more scenario files ('-' reads one from "
                     "standard input)\n");
    return sim_exit_bad_input;
  }
  int n_stdin = 0;
  for (int i = 0; i < n_files; i++)
    n_stdin += g_strcmp0 (files[i], sim_stdin_path) == 0 ? 1 : 0;
  if (n_stdin > 1) {
    fprintf (stderr, "host-sim: --check: standard input ('-') can be read only once\n");
    return sim_exit_bad_input;
  }
  int worst = 0;
  sim_check_tally tally;
  for (int i = 0; i < n_files; i++) {
    fflush (stdout);
    fflush (stderr);
    pid_t child = fork ();
    if (child < 0) {
      fprintf (stderr, "host-sim: cannot start a process: %s\n", g_strerror (errno));
      return sim_exit_runtime;
    }
    if (child == 0) {
      g_free (options->scenario);
      options->scenario = g_strdup (files[i]);
      int status = run_simulation (*options);
      fflush (stdout);
      fflush (stderr);
      _exit (status);
    }
    int wstatus = 0;
    while (waitpid (child, &wstatus, 0) < 0 && errno == EINTR) {
    }
    int status = WIFEXITED (wstatus) ? WEXITSTATUS (wstatus) : sim_exit_runtime;
    if (!WIFEXITED (wstatus))
      sim_output_check_result (scenario_name (files[i]), -(WIFSIGNALED (wstatus) ? WTERMSIG (wstatus) : 0), 0, 0);
    if (status == 0)
      tally.met++;
    else if (status == sim_exit_not_met)
      tally.not_met++;
    else if (status == sim_exit_bad_input)
      tally.bad_input++;
    else
      tally.not_run++;
    /* Bad input and a run that failed weigh more than an expectation not met. */
    if (status != 0 && (worst == 0 || worst == sim_exit_not_met))
      worst = status;
  }
  sim_output_check_summary (tally);
  return worst;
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
     "Run each scenario FILE given and report only whether its expectations were met", nullptr},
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
    = g_option_context_new ("[SCENARIO-FILE | -] | --check FILE... | --describe [NAME]");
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
    = g_strconcat (sim_scenario_syntax, "\n", sim_steps_syntax, "\n", fallible.c_str (),
                   "\n\nExit status: 0 done, 1 the simulation could not run, 2 bad input, "
                   "3 an expectation was not met.\n",
                   nullptr);
  g_option_context_set_description (context, description);
  g_option_context_add_main_entries (context, entries, nullptr);
  g_autoptr (GError) error = nullptr;
  if (!g_option_context_parse (context, &argc, &argv, &error)) {
    fprintf (stderr, "host-sim: %s (see --help)\n", error->message);
    return sim_exit_bad_input;
  }
  if (options.version)
    return print_version (options);
  if (options.check && options.describe) {
    fprintf (stderr, "host-sim: --check and --describe exclude each other\n");
    return sim_exit_bad_input;
  }
  if (options.describe)
    return describe (options, argc, argv);
  if (options.complete_step != nullptr)
    return print_candidates (options.complete_step);
  if (options.markdown || options.wide || options.output != nullptr) {
    fprintf (stderr, "host-sim: --markdown, --wide and --output go with --describe\n");
    return sim_exit_bad_input;
  }

  sim_view view;
  if (!read_view (options, &view))
    return sim_exit_bad_input;
  sim_output_init (view);

  if (options.check) {
    if (options.scenario != nullptr) {
      fprintf (stderr, "host-sim: --check takes the scenario files as arguments, not --scenario\n");
      return sim_exit_bad_input;
    }
    return check_files (&options, argc - 1, argv + 1);
  }

  if (argc > 2 || (argc == 2 && options.scenario != nullptr)) {
    fprintf (stderr, "host-sim: unexpected argument '%s': one scenario file at most\n",
             argv[argc - 1]);
    return sim_exit_bad_input;
  }
  if (argc == 2)
    options.scenario = g_strdup (argv[1]);
  if (options.scenario == nullptr && options.default_scenario != nullptr)
    options.scenario = g_strdup (options.default_scenario);

  return run_simulation (options);
}
