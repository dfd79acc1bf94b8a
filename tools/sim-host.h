/* The simulated host while it runs, and what it does: host-sim's
 * configuration objects, its private bus with the feature-flag service,
 * and the steps of a scenario acted out on them. */
#pragma once

#include <glib.h>

#include <string>
#include <vector>

#include "ffs-bus.h"
#include "host.h"
#include "sim-expect.h"
#include "sim-scenario.h"

/* What the start-up or a step did, for a scenario that replays it: the
 * step as written (empty for the start-up), the expect lines written after
 * it, and what it produced that an expectation can state: the calls that
 * applied a map or failed, and the log lines of warning or worse. */
struct sim_session_step {
  std::string text;
  std::vector<std::string> expectations;
  std::vector<std::string> produced;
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
  int signal_number = 0;  /* the signal that ended the run, or 0 */
  guint n_steps = 0;
  /* Expectations: where the next expect line of this step may match, and
   * how many were not met. */
  gsize expect_cursor = 0;
  std::string last_step;
  guint n_not_met = 0;
  /* Standard input is there for steps: not read as the scenario, not
   * under --check. */
  gboolean stdin_for_steps = FALSE;
  /* The start-up and every step run, for "save" at the prompt; the run
   * began from the host's defaults (--no-defaults), not the typical device. */
  std::vector<sim_session_step> session;
  gboolean no_defaults = FALSE;
  /* The events an unmet expectation lists around the nearest one. */
  guint context = sim_expect_default_context;
};

/* The host's objects as the configuration describes them, before the
 * plug-in is loaded: no notification reaches anyone yet. */
gboolean sim_host_build (sim_host *host, GError **error);
/* The stand-in library reset and set up as the configuration says:
 * capability, channel limit, faults. */
void sim_host_set_up_library (const sim_config &config);
/* Starts the service and waits until it owns its name; initial, when
 * given, is the flag's value there ("true" or "false"). */
gboolean sim_host_start_service (sim_host *host, const gchar *initial, GError **error);
/* Runs one step (an expectation is checked against what the step before
 * produced), then dispatches what it caused. The host's refusal of a
 * property or value is SIM_ERROR_INPUT. */
gboolean sim_host_run_step (sim_host *host, const sim_step &step, GError **error);
/* Records the start-up that has just happened in host->session. */
void sim_host_record_start_up (sim_host *host);
/* The session as a scenario file: the configuration, then each step and,
 * after it, the expect lines written after it or else an expect line for
 * each thing it produced. */
std::string sim_host_session_text (const sim_host *host);
/* Dispatches the default main context until nothing is pending. */
void sim_host_dispatch (void);
const gchar *sim_capability_name (ControlCapState state);
