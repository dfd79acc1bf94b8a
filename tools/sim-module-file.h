/* host-sim: what the module file is, read before it is loaded. */
#pragma once

#include <glib.h>

/* Reads the ELF header of the module at path (its first bytes only, and
 * only of a regular file) and fails when the file cannot be loaded into
 * this process: not ELF, or built for another machine, class or byte
 * order. The message names what the file is built for and what this
 * host-sim runs on, and what to do instead: the module of this machine's
 * build, or the device. default_module is the module that host-sim loads
 * when none is named. Anything else it leaves to the loader. */
gboolean sim_module_file_check (const gchar *path, const gchar *default_module, GError **error);
