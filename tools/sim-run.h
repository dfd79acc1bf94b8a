/* One simulation: the configuration from the defaults, the scenario file
 * and the options; the bus, the module's start-up, the steps and the end. */
#pragma once

#include <glib.h>

#include "sim-options.h"
#include "sim-scenario.h"

/* Configuration from the defaults, the scenario file and the options, in
 * this order: what comes later wins. */
gboolean sim_run_read_configuration (const sim_options &options, sim_config *config,
                                     GError **error);
/* One simulation, the whole life of this process's host; the exit status. */
int sim_run_simulation (const sim_options &options);
