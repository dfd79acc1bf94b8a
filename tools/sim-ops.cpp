/* The library's operations by name. */

#include "sim-ops.h"

#include "ryn-control.h"
#include "sim-nearest.h"

std::vector<std::string>
sim_op_list (gboolean fallible_only)
{
  std::vector<std::string> names;
  for (int op = 0; op < CALL_N_OPS; op++)
    if (!fallible_only || ryn_control_op_is_fallible ((CallOp) op))
      names.emplace_back (ryn_control_op_name ((CallOp) op));
  return names;
}

std::string
sim_op_names (gboolean fallible_only, const gchar *separator)
{
  std::string out;
  for (const std::string &name : sim_op_list (fallible_only))
    out += separator + name;
  return out;
}

std::string
sim_op_hint (const gchar *name, gboolean fallible_only)
{
  const std::string nearest = sim_nearest (name, sim_op_list (fallible_only));
  return nearest.empty () ? "" : " (did you mean '" + nearest + "'?)";
}
