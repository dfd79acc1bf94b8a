/* Where the built pieces are: meson passes their paths in the environment. */

#include "test-env.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace {
// An empty value counts as unset. The failure is recorded without ending the test, so the caller
// goes on with an empty path.
std::string
required (const char *name)
{
  const char *value = g_getenv (name);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE () << "environment variable " << name << " is not set; run the tests through `meson test`";
    return std::string ();
  }
  return value;
}
}  // namespace

namespace test_env {
std::string
module_path ()
{
  return required ("PLUGIN_RYN_MODULE");
}

std::string
feature_flag_service_path ()
{
  return required ("FEATURE_FLAG_SERVICE");
}

std::string
host_sim_path ()
{
  return required ("HOST_SIM");
}

std::string
source_root ()
{
  return required ("PROJECT_SOURCE_ROOT");
}

void
use_no_system_bus ()
{
  // TRUE replaces an address that is already set. Call it before the plug-in connects: a
  // connection already open does not look at the variable again.
  g_setenv ("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/plugin-ryn-test/bus", TRUE);
}
}  // namespace test_env
