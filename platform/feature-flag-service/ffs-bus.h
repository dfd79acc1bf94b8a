/* A private system bus for our tests and tools: a dbus-daemon of its own
 * with a minimal configuration in a temporary directory, and the stand-in
 * feature-flag service on it, each a separate process. Each announces on
 * its stdout, read through a pipe, that it is ready (the daemon its
 * address, the service "READY"), so nothing here waits by sleeping.
 *
 * Both are stopped the way the daemon expects: SIGTERM, then waiting for
 * the process. They also get SIGTERM when the process that started them
 * ends, crashed or killed. Under an emulator the programs given are
 * native ones: they are spawned as they are. */
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <string>
#include <vector>

class FfsBus {
 public:
  FfsBus () = default;
  /* stop () */
  ~FfsBus ();
  FfsBus (const FfsBus &) = delete;
  FfsBus &operator= (const FfsBus &) = delete;

  /* Makes the directory (dir_template as g_dir_make_tmp takes it), writes
   * the configuration, starts daemon (a path, or a name looked up in PATH)
   * and points DBUS_SYSTEM_BUS_ADDRESS at it. Call before any thread
   * exists: it sets an environment variable. */
  bool start (const std::string &daemon, const char *dir_template, GError **error);
  /* Stops the service, if it runs, and the daemon, and starts the daemon
   * again on the same socket, as a system bus that comes back has. */
  bool restart_daemon (GError **error);

  /* Starts service (a path) on the bus with the given extra options
   * ("--flag", "NAME=true", "--mode", ...) and returns once it owns its name. */
  bool start_service (const std::string &service, const std::vector<std::string> &args,
                      GError **error);
  bool service_running () const { return service_pid_ > 0; }
  /* Stops the service; returns its wait status (0 when it did not run). */
  int stop_service ();

  /* Stops the service and the daemon and removes the directory. */
  void stop ();

  const std::string &address () const { return address_; }

 private:
  bool start_daemon (GError **error);
  void stop_daemon ();

  std::string dir_;
  std::string config_path_;
  std::string socket_path_;
  std::string daemon_;
  std::string address_;
  pid_t daemon_pid_ = 0;
  int daemon_err_ = -1;
  pid_t service_pid_ = 0;
};
