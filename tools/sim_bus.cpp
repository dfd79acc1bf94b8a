/* The private bus of host-sim: FfsBus, with host-sim's flag and errors. */

#include "sim_bus.h"

#include <string>
#include <vector>

#include "ffs-client.h"
#include "sim_scenario.h"

namespace {

// Drives the private bus through FfsBus and the ffs calls, and reports their failures as
// SIM_ERROR_RUNTIME with the inner message. The daemon has to be started before the service. The
// flag's name is shared by the service's start argument and the later change over the bus, so both
// act on the same flag.
const gchar kFlagName[] = "pass_signed_video_default";

/* host-sim's errors are its own: the bus's message under its domain. */
gboolean
runtime_error (GError **error, GError *cause)
{
  // Only the text is copied; the cause stays with the caller, whose autoptr frees it.
  g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME, "%s", cause->message);
  return FALSE;
}

}  // namespace

gboolean
sim_bus_start (sim_bus *bus, const gchar *daemon_path, GError **error)
{
  g_autoptr (GError) local_error = NULL;
  if (!bus->bus.start (daemon_path, "host-sim-bus-XXXXXX", &local_error))
    return runtime_error (error, local_error);
  return TRUE;
}

gboolean
sim_bus_start_service (sim_bus *bus, const gchar *service_path, gboolean set_flag, gboolean value,
                       GError **error)
{
  std::vector<std::string> args;
  // Without set_flag the list stays empty and value is ignored. Otherwise the second argument
  // reads, for example, pass_signed_video_default=true.
  if (set_flag)
    args = {"--flag", std::string (kFlagName) + (value ? "=true" : "=false")};
  g_autoptr (GError) local_error = NULL;
  if (!bus->bus.start_service (service_path, args, &local_error))
    return runtime_error (error, local_error);
  return TRUE;
}

gboolean
sim_bus_service_running (const sim_bus *bus)
{
  return bus->bus.service_running ();
}

void
sim_bus_stop_service (sim_bus *bus)
{
  bus->bus.stop_service ();
}

void
sim_bus_stop (sim_bus *bus)
{
  bus->bus.stop ();
}

gboolean
sim_bus_set_flag (GDBusConnection *connection, gboolean value, GError **error)
{
  g_autoptr (GError) local_error = NULL;
  // Any non-zero gboolean counts as true.
  if (!ffs_set_flags (connection, {{kFlagName, value != FALSE}}, &local_error)) {
    g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME,
                 "the feature-flag service did not set the flag: %s", local_error->message);
    return FALSE;
  }
  return TRUE;
}

gboolean
sim_bus_round_trip (GDBusConnection *connection, GError **error)
{
  g_autoptr (GError) call_error = NULL;
  if (!ffs_round_trip (connection, &call_error)) {
    g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME, "no round trip on the bus: %s",
                 call_error->message);
    return FALSE;
  }
  return TRUE;
}
