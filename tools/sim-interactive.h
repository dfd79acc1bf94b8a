/* host-sim's steps from a terminal: the prompt after the start-up, and
 * the refusal of steps that are piped in where only a terminal is asked. */
#pragma once

#include <glib.h>

#include "sim-host.h"

/* Asks for steps at the prompt and runs each at once, until quit, Ctrl-D
 * or a signal. */
void sim_interactive_run_prompt (sim_host *host);
/* Whether standard input, not a terminal, holds text that nobody reads:
 * steps piped in, where only a terminal is asked for steps. A regular file
 * is looked at without reading; a pipe, a FIFO or a socket is read to its
 * end, however late its text comes. */
gboolean sim_interactive_stdin_holds_text (void);
