#include "test-bus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ffs-client.h"
#include "test-env.h"

namespace {

/* Generous: the test itself may run under an emulator. */
constexpr int STARTUP_TIMEOUT_MS = 30000;
constexpr guint NAME_VANISH_TIMEOUT_S = 30;

std::string
program_from_env (const char *variable, const char *fallback_name)
{
  const char *value = g_getenv (variable);
  if (value != nullptr && *value != '\0')
    return value;
  g_autofree gchar *found = g_find_program_in_path (fallback_name);
  return found != nullptr ? found : "";
}

/* Runs in the forked child before exec: the helper dies with the test
 * process, so a crashed test leaves no daemon or service behind. */
void
die_with_parent (gpointer data)
{
  prctl (PR_SET_PDEATHSIG, SIGKILL);
  if (getppid () != static_cast<pid_t> (GPOINTER_TO_INT (data)))
    _exit (127);
}

/* Spawns argv with its stdout on a pipe; the caller reads and closes *stdout_fd. */
bool
spawn_with_stdout (const std::vector<std::string> &args, pid_t *pid, int *stdout_fd)
{
  std::vector<gchar *> argv;
  for (const std::string &arg : args)
    argv.push_back (const_cast<gchar *> (arg.c_str ()));
  argv.push_back (nullptr);

  g_autoptr (GError) error = nullptr;
  GPid child = 0;
  gboolean spawned = g_spawn_async_with_pipes (nullptr, argv.data (), nullptr,
                                               G_SPAWN_DO_NOT_REAP_CHILD, die_with_parent,
                                               GINT_TO_POINTER (getpid ()), &child, nullptr,
                                               stdout_fd, nullptr, &error);
  if (!spawned) {
    ADD_FAILURE () << "cannot start " << args[0] << ": " << error->message;
    return false;
  }
  *pid = child;
  return true;
}

/* Reads one line (without its newline) from fd within the time-out. */
bool
read_line (int fd, int timeout_ms, std::string *line)
{
  gint64 deadline = g_get_monotonic_time () + gint64 (timeout_ms) * 1000;
  line->clear ();
  for (;;) {
    gint64 left_ms = (deadline - g_get_monotonic_time ()) / 1000;
    if (left_ms <= 0)
      return false;
    struct pollfd pfd = { fd, POLLIN, 0 };
    int ready = poll (&pfd, 1, int (left_ms));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return false;
    char c;
    ssize_t n = read (fd, &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;   /* the writer went away before the line was complete */
    if (c == '\n')
      return true;
    line->push_back (c);
  }
}

/* Sends SIGTERM and waits for the process; returns its wait status. */
int
terminate (pid_t pid)
{
  int status = 0;
  kill (pid, SIGTERM);
  while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
    ;
  return status;
}

struct NameWatch {
  bool vanished = false;
  bool timed_out = false;
};

void
name_owner_changed (GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
                    GVariant *parameters, gpointer user_data) noexcept
{
  const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  g_variant_get (parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (g_strcmp0 (name, FFS_BUS_NAME) == 0 && *new_owner == '\0')
    static_cast<NameWatch *> (user_data)->vanished = true;
}

gboolean
name_watch_timeout (gpointer user_data) noexcept
{
  static_cast<NameWatch *> (user_data)->timed_out = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

TestBus::TestBus () = default;

TestBus::~TestBus ()
{
  if (service_running ())
    stop_service ();
  connection_.reset ();
  stop_daemon ();
  if (!socket_path_.empty ())
    unlink (socket_path_.c_str ());
  if (!config_path_.empty ())
    unlink (config_path_.c_str ());
  if (!tmp_dir_.empty ())
    rmdir (tmp_dir_.c_str ());
}

bool
TestBus::start ()
{
  std::string daemon = program_from_env ("DBUS_DAEMON", "dbus-daemon");
  if (daemon.empty ()) {
    ADD_FAILURE () << "no dbus-daemon (set DBUS_DAEMON)";
    return false;
  }

  g_autoptr (GError) error = nullptr;
  g_autofree gchar *dir = g_dir_make_tmp ("test-bus-XXXXXX", &error);
  if (dir == nullptr) {
    ADD_FAILURE () << "cannot make a temporary directory: " << error->message;
    return false;
  }
  tmp_dir_ = dir;
  socket_path_ = tmp_dir_ + "/bus";
  config_path_ = tmp_dir_ + "/bus.conf";

  const std::string config = ffs_private_bus_config ("unix:path=" + socket_path_);
  if (!g_file_set_contents (config_path_.c_str (), config.c_str (), -1, &error)) {
    ADD_FAILURE () << "cannot write " << config_path_ << ": " << error->message;
    return false;
  }
  return start_daemon ();
}

bool
TestBus::start_daemon ()
{
  std::string daemon = program_from_env ("DBUS_DAEMON", "dbus-daemon");
  g_autoptr (GError) error = nullptr;
  int out_fd = -1;
  if (!spawn_with_stdout ({ daemon, "--nofork", "--print-address=1", "--config-file=" + config_path_ },
                          &daemon_pid_, &out_fd))
    return false;
  bool have_address = read_line (out_fd, STARTUP_TIMEOUT_MS, &address_);
  close (out_fd);
  if (!have_address || address_.empty ()) {
    ADD_FAILURE () << "dbus-daemon printed no address";
    stop_daemon ();
    return false;
  }

  g_setenv ("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str (), TRUE);

  GDBusConnection *connection = g_dbus_connection_new_for_address_sync (
      address_.c_str (),
      static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    ADD_FAILURE () << "cannot connect to " << address_ << ": " << error->message;
    return false;
  }
  connection_.reset (connection);
  return true;
}

bool
TestBus::restart_daemon ()
{
  if (service_running () && !stop_service ())
    return false;
  connection_.reset ();
  stop_daemon ();
  /* The same socket path, as a system bus that comes back has. */
  unlink (socket_path_.c_str ());
  return start_daemon ();
}

bool
TestBus::start_service (const std::vector<std::string> &args)
{
  if (!connection_) {
    ADD_FAILURE () << "start_service before start";
    return false;
  }
  if (service_running ()) {
    ADD_FAILURE () << "the service is already running";
    return false;
  }
  std::string service = test_env::feature_flag_service_path ();
  if (service.empty ()) {
    ADD_FAILURE () << "no feature-flag service (set FEATURE_FLAG_SERVICE)";
    return false;
  }

  std::vector<std::string> argv = { service, "--address", address_, "--print-ready" };
  argv.insert (argv.end (), args.begin (), args.end ());
  int out_fd = -1;
  if (!spawn_with_stdout (argv, &service_pid_, &out_fd))
    return false;
  std::string line;
  bool have_line = read_line (out_fd, STARTUP_TIMEOUT_MS, &line);
  close (out_fd);
  if (!have_line || line != "READY") {
    ADD_FAILURE () << "the feature-flag service did not get ready";
    terminate (service_pid_);
    service_pid_ = 0;
    return false;
  }
  return true;
}

bool
TestBus::stop_service ()
{
  if (!service_running ())
    return true;
  return wait_for_name_vanished_after_kill ();
}

bool
TestBus::wait_for_name_vanished_after_kill ()
{
  /* The daemon drops the name when it notices the closed socket, which is
   * not ordered with anything else on the bus; its NameOwnerChanged is. */
  g_autoptr (GMainContext) context = g_main_context_new ();
  NameWatch watch;

  g_main_context_push_thread_default (context);
  guint subscription = g_dbus_connection_signal_subscribe (
      connection_.get (), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", FFS_BUS_NAME, G_DBUS_SIGNAL_FLAGS_NONE, name_owner_changed, &watch,
      nullptr);
  g_main_context_pop_thread_default (context);

  /* The match rule is in place once a later call on the same connection is answered. */
  g_autoptr (GError) error = nullptr;
  g_autoptr (GVariant) id = g_dbus_connection_call_sync (connection_.get (), "org.freedesktop.DBus",
                                                         "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                         "GetId", nullptr, G_VARIANT_TYPE ("(s)"),
                                                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (id == nullptr)
    ADD_FAILURE () << "GetId failed: " << error->message;

  int status = terminate (service_pid_);
  service_pid_ = 0;

  GSource *timeout = g_timeout_source_new_seconds (NAME_VANISH_TIMEOUT_S);
  g_source_set_callback (timeout, name_watch_timeout, &watch, nullptr);
  g_source_attach (timeout, context);
  while (!watch.vanished && !watch.timed_out)
    g_main_context_iteration (context, TRUE);
  g_source_destroy (timeout);
  g_source_unref (timeout);
  g_dbus_connection_signal_unsubscribe (connection_.get (), subscription);

  bool ok = true;
  if (!watch.vanished) {
    ADD_FAILURE () << "the bus still lists " << FFS_BUS_NAME << " after the service ended";
    ok = false;
  }
  if (!WIFEXITED (status) || WEXITSTATUS (status) != 0) {
    ADD_FAILURE () << "the feature-flag service did not exit cleanly (wait status " << status << ")";
    ok = false;
  }
  return ok;
}

void
TestBus::stop_daemon ()
{
  if (daemon_pid_ <= 0)
    return;
  /* The process's shared system-bus connection ends the process when its
   * bus goes away; the bus going away here is the test ending, not a fault. */
  if (!address_.empty () && g_strcmp0 (g_getenv ("DBUS_SYSTEM_BUS_ADDRESS"), address_.c_str ()) == 0) {
    g_autoptr (GDBusConnection) shared = g_bus_get_sync (G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (shared != nullptr)
      g_dbus_connection_set_exit_on_close (shared, FALSE);
  }
  terminate (daemon_pid_);
  daemon_pid_ = 0;
}

bool
TestBus::sync ()
{
  g_autoptr (GError) error = nullptr;
  if (!ffs_round_trip (connection_.get (), &error)) {
    ADD_FAILURE () << "no round trip on the bus: " << error->message;
    return false;
  }
  return true;
}

std::vector<std::string>
TestBus::names_in_this_process ()
{
  std::vector<std::string> names, ours;
  g_autoptr (GError) error = nullptr;
  if (!ffs_peer_names (connection_.get (), &names, &error)) {
    ADD_FAILURE () << "ListNames failed: " << error->message;
    return ours;
  }
  for (const std::string &name : names) {
    guint32 pid = 0;
    if (!ffs_peer_pid (connection_.get (), name.c_str (), &pid, &error)) {
      ADD_FAILURE () << "no process id of " << name << ": " << error->message;
      g_clear_error (&error);
      continue;
    }
    if (pid == static_cast<guint32> (getpid ()))
      ours.push_back (name);
  }
  return ours;
}

guint32
TestBus::get_call_count ()
{
  g_autoptr (GError) error = nullptr;
  guint32 count = 0;
  if (!ffs_get_call_count (connection_.get (), &count, &error)) {
    ADD_FAILURE () << "GetCallCount failed: " << error->message;
    return 0;
  }
  return count;
}
