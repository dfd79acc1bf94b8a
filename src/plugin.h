/* The plug-in core: entry point, global stream limit, channel wiring,
 * change notifications and the calls that apply maps to the video library. */
#pragma once

#include <glib-object.h>

#include "ryn.h"

G_BEGIN_DECLS
/* The one exported symbol: called once by the host with its global object. */
__attribute__ ((visibility ("default"))) gboolean video_service_plugin_init (GObject *video_conf) noexcept;
G_END_DECLS

/* One per wired channel, in a counted box (g_atomic_rc_box): each of the
 * channel's channel_property_notify connections holds a reference. After
 * the owner's release name_index and video_channel are null. */
struct channel_context {
  guint32 channel_number;
  GHashTable *name_index;
  RynChannel *video_channel;
};

void configure_max_viewers (GObject *video_conf);
void max_viewers_property_notify (GObject *object, GParamSpec *pspec, gpointer user_data) noexcept;

void channel_property_notify (GObject *channel_obj, GParamSpec *pspec, gpointer user_data) noexcept;
void unsupported_property_notify (GObject *channel_obj, GParamSpec *pspec, gpointer user_data) noexcept;
void channel_context_free (gpointer data, GClosure *closure) noexcept;
void channel_context_unref (gpointer data, GClosure *closure) noexcept;

void apply_stream_profiles (RynChannel *channel, RynMap *map);
void apply_channel_settings (RynChannel *channel, RynMap *map);
void apply_mode (RynChannel *channel, RynMap *map);
