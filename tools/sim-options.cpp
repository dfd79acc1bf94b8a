/* host-sim's command line. */

#include "sim-options.h"

std::string
sim_pick_path (const gchar *option, const gchar *env, const gchar *built)
{
  if (option != nullptr)
    return option;
  const gchar *value = g_getenv (env);
  if (value != nullptr && value[0] != '\0')
    return value;
  return built;
}
