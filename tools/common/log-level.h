/* The names our tools and tests print GLib's log levels under. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* "error", "critical", "warning", "message", "info" or "debug": the most
 * severe level among the flags (GLib adds its FATAL and RECURSION bits to
 * the level it hands a writer); "log" when no level bit is set. */
const gchar *log_level_name (GLogLevelFlags flags);

/* The most severe level among the flags, as a single level bit;
 * G_LOG_LEVEL_DEBUG when no level bit is set. */
GLogLevelFlags log_level_most_severe (GLogLevelFlags flags);

G_END_DECLS
