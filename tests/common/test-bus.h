/* A private message bus for bus tests (FfsBus): its own dbus-daemon, the
 * stand-in feature-flag service as a separate process, and a connection of
 * the test's own. DBUS_SYSTEM_BUS_ADDRESS points at the private bus once start() has
 * run, so the plug-in's "system bus" is this one; start it before the
 * plug-in connects.
 *
 * Failures are reported with ADD_FAILURE and a false result, so a test
 * writes ASSERT_TRUE (bus.start ()). Every process started here is stopped
 * in the destructor, and dies with the test process if that crashes. */
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "ffs-bus.h"
#include "test-ptr.h"

class TestBus {
 public:
  TestBus ();
  ~TestBus ();
  TestBus (const TestBus &) = delete;
  TestBus &operator= (const TestBus &) = delete;

  /* Starts dbus-daemon (env DBUS_DAEMON, else from PATH) with a minimal
   * configuration in a temporary directory, sets DBUS_SYSTEM_BUS_ADDRESS
   * to it and opens the test's connection. */
  bool start ();

  /* Stops the service, if it runs, and the daemon, then starts a daemon
   * again on the same socket (the bus restarted) and opens a new
   * connection of the test's own. DBUS_SYSTEM_BUS_ADDRESS is updated. */
  bool restart_daemon ();

  /* Starts the feature-flag service (env FEATURE_FLAG_SERVICE) on this bus
   * with the given extra options ("--flag", "NAME=true", "--mode", ...) and
   * returns once it owns its name. */
  bool start_service (const std::vector<std::string> &args = {});
  /* Stops the service and returns once the bus has dropped its name; false
   * when it did not exit cleanly. */
  bool stop_service ();
  bool service_running () const { return bus_.service_running (); }

  const std::string &address () const { return bus_.address (); }
  /* The test's own connection: not the process's shared system-bus
   * connection, so it never stands in for the plug-in's. */
  GDBusConnection *connection () const { return connection_.get (); }

  /* Round trip from the test's connection to the service, when it runs,
   * and to every other connection on the bus, the plug-in's among them
   * (ffs_round_trip). Every signal that the service sent before answering a
   * call, or that the test's connection sent, has then been dispatched, and
   * the handlers it triggered in the default main context have run. */
  bool sync ();

  /* Unique names of the connections of this process on the bus, other
   * than the test's own (the plug-in's, and the host's shared one once
   * anything took it). */
  std::vector<std::string> names_in_this_process ();

  /* "Get" calls the service has received; ADD_FAILURE and 0 if it cannot
   * be asked. */
  guint32 get_call_count ();

 private:
  bool connect ();
  bool wait_for_name_vanished_after_kill ();
  void before_daemon_stops ();

  FfsBus bus_;
  GObjectPtr<GDBusConnection> connection_;
};
