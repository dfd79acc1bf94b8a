/* host-sim --version: its own version and the one a module file carries. */
#pragma once

#include "sim-options.h"

/* Prints both versions; the exit status. */
int sim_version_print (const sim_options &options);
