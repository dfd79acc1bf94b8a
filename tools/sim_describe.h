/* host-sim --describe: the plug-in's property table as it is compiled. */
#pragma once

#include <glib.h>

#include <string>

enum class sim_describe_format { text, markdown, json };

/* The table as aligned text, as a Markdown document (the one kept as
 * docs/property-map.md) or as JSON. Fails when a row names a converter or
 * support test that this tool does not know by name. */
gboolean sim_describe (sim_describe_format format, std::string *out, GError **error);
