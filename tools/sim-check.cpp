/* host-sim --check. */

#include "sim-check.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim-output.h"
#include "sim-run.h"
#include "sim-scenario.h"

namespace {

/* What a directory's scenario files end in. */
const gchar kScenarioSuffix[] = ".scn";

/* The child checking a file, and the signal (SIGINT, SIGTERM) that asked
 * the check to end: the child gets it too and ends after its step under
 * way; no file after it is checked. Set from the handler only. */
volatile sig_atomic_t check_child = 0;
volatile sig_atomic_t check_signal = 0;

void
forward_signal (int signal_number)
{
  if (check_signal == 0)
    check_signal = signal_number;
  const pid_t child = (pid_t) check_child;
  if (child > 0)
    kill (child, signal_number);
}

/* How bad an outcome is, for the one status of the whole check: ended by a
 * signal, then a run that could not be done, then bad input, then an
 * expectation not met, then all met. */
int
severity (int status)
{
  if (status > 128)
    return 4;
  if (status == sim_exit_not_met)
    return 1;
  if (status == sim_exit_bad_input)
    return 2;
  return status == 0 ? 0 : 3;
}

/* The files to check: each file named, and of each directory named its
 * scenario files in order. */
gboolean
expand (int n_args, char **args, std::vector<std::string> *files)
{
  for (int i = 0; i < n_args; i++) {
    struct stat st;
    if (g_strcmp0 (args[i], sim_stdin_path) == 0 || stat (args[i], &st) != 0
        || !S_ISDIR (st.st_mode)) {
      files->emplace_back (args[i]);
      continue;
    }
    g_autoptr (GError) error = nullptr;
    g_autoptr (GDir) dir = g_dir_open (args[i], 0, &error);
    if (dir == nullptr) {
      sim_output_errorf ("--check: %s", error->message);
      return FALSE;
    }
    std::vector<std::string> names;
    for (const gchar *name = g_dir_read_name (dir); name != nullptr;
         name = g_dir_read_name (dir)) {
      if (g_str_has_suffix (name, kScenarioSuffix) && strlen (name) > strlen (kScenarioSuffix))
        names.emplace_back (name);
    }
    if (names.empty ()) {
      sim_output_errorf ("--check: the directory '%s' holds no scenario file (*%s)", args[i],
                         kScenarioSuffix);
      return FALSE;
    }
    std::sort (names.begin (), names.end ());
    for (const std::string &name : names) {
      g_autofree gchar *path = g_build_filename (args[i], name.c_str (), nullptr);
      files->emplace_back (path);
    }
  }
  return TRUE;
}

}  // namespace

int
sim_check_files (sim_options *options, int n_args, char **args)
{
  if (n_args == 0) {
    sim_output_errorf ("--check takes one or more scenario files or directories ('-' reads "
                       "one from standard input)");
    return sim_exit_bad_input;
  }
  std::vector<std::string> files;
  if (!expand (n_args, args, &files))
    return sim_exit_bad_input;
  int n_stdin = 0;
  for (const std::string &file : files)
    n_stdin += file == sim_stdin_path ? 1 : 0;
  if (n_stdin > 1) {
    sim_output_errorf ("--check: standard input ('-') can be read only once");
    return sim_exit_bad_input;
  }

  struct sigaction forward = {}, saved_int = {}, saved_term = {};
  forward.sa_handler = forward_signal;
  sigemptyset (&forward.sa_mask);
  sigaction (SIGINT, &forward, &saved_int);
  sigaction (SIGTERM, &forward, &saved_term);

  int worst = 0;
  sim_check_tally tally;
  for (const std::string &file : files) {
    if (check_signal != 0) {
      tally.not_run++;
      continue;
    }
    fflush (stdout);
    fflush (stderr);
    pid_t child = fork ();
    if (child < 0) {
      sim_output_errorf ("cannot start a process: %s", g_strerror (errno));
      worst = sim_exit_runtime;
      break;
    }
    if (child == 0) {
      sigaction (SIGINT, &saved_int, nullptr);
      sigaction (SIGTERM, &saved_term, nullptr);
      g_free (options->scenario);
      options->scenario = g_strdup (file.c_str ());
      int status = sim_run_simulation (*options);
      fflush (stdout);
      fflush (stderr);
      _exit (status);
    }
    check_child = child;
    /* A signal that came between the fork and the line above. */
    if (check_signal != 0)
      kill (child, check_signal);
    int wstatus = 0;
    while (waitpid (child, &wstatus, 0) < 0 && errno == EINTR) {
    }
    check_child = 0;
    int status = WIFEXITED (wstatus) ? WEXITSTATUS (wstatus) : sim_exit_runtime;
    if (!WIFEXITED (wstatus)) {
      const int signal_number = WIFSIGNALED (wstatus) ? WTERMSIG (wstatus) : 0;
      sim_output_check_result (sim_scenario_name (file.c_str ()), -signal_number, 0, 0);
      if (signal_number != 0)
        status = 128 + signal_number;
    }
    if (status == 0)
      tally.met++;
    else if (status == sim_exit_not_met)
      tally.not_met++;
    else if (status == sim_exit_bad_input)
      tally.bad_input++;
    else
      tally.not_run++;
    if (severity (status) > severity (worst))
      worst = status;
  }
  sigaction (SIGINT, &saved_int, nullptr);
  sigaction (SIGTERM, &saved_term, nullptr);
  sim_output_check_summary (tally);
  if (check_signal != 0 && worst <= 128)
    worst = 128 + check_signal;
  return worst;
}
