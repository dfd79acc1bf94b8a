/* host-sim --describe: the plug-in's property table as it is compiled. */
#pragma once

#include <glib.h>

#include "call-record.h"

#include <string>
#include <vector>

enum class sim_describe_format { text, markdown, json };

/* The table as aligned text, as a Markdown document (the one kept as
 * docs/property-map.md) or as JSON; with a name, that one property alone:
 * a channel property of the table, the global "max-viewers", or a host
 * property that decides forwarding (a support test's); or else the rows
 * that write the library key name, or a key that has name as one of its
 * words. Fails for a name that is none of these, naming the nearest
 * names. The text listing fits width characters a line; width 0 gives
 * the wide listing, every column in full. */
gboolean sim_describe (sim_describe_format format, const gchar *name, std::size_t width,
                       std::string *out, GError **error);
/* The width for a listing written to fd (-1: not a terminal): COLUMNS when
 * it is a positive number, else the terminal's, else 80. */
std::size_t sim_describe_width (int fd);

/* Every key that a map the plug-in fills can hold: the rows' keys, the
 * keys that converters write in place of theirs, the mode map's own
 * entries and the stream limit's, in table order, each once. */
const std::vector<std::string> &sim_describe_keys (void);
/* Empty for a key of sim_describe_keys; otherwise why a pattern naming it
 * could never match, with the nearest key. */
std::string sim_describe_unknown_key (const std::string &key);
/* Empty when a map that op applies can hold an entry key of the type
 * given (u, b, s or d, as the trace prints it; '\0' for any type);
 * otherwise why a pattern naming it could never match: the maps applied as
 * settings, as stream profiles, as a mode and as the stream limit each
 * receive only the keys of their own rows, each in one type. Any other
 * operation (the capabilities, a map being built) answers empty. */
std::string sim_describe_unmatchable_entry (CallOp op, const std::string &key, char type);
/* Empty unless key is written only from a fixed list of texts (SAR:
 * "auto" or "square") and text is none of them; then why a pattern with
 * that text could never match. */
std::string sim_describe_unmatchable_text (const std::string &key, const std::string &text);
