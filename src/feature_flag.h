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

/* The "FeaturesSet" handler (exposed for tests that feed it parameters directly). */
void features_set_cb (GDBusConnection *connection, const gchar *sender_name,
                      const gchar *object_path, const gchar *interface_name,
                      const gchar *signal_name, GVariant *parameters,
                      gpointer user_data) noexcept;

/* Reads a "Get" reply into the cache (exposed for tests and the fuzz
 * targets): walks the first member's "{sb}" entries; the last
 * "pass_signed_video_default" wins. FALSE, and the cache untouched, when the
 * reply is not a tuple whose first member is an "a{sb}". */
gboolean feature_flag_read_reply (GVariant *reply);
