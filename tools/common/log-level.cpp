/*
 * Both functions test GLib's level bits from error down to debug and stop at the first one set, so
 * other bits in the flags have no effect.
 */
#include "log-level.h"

const gchar *
log_level_name (GLogLevelFlags flags)
{
  if (flags & G_LOG_LEVEL_ERROR)
    return "error";
  if (flags & G_LOG_LEVEL_CRITICAL)
    return "critical";
  if (flags & G_LOG_LEVEL_WARNING)
    return "warning";
  if (flags & G_LOG_LEVEL_MESSAGE)
    return "message";
  if (flags & G_LOG_LEVEL_INFO)
    return "info";
  if (flags & G_LOG_LEVEL_DEBUG)
    return "debug";
  return "log";
}

GLogLevelFlags
log_level_most_severe (GLogLevelFlags flags)
{
  // The order decides the result: WARNING with DEBUG gives WARNING.
  static const GLogLevelFlags levels[] = {G_LOG_LEVEL_ERROR, G_LOG_LEVEL_CRITICAL, G_LOG_LEVEL_WARNING,
                                          G_LOG_LEVEL_MESSAGE, G_LOG_LEVEL_INFO, G_LOG_LEVEL_DEBUG};
  for (GLogLevelFlags level : levels)
    if (flags & level)
      return level;
  return G_LOG_LEVEL_DEBUG;
}
