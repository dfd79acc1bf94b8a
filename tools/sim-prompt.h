/* host-sim's prompt: line editing, a history kept in the user's state
 * directory ($XDG_STATE_HOME/host-sim/history, by default
 * ~/.local/state/host-sim/history) and completion of steps, property
 * names, values and operation names, through libedit (BSD licence). The
 * prompt reads from the main loop, so the plug-in's bus signals are
 * delivered while it waits. */
#pragma once

#include <glib.h>

#include <string>
#include <vector>

/* Called with each line typed (without its line break), or NULL at the
 * end of input (Ctrl-D); returns FALSE when the prompt is to end. It sets
 * *accepted to FALSE for a line that was refused: only the lines accepted
 * go into the history. */
typedef gboolean (*sim_prompt_line_fn) (const gchar *line, gboolean *accepted, gpointer data);

/* Shows the prompt on the terminal and calls on_line from the main loop
 * for each line until sim_prompt_stop. */
void sim_prompt_start (sim_prompt_line_fn on_line, gpointer data);
/* Restores the terminal and writes the history file. */
void sim_prompt_stop (void);
/* What the next word of a step may be after the words of before (the
 * whole words typed so far): the words the prompt completes with. */
std::vector<std::string> sim_prompt_candidates (const gchar *before);
