/* Writing host-sim's output to a file named by the user (--describe -o). */
#pragma once

#include <glib.h>

/* Writes text to path. A regular file, or a path where nothing is, is
 * replaced atomically: a temporary file beside it renamed over it. A
 * symbolic link stays the link it is: a link to a regular file has that
 * file replaced, one to a FIFO or a character device is written through.
 * A FIFO or a character device (/dev/null, /dev/full, a terminal) is
 * written in place, as a shell's redirection would. A path that leads to
 * host-sim's own standard output or error (/dev/stdout with stdout
 * redirected to a file) is written there, at the stream's position. A
 * replaced file keeps its permission bits; a new one gets 0666 less the
 * umask. A directory, a block
 * device, a socket and a link to nothing are refused (SIM_ERROR_INPUT);
 * a failed write is SIM_ERROR_RUNTIME. */
gboolean sim_output_file_write (const gchar *path, const gchar *text, gsize length,
                                GError **error);
