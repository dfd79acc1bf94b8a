/* Client of the feature-flag service on the system bus: caches the flag
 * "pass_signed_video_default" and re-reads it when the service says it changed. */
#pragma once

#include <gio/gio.h>

/* Connects to the system bus, subscribes to "FeaturesSet" and reads the flag.
 * TRUE when all three succeeded. */
gboolean feature_flag_init (void);
/* Asks the service for the flag; TRUE when it answered. */
gboolean feature_flag_fetch (void);
/* The cached flag; FALSE until a fetch has read it. */
gboolean feature_flag_pass_signed_video (void);
