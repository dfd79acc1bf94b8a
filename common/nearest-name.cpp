/* Edit distance with swaps of neighbours (optimal string alignment). */

#include "nearest-name.h"

#include <string.h>

gsize
nearest_name_distance (const gchar *a, const gchar *b)
{
  const gsize n = strlen (a), m = strlen (b);
  /* Three rows: the one before the last is needed for a swap. */
  gsize *rows = g_new0 (gsize, 3 * (m + 1));
  // before holds only zeros in the first round, but the i > 1 test below keeps it from being read
  // until it holds a real row.
  gsize *before = rows, *last = rows + (m + 1), *row = last + (m + 1);
  for (gsize j = 0; j <= m; j++)
    last[j] = j;
  for (gsize i = 1; i <= n; i++) {
    row[0] = i;
    for (gsize j = 1; j <= m; j++) {
      const gsize cost = a[i - 1] == b[j - 1] ? 0 : 1;
      gsize best = MIN (last[j] + 1, row[j - 1] + 1);
      best = MIN (best, last[j - 1] + cost);
      // For "ab" and "ba" this takes before[0] + 1 = 1, where two replacements would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        best = MIN (best, before[j - 2] + 1);
      row[j] = best;
    }
    // The rows rotate by pointer; the oldest is overwritten next. The finished row is therefore
    // last, also when a is empty and the answer is m.
    gsize *oldest = before;
    before = last;
    last = row;
    row = oldest;
  }
  const gsize distance = last[m];
  g_free (rows);
  return distance;
}

gsize
nearest_names (const gchar *word, const gchar *const *candidates, gsize n_candidates,
               const gchar **found)
{
  // Integer division: up to 14 letters allow 2 edits, 15 allow 3.
  const gsize limit = MAX (2, strlen (word) / 5);
  gsize best_distance = limit + 1, n_found = 0;
  for (gsize i = 0; i < n_candidates; i++) {
    const gsize distance = nearest_name_distance (word, candidates[i]);
    // A closer candidate discards the ties collected so far.
    if (distance < best_distance) {
      best_distance = distance;
      n_found = 0;
    }
    if (distance <= limit && distance == best_distance)
      found[n_found++] = candidates[i];
  }
  return n_found;
}
