/* Edit distance with swaps of neighbours (optimal string alignment). */

#include "sim-nearest.h"

#include <algorithm>

namespace {

std::size_t
edit_distance (const std::string &a, const std::string &b)
{
  const std::size_t n = a.size (), m = b.size ();
  /* Three rows: the one before the last is needed for a swap. */
  std::vector<std::size_t> before (m + 1), last (m + 1), row (m + 1);
  for (std::size_t j = 0; j <= m; j++)
    last[j] = j;
  for (std::size_t i = 1; i <= n; i++) {
    row[0] = i;
    for (std::size_t j = 1; j <= m; j++) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // The three ways to arrive here: a letter of a dropped, a letter of b added, or one of each
      // paired, free when equal.
      row[j] = std::min ({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min (row[j], before[j - 2] + 1);
    }
    // Turns the rows round without copying; what row then holds is stale and is overwritten by the
    // next pass.
    std::swap (before, last);
    std::swap (last, row);
  }
  return last[m];
}

}  // namespace

std::string
sim_nearest (const std::string &word, const std::vector<std::string> &candidates)
{
  // A word of 7 letters may be 2 edits away, one of 15 letters 3. Starting at limit + 1 lets the
  // one comparison below enforce the limit and keep the first of equals.
  const std::size_t limit = std::max<std::size_t> (2, word.size () / 5);
  std::string best;
  std::size_t best_distance = limit + 1;
  for (const std::string &candidate : candidates) {
    const std::size_t distance = edit_distance (word, candidate);
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}
