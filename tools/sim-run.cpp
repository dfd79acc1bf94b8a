/* One simulation, the whole life of this process's host. Everything runs
 * on the main thread, as the host's main loop does: after each step the
 * default main context is dispatched (after a flag step, once a round trip
 * on the bus has brought the plug-in's signal in), and the prompt reads
 * from the main loop, so the plug-in's bus signals arrive while it waits. */

#include "sim-run.h"

#include <glib-unix.h>
#include <unistd.h>

#include <string>

#include "host-sim-config.h"
#include "sim-host.h"
#include "sim-interactive.h"
#include "sim-module-file.h"
#include "sim-output.h"

namespace {

/* SIGINT and SIGTERM end the run after the step under way; the run then
 * ends with 128 + the signal's number, as a shell reports a command that a
 * signal ended, since the rest of it did not run. */
void
quit_for (sim_host *host, int signal_number)
{
  host->quit = TRUE;
  if (host->signal_number == 0)
    host->signal_number = signal_number;
  if (host->prompt_loop != nullptr)
    g_main_loop_quit (host->prompt_loop);
}

gboolean
quit_on_sigint (gpointer data) noexcept
{
  quit_for (static_cast<sim_host *> (data), SIGINT);
  return G_SOURCE_CONTINUE;
}

gboolean
quit_on_sigterm (gpointer data) noexcept
{
  quit_for (static_cast<sim_host *> (data), SIGTERM);
  return G_SOURCE_CONTINUE;
}

/* A run refused before it starts: the message, and under --check the
 * file's result. */
int
refuse (const sim_options &options, int status, const gchar *message)
{
  sim_output_error (message);
  if (options.check)
    sim_output_check_result (sim_scenario_name (options.scenario), status, 0, 0);
  return status;
}

/* Start-up, the steps, and the end. Returns the exit status. */
int
simulate (sim_host *host, const std::string &module, const std::string &daemon)
{
  g_autoptr (GError) error = nullptr;
  const sim_config &config = host->config;

  if (!sim_module_file_check (module.c_str (), HOST_SIM_MODULE_PATH, &error)
      || !sim_host_build (host, &error)) {
    sim_output_error (error->message);
    return sim_exit_status (error);
  }
  sim_host_set_up_library (config);

  /* The bus exists before the module loads: the plug-in connects to it in
   * its entry point. With the flag absent only the service is missing. */
  if (!host->bus.start (daemon, "host-sim-bus-XXXXXX", &error)
      || (config.flag != sim_flag::absent
          && !sim_host_start_service (host, config.flag == sim_flag::on ? "true" : "false",
                                      &error))) {
    sim_output_error (error->message);
    return sim_exit_runtime;
  }

  sim_output_attach ();
  sim_output_config (module.c_str (), config.channels, sim_flag_name (config.flag),
                     sim_capability_name (config.capability), (guint) config.faults.size ());
  sim_output_start_up ();
  gboolean result = FALSE;
  if (!host_load_plugin (module.c_str (), host->conf, &result, &error)) {
    g_autofree gchar *message = g_strdup_printf ("cannot load the module: %s", error->message);
    sim_output_error (message);
    return sim_exit_runtime;
  }
  sim_output_loaded (result);
  sim_host_dispatch ();
  sim_host_record_start_up (host);

  int status = 0;
  for (const sim_step &step : config.steps) {
    if (host->quit)
      break;
    if (!sim_host_run_step (host, step, &error)) {
      g_autofree gchar *message = g_strdup_printf ("%s: %s", step.origin.c_str (), error->message);
      sim_output_error (message);
      status = sim_exit_status (error);
      break;
    }
  }
  if (status == 0 && !host->quit && config.steps.empty () && host->stdin_for_steps
      && isatty (STDIN_FILENO))
    sim_interactive_run_prompt (host);
  sim_output_end ();
  if (status == 0 && host->n_not_met > 0)
    status = sim_exit_not_met;
  return status;
}

}  // namespace

gboolean
sim_run_read_configuration (const sim_options &options, sim_config *config, GError **error)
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
sim_run_simulation (const sim_options &options)
{
  sim_host host;
  if (options.context != G_MININT)
    host.context = (guint) options.context;
  host.no_defaults = options.no_defaults;
  host.stdin_for_steps = !options.check && g_strcmp0 (options.scenario, sim_stdin_path) != 0;
  g_autoptr (GError) error = nullptr;
  if (!sim_run_read_configuration (options, &host.config, &error))
    return refuse (options, sim_exit_status (error), error->message);
  if (options.channel != G_MININT && (guint) options.channel > host.config.channels) {
    g_autofree gchar *message
      = g_strdup_printf ("--channel %d: there is no channel %d: the device has %u", options.channel,
                         options.channel, host.config.channels);
    return refuse (options, sim_exit_bad_input, message);
  }
  gsize n_expectations = 0;
  for (const sim_step &step : host.config.steps)
    n_expectations += step.kind == sim_step_kind::expect ? 1 : 0;
  /* A check that checks nothing would pass whatever the plug-in does. */
  if (options.check && n_expectations == 0)
    return refuse (options, sim_exit_bad_input,
                   "nothing to check: the scenario has no expect or expect-not line");
  /* Steps piped in where only a terminal is asked for them: said before
   * the start-up, not after a run that ignored them. */
  if (host.config.steps.empty () && host.stdin_for_steps && sim_interactive_stdin_holds_text ())
    return refuse (options, sim_exit_bad_input,
                   "standard input holds text that was not read: steps are read from it "
                   "only at a terminal; to play a scenario from standard input give '-' "
                   "as the scenario file (host-sim - < FILE), or give steps with --step");

  const std::string module
    = sim_pick_path (options.module, "HOST_SIM_MODULE", HOST_SIM_MODULE_PATH);
  const std::string daemon
    = sim_pick_path (options.dbus_daemon, "HOST_SIM_DBUS_DAEMON", HOST_SIM_DBUS_DAEMON_PATH);
  host.service_path = sim_pick_path (options.service, "HOST_SIM_SERVICE", HOST_SIM_SERVICE_PATH);

  g_unix_signal_add (SIGINT, quit_on_sigint, &host);
  g_unix_signal_add (SIGTERM, quit_on_sigterm, &host);

  int status = simulate (&host, module, daemon);
  if (host.signal_number != 0) {
    g_autofree gchar *message
      = g_strdup_printf ("ended by signal %d (%s): the rest of the run did not happen",
                         host.signal_number, g_strsignal (host.signal_number));
    sim_output_error (message);
    status = 128 + host.signal_number;
  }

  /* The host goes: its objects, then the bus. Its own connection, GLib's
   * shared one, would end the process when the daemon stops (the plug-in's
   * connection does not). */
  g_clear_object (&host.conf);
  if (host.connection != nullptr)
    g_dbus_connection_set_exit_on_close (host.connection, FALSE);
  g_clear_object (&host.connection);
  host.bus.stop ();

  if (options.check) {
    sim_output_check_result (sim_scenario_name (options.scenario), status, n_expectations,
                             host.n_not_met);
  }
  return status;
}

