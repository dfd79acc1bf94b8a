/* host-sim's errors and exit statuses: one domain for the whole tool, and
 * the status each kind of error ends a run with. */
#pragma once

#include <glib.h>

/* Bad input ends the run with status 2, anything else with status 1. */
#define SIM_ERROR (sim_error_quark ())
GQuark sim_error_quark (void);
enum {
  SIM_ERROR_INPUT,    /* a bad option, scenario line, step, property or value */
  SIM_ERROR_RUNTIME,  /* the bus, the service or the module could not be run */
};

/* host-sim's exit statuses besides 0: the simulation could not run, bad
 * input, an expectation not met. */
const int sim_exit_runtime = 1;
const int sim_exit_bad_input = 2;
const int sim_exit_not_met = 3;

/* The exit status for an error: bad input for SIM_ERROR_INPUT, else the
 * simulation could not run. */
int sim_exit_status (const GError *error);
