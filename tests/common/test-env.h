/* Paths and process helpers shared by the tests. */
#pragma once

#include <string>

namespace test_env {
/* Path of the built plug-in module (env PLUGIN_RYN_MODULE, set by meson). */
std::string module_path ();
/* Path of the stand-in feature-flag service (env FEATURE_FLAG_SERVICE). */
std::string feature_flag_service_path ();
/* Path of the host simulator (env HOST_SIM). */
std::string host_sim_path ();
/* Source root (env PROJECT_SOURCE_ROOT). */
std::string source_root ();
/* Points this process's system bus at an address nobody listens on: the
 * plug-in's feature flag client then fails to connect. */
void use_no_system_bus ();
}  // namespace test_env
