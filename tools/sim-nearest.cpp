/* The tools' form of the nearest-name helper in common/. */

#include "sim-nearest.h"

#include "nearest-name.h"

std::string
sim_nearest (const std::string &word, const std::vector<std::string> &candidates)
{
  std::vector<const gchar *> names, found (candidates.size ());
  for (const std::string &candidate : candidates)
    names.push_back (candidate.c_str ());
  if (nearest_names (word.c_str (), names.data (), names.size (), found.data ()) == 0)
    return std::string ();
  return found[0];
}
