/* The nearest of some names to a word that is none of them, for "did you
 * mean" hints after a typing slip. Plain GLib, no C++ runtime: the
 * preloaded tracer uses it as well as the tools. */
#pragma once

#include <glib.h>

/* The edits from a to b: a letter inserted, deleted, replaced, or two
 * neighbours swapped (optimal string alignment). */
gsize nearest_name_distance (const gchar *a, const gchar *b);

/* The candidates closest to word by edits, if close enough to be a slip
 * (two edits, or one for each five letters of a longer word), in the order
 * given; none when no candidate is that close. Returns how many were put
 * into found (borrowed pointers into candidates); found holds n_candidates. */
gsize nearest_names (const gchar *word, const gchar *const *candidates, gsize n_candidates,
                     const gchar **found);
