/* The nearest of some names to a word that is none of them, for "did you
 * mean" hints after a typing slip. */
#pragma once

#include <string>
#include <vector>

/* The candidate closest to word by edits (a letter inserted, deleted,
 * replaced, or two neighbours swapped), if it is close enough to be a slip
 * (two edits, or one for each five letters of a longer word); else an
 * empty text. Of equally close candidates the first wins. */
std::string sim_nearest (const std::string &word, const std::vector<std::string> &candidates);
