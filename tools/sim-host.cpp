/* The simulated host's actions: the objects it builds before the plug-in
 * loads, the library's set-up, and each step that changes a property,
 * destroys a channel, drives the feature-flag service or checks an
 * expectation. */

#include "sim-host.h"

#include "call-record.h"
#include "ffs-client.h"
#include "host.h"
#include "sim-output.h"

namespace {

/* The flag the plug-in reads, as the service's configuration and the flag
 * steps set it. */
const gchar kFlagName[] = "pass_signed_video_default";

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
    if (!sim_host_start_service (host, nullptr, error))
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
  if (!met)
    host->n_not_met++;
}

/* " NAME=VALUE" or " map#N" parts taken out of a printed call line: an
 * expectation leaves out what another run may number differently. */
std::string
without_part (std::string line, const std::string &part)
{
  const std::size_t at = line.find (" " + part);
  if (at == std::string::npos)
    return line;
  std::size_t end = at + 1 + part.size ();
  while (end < line.size () && g_ascii_isdigit (line[end]))
    end++;
  return line.erase (at, end - at);
}

/* What the events since the last marker hold that an expectation states. */
std::vector<std::string>
produced_lines (void)
{
  std::vector<std::string> out;
  for (const sim_event &event : sim_output_events ()) {
    if (!event.is_call) {
      if ((event.level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0)
        out.push_back (sim_output_format_log (event));
      continue;
    }
    const CallRecord *call = event.call;
    if (!call->failed && !call_record_op_applies_map (call->op))
      continue;
    /* A map that held entries nobody saw set prints only part of itself. */
    if (call->entries_partial)
      continue;
    std::string line = sim_output_format_call (call);
    if (line.find (" channel=?") != std::string::npos)
      continue;
    out.push_back (without_part (without_part (line, "id="), "map#"));
  }
  return out;
}

}  // namespace

void
sim_host_record_start_up (sim_host *host)
{
  host->session.push_back ({"", {}, produced_lines ()});
}

std::string
sim_host_session_text (const sim_host *host)
{
  std::string out = "# A session at host-sim's prompt, saved with \"save\": its steps, each\n"
                    "# with the expect lines written after it or else what it produced.\n";
  if (host->no_defaults)
    out += "# Run from the host's defaults: replay it with host-sim --no-defaults --check.\n";
  out += sim_scenario_config_text (host->config) + "steps:\n";
  for (const sim_session_step &step : host->session) {
    if (!step.text.empty ())
      out += step.text + "\n";
    for (const std::string &line : step.expectations.empty () ? step.produced
                                                              : step.expectations)
      out += (step.expectations.empty () ? "expect " : "") + line + "\n";
  }
  return out;
}

/* Starts the service and waits until it owns its name; initial, when
 * given, is the flag's value there ("true" or "false"). */
gboolean
sim_host_start_service (sim_host *host, const gchar *initial, GError **error)
{
  std::vector<std::string> args;
  if (initial != nullptr)
    args = {"--flag", std::string (kFlagName) + "=" + initial};
  g_autoptr (GError) local_error = nullptr;
  if (!host->bus.start_service (host->service_path, args, &local_error))
    return bus_failed (error, "", local_error);
  return TRUE;
}

void
sim_host_dispatch (void)
{
  while (g_main_context_iteration (nullptr, FALSE)) {
  }
}

gboolean
sim_host_run_step (sim_host *host, const sim_step &step, GError **error)
{
  if (step.kind == sim_step_kind::expect) {
    run_expectation (host, step);
    if (!host->session.empty ())
      host->session.back ().expectations.push_back (step.text);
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
  sim_host_dispatch ();
  if (ok && step.kind != sim_step_kind::quit && step.kind != sim_step_kind::help)
    host->session.push_back ({step.text, {}, produced_lines ()});
  return ok;
}

/* The host's objects as the configuration describes them, before the
 * plug-in is loaded: no notification reaches anyone yet. */
gboolean
sim_host_build (sim_host *host, GError **error)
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
sim_host_set_up_library (const sim_config &config)
{
  ryn_control_reset ();
  ryn_control_set_channel_cap (config.capability);
  if (config.library_channels != 0)
    ryn_control_set_max_channels (config.library_channels);
  for (const sim_fault &fault : config.faults)
    ryn_control_fail_call (fault.op, fault.nth, fault.message.c_str ());
}

const gchar *
sim_capability_name (ControlCapState state)
{
  return state == CONTROL_CAP_TRUE ? "true" : state == CONTROL_CAP_FALSE ? "false" : "absent";
}
