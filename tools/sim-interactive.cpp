/* host-sim's steps from a terminal. */

#include "sim-interactive.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim-output-file.h"
#include "sim-output.h"
#include "sim-prompt.h"

namespace {

/* How long a pipe on standard input may stay silent before host-sim says
 * that it waits for its end. */
const int kStdinNoteMs = 2000;

const gchar kSave[] = "save";

/* "save" and what follows it: not a step of a scenario, but the prompt's
 * own command. */
gboolean
is_save (const gchar *line)
{
  while (g_ascii_isspace (*line))
    line++;
  return g_str_has_prefix (line, kSave)
         && (line[strlen (kSave)] == '\0' || g_ascii_isspace (line[strlen (kSave)]));
}

/* save FILE: the session so far as a scenario file that --check replays. */
gboolean
save_session (sim_host *host, const gchar *line, GError **error)
{
  g_auto (GStrv) words = nullptr;
  gint n = 0;
  g_autoptr (GError) parse_error = nullptr;
  if (!g_shell_parse_argv (line, &n, &words, &parse_error) || n != 2) {
    g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT,
                 "prompt: 'save' takes one file name (save my-device.scn)");
    return FALSE;
  }
  const std::string text = sim_host_session_text (host);
  if (!sim_output_file_write (words[1], text.data (), text.size (), error))
    return FALSE;
  g_autofree gchar *message
    = g_strdup_printf ("the session is saved as %s; host-sim --check %s replays it", words[1],
                       words[1]);
  sim_output_host (message);
  return TRUE;
}

/* A line typed at the prompt: a step, run at once. */
gboolean
prompt_line (const gchar *line, gboolean *accepted, gpointer data) noexcept
{
  auto *host = static_cast<sim_host *> (data);
  if (line == nullptr) {
    host->quit = TRUE;
    g_main_loop_quit (host->prompt_loop);
    return FALSE;
  }
  sim_step step;
  gboolean is_empty = FALSE;
  g_autoptr (GError) error = nullptr;
  if (is_save (line)) {
    if (!save_session (host, line, &error)) {
      sim_output_errorf ("%s", error->message);
      *accepted = FALSE;
    }
  } else if (sim_scenario_parse_step (line, "prompt", &step, &is_empty, &error)) {
    if (step.kind == sim_step_kind::help) {
      fputs (sim_steps_syntax, stderr);
    } else if (!sim_scenario_check_step (&host->config, &step, &error)
               || !sim_host_run_step (host, step, &error)) {
      sim_output_errorf ("%s", error->message);
      *accepted = FALSE;
    }
  } else if (!is_empty) {
    sim_output_errorf ("%s", error->message);
    *accepted = FALSE;
  }
  if (host->quit)
    g_main_loop_quit (host->prompt_loop);
  return !host->quit;
}

}  // namespace

void
sim_interactive_run_prompt (sim_host *host)
{
  fputs ("Type a step (\"help\" lists them, Tab completes); \"quit\" or Ctrl-D ends.\n",
         stderr);
  sim_output_set_interactive (TRUE);
  g_autoptr (GMainLoop) loop = g_main_loop_new (nullptr, FALSE);
  host->prompt_loop = loop;
  sim_prompt_start (prompt_line, host);
  if (!host->quit)
    g_main_loop_run (loop);
  sim_prompt_stop ();
  host->prompt_loop = nullptr;
}

gboolean
sim_interactive_stdin_holds_text (void)
{
  struct stat st;
  if (isatty (STDIN_FILENO) || fstat (STDIN_FILENO, &st) != 0)
    return FALSE;
  if (S_ISREG (st.st_mode)) {
    const off_t offset = lseek (STDIN_FILENO, 0, SEEK_CUR);
    return st.st_size > (offset > 0 ? offset : 0);
  }
  if (!S_ISFIFO (st.st_mode) && !S_ISSOCK (st.st_mode))
    return FALSE;
  /* A pipe, a FIFO or a socket may bring its text late: read to its end,
   * saying so when the writer is slow to close it. */
  struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
  int n = 0;
  while ((n = poll (&ready, 1, kStdinNoteMs)) < 0 && errno == EINTR) {
  }
  if (n == 0)
    fputs ("host-sim: standard input is a pipe that has not ended: waiting for its end, to "
           "see whether it holds steps (give </dev/null to run without)\n",
           stderr);
  gchar buffer[4096];
  for (;;) {
    const ssize_t got = read (STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0)
      return TRUE;
    if (got == 0 || errno != EINTR)
      return FALSE;
  }
}
