/* The private bus of host-sim. The daemon and the service are native
 * programs; they are started with their stdout on a pipe on which each
 * announces that it is ready (the daemon its address, the service "READY"),
 * so nothing here waits by sleeping. */

#include "sim_bus.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include <string>

#include "ffs-client.h"
#include "sim_scenario.h"

namespace {

const gchar kFlagName[] = "pass_signed_video_default";

/* Generous: under an emulator everything is slower. */
const gint kReadyTimeoutMs = 30000;


/* The children end with host-sim, also when it is killed. */
void
child_setup (gpointer) noexcept
{
  prctl (PR_SET_PDEATHSIG, SIGTERM);
}

/* err_fd: NULL to let the child write to host-sim's stderr. */
gboolean
spawn_with_stdout (const gchar *const *argv, GPid *pid, gint *out_fd, gint *err_fd,
                   GError **error)
{
  GSpawnFlags flags = (GSpawnFlags) (G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH
#if GLIB_CHECK_VERSION(2, 74, 0)
                                     | G_SPAWN_STDIN_FROM_DEV_NULL
#endif
  );
  g_autoptr (GError) local_error = NULL;
  if (!g_spawn_async_with_pipes (NULL, (gchar **) argv, NULL, flags, child_setup, NULL, pid, NULL,
                                 out_fd, err_fd, &local_error)) {
    g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME, "cannot start %s: %s", argv[0],
                 local_error->message);
    return FALSE;
  }
  return TRUE;
}

/* What the child wrote to the pipe so far, without waiting for more. */
std::string
drain (gint fd)
{
  std::string text;
  struct pollfd pfd = {fd, POLLIN, 0};
  char buffer[512];
  while (poll (&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0) {
    ssize_t got = read (fd, buffer, sizeof buffer);
    if (got <= 0)
      break;
    text.append (buffer, (std::size_t) got);
  }
  while (!text.empty () && text.back () == '\n')
    text.pop_back ();
  return text;
}

/* Reads one line from the child's stdout; fails when the child closes it
 * or says nothing in time. */
gboolean
read_line (gint fd, const gchar *who, std::string *line, GError **error)
{
  gint64 deadline = g_get_monotonic_time () + (gint64) kReadyTimeoutMs * 1000;
  line->clear ();
  for (;;) {
    gint64 left_ms = (deadline - g_get_monotonic_time ()) / 1000;
    if (left_ms <= 0) {
      g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME, "%s did not get ready in %d s", who,
                   kReadyTimeoutMs / 1000);
      return FALSE;
    }
    struct pollfd pfd = {fd, POLLIN, 0};
    int ready = poll (&pfd, 1, (int) left_ms);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      continue;
    char c = 0;
    ssize_t got = read (fd, &c, 1);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME, "%s ended before it was ready", who);
      return FALSE;
    }
    if (c == '\n')
      return TRUE;
    line->push_back (c);
  }
}

/* SIGTERM, then SIGKILL if the child is still there after a few seconds. */
void
stop_child (GPid *pid, gint *out_fd)
{
  if (*pid > 0) {
    kill (*pid, SIGTERM);
    gint64 deadline = g_get_monotonic_time () + 5 * G_USEC_PER_SEC;
    int status = 0;
    while (waitpid (*pid, &status, WNOHANG) == 0) {
      if (g_get_monotonic_time () > deadline) {
        kill (*pid, SIGKILL);
        waitpid (*pid, &status, 0);
        break;
      }
      g_usleep (10 * 1000);
    }
    g_spawn_close_pid (*pid);
    *pid = 0;
  }
  if (*out_fd >= 0) {
    close (*out_fd);
    *out_fd = -1;
  }
}

}  // namespace

gboolean
sim_bus_start (sim_bus *bus, const gchar *daemon_path, GError **error)
{
  g_autoptr (GError) local_error = NULL;
  bus->dir = g_dir_make_tmp ("host-sim-bus-XXXXXX", &local_error);
  if (bus->dir == NULL) {
    g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME, "cannot make a directory for the bus: %s",
                 local_error->message);
    return FALSE;
  }
  g_autofree gchar *config_path = g_build_filename (bus->dir, "bus.conf", NULL);
  const std::string config = ffs_private_bus_config (std::string ("unix:dir=") + bus->dir);
  if (!g_file_set_contents (config_path, config.c_str (), -1, &local_error)) {
    g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME, "cannot write the bus configuration: %s",
                 local_error->message);
    return FALSE;
  }

  g_autofree gchar *config_arg = g_strdup_printf ("--config-file=%s", config_path);
  const gchar *argv[] = {daemon_path, "--nofork", "--nopidfile", config_arg, "--print-address=1",
                         NULL};
  /* The daemon's stderr is kept: run as root it notes that it may not
   * raise its descriptor limit, which matters only when it fails. */
  if (!spawn_with_stdout (argv, &bus->daemon, &bus->daemon_out, &bus->daemon_err, error))
    return FALSE;

  std::string address;
  if (!read_line (bus->daemon_out, "dbus-daemon", &address, &local_error)) {
    std::string said = drain (bus->daemon_err);
    g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME, "%s%s%s", local_error->message,
                 said.empty () ? "" : ": ", said.c_str ());
    return FALSE;
  }
  bus->address = g_strdup (address.c_str ());
  g_setenv ("DBUS_SYSTEM_BUS_ADDRESS", bus->address, TRUE);
  return TRUE;
}

gboolean
sim_bus_start_service (sim_bus *bus, const gchar *service_path, gboolean set_flag, gboolean value,
                       GError **error)
{
  g_autofree gchar *flag_arg = g_strdup_printf ("%s=%s", kFlagName, value ? "true" : "false");
  const gchar *argv[] = {service_path, "--address", bus->address, "--print-ready",
                         set_flag ? "--flag" : NULL, flag_arg, NULL};
  if (!spawn_with_stdout (argv, &bus->service, &bus->service_out, NULL, error))
    return FALSE;

  std::string line;
  if (!read_line (bus->service_out, "the feature-flag service", &line, error)) {
    stop_child (&bus->service, &bus->service_out);
    return FALSE;
  }
  if (line != "READY") {
    g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME,
                 "the feature-flag service said '%s' instead of READY", line.c_str ());
    stop_child (&bus->service, &bus->service_out);
    return FALSE;
  }
  return TRUE;
}

gboolean
sim_bus_service_running (const sim_bus *bus)
{
  return bus->service > 0;
}

void
sim_bus_stop_service (sim_bus *bus)
{
  stop_child (&bus->service, &bus->service_out);
}

void
sim_bus_stop (sim_bus *bus)
{
  stop_child (&bus->service, &bus->service_out);
  stop_child (&bus->daemon, &bus->daemon_out);
  if (bus->daemon_err >= 0) {
    close (bus->daemon_err);
    bus->daemon_err = -1;
  }
  if (bus->dir != NULL) {
    /* The configuration and the socket the daemon left behind. */
    g_autoptr (GDir) dir = g_dir_open (bus->dir, 0, NULL);
    const gchar *name;
    while (dir != NULL && (name = g_dir_read_name (dir)) != NULL) {
      g_autofree gchar *path = g_build_filename (bus->dir, name, NULL);
      g_unlink (path);
    }
    g_rmdir (bus->dir);
  }
  g_clear_pointer (&bus->dir, g_free);
  g_clear_pointer (&bus->address, g_free);
}

gboolean
sim_bus_set_flag (GDBusConnection *connection, gboolean value, GError **error)
{
  g_autoptr (GError) local_error = NULL;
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
