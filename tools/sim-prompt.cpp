/* The prompt, on libedit's readline interface in its callback form: the
 * main loop watches standard input and hands each key to libedit, which
 * calls back with a whole line. */

#include "sim-prompt.h"

#include <editline/readline.h>
#include <glib-object.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "property_maps.h"
#include "sim-ops.h"
#include "sim-scenario.h"

namespace {

const gchar kPrompt[] = "host-sim> ";
const int kHistoryLength = 1000;

sim_prompt_line_fn line_callback = nullptr;
gpointer line_data = nullptr;
guint input_watch = 0;
gboolean stopping = FALSE;
gboolean line_done = FALSE;
std::string history_path;

/* The words the word being completed may become; filled for each completion. */
std::vector<std::string> candidates;
std::size_t next_index = 0;

const gchar *const kSteps[] = {"set",  "global", "flag", "destroy", "fail",
                               "wait", "quit",   "help", "expect",  "expect-not", "save"};

char *
next_candidate (const char *text, int state) noexcept
{
  if (state == 0)
    next_index = 0;
  const std::size_t length = strlen (text);
  while (next_index < candidates.size ()) {
    const std::string &candidate = candidates[next_index++];
    if (candidate.compare (0, length, text) == 0)
      return strdup (candidate.c_str ()); /* libedit frees it with free () */
  }
  return nullptr;
}

GParamSpec *
find_property (GType type, const gchar *name)
{
  g_autoptr (GTypeClass) klass = static_cast<GTypeClass *> (g_type_class_ref (type));
  return g_object_class_find_property (G_OBJECT_CLASS (klass), name);
}

/* The properties a step can set: the writable ones of the host's object. */
void
add_property_names (GType type)
{
  g_autoptr (GTypeClass) klass = static_cast<GTypeClass *> (g_type_class_ref (type));
  guint n = 0;
  g_autofree GParamSpec **pspecs = g_object_class_list_properties (G_OBJECT_CLASS (klass), &n);
  for (guint i = 0; i < n; i++)
    if ((pspecs[i]->flags & G_PARAM_WRITABLE) != 0)
      candidates.emplace_back (g_param_spec_get_name (pspecs[i]));
}

/* Values worth offering: true and false, and the texts that the row's
 * converter accepts. */
void
add_values (GType type, const gchar *name)
{
  GParamSpec *pspec = find_property (type, name);
  if (pspec != nullptr && pspec->value_type == G_TYPE_BOOLEAN) {
    candidates.emplace_back ("true");
    candidates.emplace_back ("false");
    return;
  }
  if (type != HOST_TYPE_CHANNEL)
    return;
  for (gint32 i = 0; i < n_prop_maps; i++) {
    if (g_strcmp0 (prop_maps[i].name, name) != 0)
      continue;
    const prop_word_list &list = prop_word_list_of (prop_maps[i].values.words);
    for (gsize w = 0; w < list.n_words; w++)
      candidates.emplace_back (list.words[w].text);
  }
}

void
add_operations (gboolean fallible_only)
{
  for (const std::string &name : sim_op_list (fallible_only))
    candidates.push_back (name);
}

/* Fills candidates: what the next word may be after the words of before. */
void
find_candidates (const gchar *before)
{
  candidates.clear ();
  g_auto (GStrv) words = g_strsplit_set (before, " \t", -1);
  std::vector<std::string> w;
  for (guint i = 0; words[i] != nullptr; i++)
    if (words[i][0] != '\0')
      w.emplace_back (words[i]);

  if (w.empty ()) {
    for (const gchar *step : kSteps)
      candidates.emplace_back (step);
  } else if (w[0] == "set" && w.size () == 2) {
    add_property_names (HOST_TYPE_CHANNEL);
  } else if (w[0] == "set" && w.size () == 3) {
    add_values (HOST_TYPE_CHANNEL, w[2].c_str ());
  } else if (w[0] == "global" && w.size () == 1) {
    add_property_names (HOST_TYPE_VIDEO_CONF);
  } else if (w[0] == "global" && w.size () == 2) {
    add_values (HOST_TYPE_VIDEO_CONF, w[1].c_str ());
  } else if (w[0] == "flag" && w.size () == 1) {
    candidates = {"true", "false", "absent"};
  } else if (w[0] == "fail" && w.size () == 1) {
    add_operations (TRUE);
  } else if ((w[0] == "expect" || w[0] == "expect-not") && w.size () == 1) {
    add_operations (FALSE);
  }
}

/* What the word at start may be, from the words before it. */
char **
complete (const char *text, int start, int) noexcept
{
  rl_attempted_completion_over = 1; /* never file names */
  g_autofree gchar *before = g_strndup (rl_line_buffer, (gsize) start);
  find_candidates (before);
  return rl_completion_matches (text, next_candidate);
}

void
line_typed (char *line) noexcept
{
  line_done = TRUE;
  gboolean accepted = TRUE;
  if (!line_callback (line, &accepted, line_data))
    stopping = TRUE;
  /* A line that was refused (a slip, an unknown step) is not worth
   * bringing back. */
  if (line != nullptr && accepted) {
    g_autofree gchar *stripped = g_strstrip (g_strdup (line));
    if (stripped[0] != '\0') {
      add_history (stripped);
      /* Written at once, so that a run ended by a signal keeps it too. */
      if (!history_path.empty ())
        write_history (history_path.c_str ());
    }
  }
  free (line);
}

gboolean
input_ready (gint fd, GIOCondition condition, gpointer) noexcept
{
  /* Readable with nothing to read: the terminal has gone. */
  int pending = 0;
  if ((condition & (G_IO_HUP | G_IO_ERR)) != 0
      && (ioctl (fd, FIONREAD, &pending) != 0 || pending == 0)) {
    input_watch = 0;
    stopping = TRUE;
    gboolean accepted = TRUE;
    line_callback (nullptr, &accepted, line_data);
    return G_SOURCE_REMOVE;
  }
  line_done = FALSE;
  rl_callback_read_char ();
  /* libedit leaves the terminal as it was before the line: installing
   * the handler again takes it back and shows the prompt afresh. */
  if (line_done && !stopping)
    rl_callback_handler_install (kPrompt, line_typed);
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::vector<std::string>
sim_prompt_candidates (const gchar *before)
{
  find_candidates (before);
  return candidates;
}

/* GLib's g_get_user_state_dir (2.72 and later), referenced weakly under a
 * name of our own, so that host-sim also runs with an older GLib. */
extern "C" const gchar *sim_glib_get_user_state_dir (void) __asm__ ("g_get_user_state_dir")
    __attribute__ ((weak));

namespace {

/* Where the prompt's history is kept: GLib's answer, or, before 2.72, what it
 * would say (XDG_STATE_HOME, else ~/.local/state). */
std::string
user_state_dir ()
{
  if (sim_glib_get_user_state_dir != nullptr)
    return sim_glib_get_user_state_dir ();
  const gchar *state_home = g_getenv ("XDG_STATE_HOME");
  if (state_home != nullptr && g_path_is_absolute (state_home))
    return state_home;
  g_autofree gchar *dir = g_build_filename (g_get_home_dir (), ".local", "state", nullptr);
  return dir;
}

}  // namespace

void
sim_prompt_start (sim_prompt_line_fn on_line, gpointer data)
{
  line_callback = on_line;
  line_data = data;
  stopping = FALSE;
  rl_readline_name = "host-sim";
  rl_attempted_completion_function = complete;
  stifle_history (kHistoryLength);

  g_autofree gchar *dir = g_build_filename (user_state_dir ().c_str (), "host-sim", nullptr);
  if (g_mkdir_with_parents (dir, 0700) == 0) {
    g_autofree gchar *path = g_build_filename (dir, "history", nullptr);
    history_path = path;
    read_history (path);
  }

  rl_callback_handler_install (kPrompt, line_typed);
  input_watch = g_unix_fd_add (STDIN_FILENO, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR),
                               input_ready, nullptr);
}

void
sim_prompt_stop (void)
{
  stopping = TRUE;
  if (input_watch != 0)
    g_source_remove (input_watch);
  input_watch = 0;
  rl_callback_handler_remove ();
  if (!history_path.empty ())
    history_truncate_file (history_path.c_str (), kHistoryLength);
  fputc ('\n', stdout);
  fflush (stdout);
}
