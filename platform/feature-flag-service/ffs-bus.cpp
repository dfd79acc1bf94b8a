#include "ffs-bus.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "ffs-client.h"

namespace {

/* Generous: under an emulator everything is slower. */
constexpr gint kReadyTimeoutMs = 30000;
/* A child that ignores SIGTERM this long is killed; its wait status says so. */
constexpr gint64 kStopTimeoutUs = 10 * G_USEC_PER_SEC;

/* Runs in the forked child before exec: the child ends with the process
 * that started it, also when that crashed or was killed. */
void
child_setup (gpointer parent) noexcept
{
  prctl (PR_SET_PDEATHSIG, SIGTERM);
  if (getppid () != static_cast<pid_t> (GPOINTER_TO_INT (parent)))
    _exit (127);
}

/* err_fd: NULL to let the child write to our stderr. */
bool
spawn_with_stdout (const std::vector<std::string> &args, pid_t *pid, int *out_fd, int *err_fd,
                   GError **error)
{
  std::vector<gchar *> argv;
  for (const std::string &arg : args)
    argv.push_back (const_cast<gchar *> (arg.c_str ()));
  argv.push_back (nullptr);

  GSpawnFlags flags = static_cast<GSpawnFlags> (G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH
#if GLIB_CHECK_VERSION(2, 74, 0)
                                                | G_SPAWN_STDIN_FROM_DEV_NULL
#endif
  );
  g_autoptr (GError) local_error = nullptr;
  GPid child = 0;
  if (!g_spawn_async_with_pipes (nullptr, argv.data (), nullptr, flags, child_setup,
                                 GINT_TO_POINTER (getpid ()), &child, nullptr, out_fd, err_fd,
                                 &local_error)) {
    g_set_error (error, G_SPAWN_ERROR, local_error->code, "cannot start %s: %s", args[0].c_str (),
                 local_error->message);
    return false;
  }
  *pid = child;
  return true;
}

/* What the child wrote to the pipe so far, without waiting for more. */
std::string
drain (int fd)
{
  std::string text;
  struct pollfd pfd = {fd, POLLIN, 0};
  char buffer[512];
  while (fd >= 0 && poll (&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0) {
    ssize_t got = read (fd, buffer, sizeof buffer);
    if (got <= 0)
      break;
    text.append (buffer, static_cast<std::size_t> (got));
  }
  while (!text.empty () && text.back () == '\n')
    text.pop_back ();
  return text;
}

/* Reads one line (without its newline) from the child's stdout; fails when
 * the child closes it or says nothing in time. */
bool
read_line (int fd, const char *who, std::string *line, GError **error)
{
  gint64 deadline = g_get_monotonic_time () + gint64 (kReadyTimeoutMs) * 1000;
  line->clear ();
  for (;;) {
    gint64 left_ms = (deadline - g_get_monotonic_time ()) / 1000;
    if (left_ms <= 0) {
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "%s did not get ready in %d s", who,
                   kReadyTimeoutMs / 1000);
      return false;
    }
    struct pollfd pfd = {fd, POLLIN, 0};
    int ready = poll (&pfd, 1, int (left_ms));
    if (ready <= 0)
      continue;   /* EINTR or time-out: the deadline decides */
    char c = 0;
    ssize_t got = read (fd, &c, 1);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_FAILED, "%s ended before it was ready", who);
      return false;
    }
    if (c == '\n')
      return true;
    line->push_back (c);
  }
}

/* SIGTERM, then waits for the child; returns its wait status. */
int
terminate (pid_t *pid)
{
  int status = 0;
  if (*pid <= 0)
    return status;
  kill (*pid, SIGTERM);
  gint64 deadline = g_get_monotonic_time () + kStopTimeoutUs;
  for (;;) {
    pid_t got = waitpid (*pid, &status, WNOHANG);
    if (got == *pid || (got < 0 && errno != EINTR))
      break;
    if (g_get_monotonic_time () > deadline) {
      kill (*pid, SIGKILL);
      while (waitpid (*pid, &status, 0) < 0 && errno == EINTR)
        ;
      break;
    }
    g_usleep (2 * 1000);
  }
  g_spawn_close_pid (*pid);
  *pid = 0;
  return status;
}

}  // namespace

FfsBus::~FfsBus ()
{
  stop ();
}

bool
FfsBus::start (const std::string &daemon, const char *dir_template, GError **error)
{
  g_autoptr (GError) local_error = nullptr;
  g_autofree gchar *dir = g_dir_make_tmp (dir_template, &local_error);
  if (dir == nullptr) {
    g_set_error (error, G_FILE_ERROR, local_error->code, "cannot make a directory for the bus: %s",
                 local_error->message);
    return false;
  }
  dir_ = dir;
  socket_path_ = dir_ + "/bus";
  config_path_ = dir_ + "/bus.conf";
  daemon_ = daemon;

  const std::string config = ffs_private_bus_config ("unix:path=" + socket_path_);
  if (!g_file_set_contents (config_path_.c_str (), config.c_str (), -1, &local_error)) {
    g_set_error (error, G_FILE_ERROR, local_error->code, "cannot write the bus configuration: %s",
                 local_error->message);
    return false;
  }
  return start_daemon (error);
}

bool
FfsBus::start_daemon (GError **error)
{
  int out_fd = -1;
  /* The daemon's stderr is kept: run as root it notes that it may not
   * raise its descriptor limit, which matters only when it fails. */
  if (!spawn_with_stdout ({daemon_, "--nofork", "--nopidfile", "--config-file=" + config_path_,
                           "--print-address=1"},
                          &daemon_pid_, &out_fd, &daemon_err_, error))
    return false;

  g_autoptr (GError) local_error = nullptr;
  std::string address;
  bool have_address = read_line (out_fd, "dbus-daemon", &address, &local_error);
  close (out_fd);
  if (!have_address) {
    std::string said = drain (daemon_err_);
    g_set_error (error, local_error->domain, local_error->code, "%s%s%s", local_error->message,
                 said.empty () ? "" : ": ", said.c_str ());
    stop_daemon ();
    return false;
  }
  if (address.empty ()) {
    g_set_error (error, G_IO_ERROR, G_IO_ERROR_FAILED, "dbus-daemon printed no address");
    stop_daemon ();
    return false;
  }
  address_ = address;
  g_setenv ("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str (), TRUE);
  return true;
}

bool
FfsBus::restart_daemon (GError **error)
{
  stop_service ();
  stop_daemon ();
  /* The same socket path, as a system bus that comes back has. */
  g_unlink (socket_path_.c_str ());
  return start_daemon (error);
}

bool
FfsBus::start_service (const std::string &service, const std::vector<std::string> &args,
                       GError **error)
{
  if (address_.empty ()) {
    g_set_error (error, G_IO_ERROR, G_IO_ERROR_NOT_INITIALIZED, "the bus is not started");
    return false;
  }
  if (service_running ()) {
    g_set_error (error, G_IO_ERROR, G_IO_ERROR_EXISTS, "the feature-flag service is already running");
    return false;
  }
  std::vector<std::string> argv = {service, "--address", address_, "--print-ready"};
  argv.insert (argv.end (), args.begin (), args.end ());
  int out_fd = -1;
  if (!spawn_with_stdout (argv, &service_pid_, &out_fd, nullptr, error))
    return false;

  std::string line;
  bool have_line = read_line (out_fd, "the feature-flag service", &line, error);
  close (out_fd);
  if (!have_line) {
    terminate (&service_pid_);
    return false;
  }
  if (line != "READY") {
    g_set_error (error, G_IO_ERROR, G_IO_ERROR_FAILED,
                 "the feature-flag service said '%s' instead of READY", line.c_str ());
    terminate (&service_pid_);
    return false;
  }
  return true;
}

int
FfsBus::stop_service ()
{
  return terminate (&service_pid_);
}

void
FfsBus::stop_daemon ()
{
  terminate (&daemon_pid_);
  if (daemon_err_ >= 0) {
    close (daemon_err_);
    daemon_err_ = -1;
  }
}

void
FfsBus::stop ()
{
  stop_service ();
  stop_daemon ();
  if (!dir_.empty ()) {
    /* The configuration and the socket the daemon left behind. */
    g_autoptr (GDir) dir = g_dir_open (dir_.c_str (), 0, nullptr);
    const gchar *name;
    while (dir != nullptr && (name = g_dir_read_name (dir)) != nullptr) {
      g_autofree gchar *path = g_build_filename (dir_.c_str (), name, nullptr);
      g_unlink (path);
    }
    g_rmdir (dir_.c_str ());
    dir_.clear ();
  }
  address_.clear ();
}
