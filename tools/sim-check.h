/* host-sim --check: scenario files run one after the other, each reported
 * with its result, and a summary. */
#pragma once

#include "sim-options.h"

/* Runs each file of args, and of each directory in args its scenario files
 * (*.scn) in the order of their names, each in a process of its own; one
 * result line per file and one summary. Returns the worst outcome's
 * status: ended by a signal (128 + N; SIGINT and SIGTERM end the file
 * under way and check no other), 1 a run that could not be done, 2 bad
 * input, 3 an expectation not met, 0 all met. */
int sim_check_files (sim_options *options, int n_args, char **args);
