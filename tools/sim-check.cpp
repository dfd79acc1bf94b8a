/* host-sim --check. */

#include "sim-check.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "sim-output.h"
#include "sim-run.h"
#include "sim-scenario.h"

/* --check: each scenario file in a process of its own, since the module's
 * state (its bus connection, the cached flag) lasts as long as the process.
 * A forked child needs no exec, so this works under an emulator too. */
int
sim_check_files (sim_options *options, int n_files, char **files)
{
  if (n_files == 0) {
    sim_output_errorf ("--check takes one or more scenario files ('-' reads one from "
                     "standard input)");
    return sim_exit_bad_input;
  }
  int n_stdin = 0;
  for (int i = 0; i < n_files; i++)
    n_stdin += g_strcmp0 (files[i], sim_stdin_path) == 0 ? 1 : 0;
  if (n_stdin > 1) {
    sim_output_errorf ("--check: standard input ('-') can be read only once");
    return sim_exit_bad_input;
  }
  int worst = 0;
  sim_check_tally tally;
  for (int i = 0; i < n_files; i++) {
    fflush (stdout);
    fflush (stderr);
    pid_t child = fork ();
    if (child < 0) {
      sim_output_errorf ("cannot start a process: %s", g_strerror (errno));
      return sim_exit_runtime;
    }
    if (child == 0) {
      g_free (options->scenario);
      options->scenario = g_strdup (files[i]);
      int status = sim_run_simulation (*options);
      fflush (stdout);
      fflush (stderr);
      _exit (status);
    }
    int wstatus = 0;
    while (waitpid (child, &wstatus, 0) < 0 && errno == EINTR) {
    }
    int status = WIFEXITED (wstatus) ? WEXITSTATUS (wstatus) : sim_exit_runtime;
    if (!WIFEXITED (wstatus))
      sim_output_check_result (sim_scenario_name (files[i]), -(WIFSIGNALED (wstatus) ? WTERMSIG (wstatus) : 0), 0, 0);
    if (status == 0)
      tally.met++;
    else if (status == sim_exit_not_met)
      tally.not_met++;
    else if (status == sim_exit_bad_input)
      tally.bad_input++;
    else
      tally.not_run++;
    /* Bad input and a run that failed weigh more than an expectation not met. */
    if (status != 0 && (worst == 0 || worst == sim_exit_not_met))
      worst = status;
  }
  sim_output_check_summary (tally);
  return worst;
}
