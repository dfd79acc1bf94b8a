/* host-sim's error domain. */

#include "sim-error.h"

// Registers the error domain and picks exit statuses by it.
G_DEFINE_QUARK (host-sim-error-quark, sim_error)

int
sim_exit_status (const GError *error)
{
  // Null or another domain's error never matches, giving 1.
  return g_error_matches (error, SIM_ERROR, SIM_ERROR_INPUT) ? sim_exit_bad_input
                                                              : sim_exit_runtime;
}
