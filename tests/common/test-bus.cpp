/*
 * Runs a private D-Bus daemon for a test, with the feature-flag service on it when asked, and
 * keeps one client connection for watching and querying both. The order is start, then
 * start_service, with stop_service or restart_daemon as needed; the destructor takes down whatever
 * still runs. That connection must outlive the service, because stopping it means waiting on the
 * connection for the bus to report the name gone. Failures are recorded as non-fatal GoogleTest
 * failures and signalled by a false, empty or zero result, so the caller decides whether to go on.
 */
#include "test-bus.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "ffs-client.h"
#include "test-env.h"

namespace {

constexpr guint kNameVanishTimeoutS = 30;

// A variable that is set but empty counts as unset, and a non-empty value is returned without
// checking that it exists. An empty result means that the search of PATH found nothing either.
std::string
program_from_env (const char *variable, const char *fallback_name)
{
  const char *value = g_getenv (variable);
  if (value != nullptr && *value != '\0')
    return value;
  g_autofree gchar *found = g_find_program_in_path (fallback_name);
  return found != nullptr ? found : "";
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
  // The "&s" formats lend pointers into parameters, so nothing is freed here. An empty new owner
  // means that the name was released, not handed to another connection.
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
  // The service goes first, while connection_ can still receive the signal that its name has
  // vanished.
  if (service_running ())
    stop_service ();
  connection_.reset ();
  before_daemon_stops ();
  bus_.stop ();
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
  if (!bus_.start (daemon, "test-bus-XXXXXX", &error)) {
    ADD_FAILURE () << error->message;
    return false;
  }
  return connect ();
}

bool
TestBus::connect ()
{
  g_autoptr (GError) error = nullptr;
  GDBusConnection *connection = g_dbus_connection_new_for_address_sync (
      address ().c_str (),
      static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    ADD_FAILURE () << "cannot connect to " << address () << ": " << error->message;
    return false;
  }
  connection_.reset (connection);
  return true;
}

bool
TestBus::restart_daemon ()
{
  // If the service does not stop properly, the daemon and the connection are left as they are.
  // After a successful restart this method does not start the service again; that is up to the
  // caller.
  if (service_running () && !stop_service ())
    return false;
  connection_.reset ();
  before_daemon_stops ();
  g_autoptr (GError) error = nullptr;
  if (!bus_.restart_daemon (&error)) {
    ADD_FAILURE () << error->message;
    return false;
  }
  return connect ();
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
  g_autoptr (GError) error = nullptr;
  if (!bus_.start_service (service, args, &error)) {
    ADD_FAILURE () << error->message;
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

  // GDBus delivers a signal in the context that was the thread default at subscription, so the
  // push need only surround the subscribe call. A context of its own keeps the loop below from
  // dispatching the test's other sources.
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

  // The subscription already exists, so a signal sent during this call waits in the context until
  // the loop runs.
  int status = bus_.stop_service ();

  GSource *timeout = g_timeout_source_new_seconds (kNameVanishTimeoutS);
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
  // This is the raw wait status: on Linux an exit code of 1 is printed as 256. It is checked even
  // after a timeout, so both failures can be reported.
  if (!WIFEXITED (status) || WEXITSTATUS (status) != 0) {
    ADD_FAILURE () << "the feature-flag service did not exit cleanly (wait status " << status << ")";
    ok = false;
  }
  return ok;
}

void
TestBus::before_daemon_stops ()
{
  /* The process's shared system-bus connection ends the process when its
   * bus goes away; the bus going away here is the test ending, not a fault. */
  const std::string &ours = address ();
  if (!ours.empty () && g_strcmp0 (g_getenv ("DBUS_SYSTEM_BUS_ADDRESS"), ours.c_str ()) == 0) {
    g_autoptr (GDBusConnection) shared = g_bus_get_sync (G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (shared != nullptr)
      g_dbus_connection_set_exit_on_close (shared, FALSE);
  }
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
      // The error must be null again before the next call can set it; the loop goes on with the
      // remaining names.
      g_clear_error (&error);
      continue;
    }
    if (pid == static_cast<guint32> (getpid ()))
      ours.push_back (name);
  }
  return ours;
}

// A result of 0 can also mean that the call failed, in which case a test failure is recorded.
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
