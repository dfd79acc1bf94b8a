/* host-sim --describe: the plug-in's property table as it is compiled. */
#pragma once

#include <glib.h>

#include <string>

/* The table as aligned text, or as a Markdown document (the one kept as
 * docs/property-map.md). Fails when a row names a converter or support test
 * that this tool does not know by name. */
gboolean sim_describe (gboolean markdown, std::string *out, GError **error);
