/* The feature flag client's own steps, declared for the tests and the fuzz
 * targets that drive them one by one; the rest of the plug-in uses only
 * what feature_flag.h declares. */
#pragma once

#include "feature_flag.h"

/* The "FeaturesSet" handler the client subscribes with. */
void features_set_cb (GDBusConnection *connection, const gchar *sender_name,
                      const gchar *object_path, const gchar *interface_name,
                      const gchar *signal_name, GVariant *parameters,
                      gpointer user_data) noexcept;

/* Reads a "Get" reply: walks the first member's "{sb}" entries and stores
 * the last "pass_signed_video_default" in *pass (left as it was when the
 * reply does not name the flag). FALSE, and *pass untouched, when the reply
 * is not a tuple whose first member is an "a{sb}". The cache is
 * feature_flag_fetch's to write. */
gboolean feature_flag_read_reply (GVariant *reply, gboolean *pass);
