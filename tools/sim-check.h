/* host-sim --check: scenario files run one after the other, each reported
 * with its result, and a summary. */
#pragma once

#include "sim-options.h"

/* Runs each of files; the exit status of the worst outcome. */
int sim_check_files (sim_options *options, int n_files, char **files);
