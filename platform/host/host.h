/* Stand-in for the host video configuration service: its global and
 * per-channel configuration objects, and the plug-in loader. */
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

/* Errors of host_object_set_from_string and host_load_plugin. */
#define HOST_ERROR (host_error_quark ())
GQuark host_error_quark (void);

typedef enum {
  HOST_ERROR_UNKNOWN_PROPERTY, /* the object has no property of that name */
  HOST_ERROR_READ_ONLY,        /* the property cannot be set ("channels") */
  HOST_ERROR_INVALID_VALUE,    /* the text does not parse for the property's type */
  HOST_ERROR_LOAD,             /* the module cannot be loaded or lacks the entry point */
} HostErrorCode;

/* Global video configuration object. Properties:
 *   "max-viewers"            gint     (default 10)
 *   "channels"               GArray*  boxed G_TYPE_ARRAY of HostChannel*, read-only;
 *                                     g_object_get gives a reference (g_array_unref it)
 *   "signed-video-supported" gboolean (default TRUE)
 *   "bw-encoding"            gboolean (default FALSE)
 */
#define HOST_TYPE_VIDEO_CONF (host_video_conf_get_type ())
G_DECLARE_FINAL_TYPE (HostVideoConf, host_video_conf, HOST, VIDEO_CONF, GObject)

/* Per-channel configuration object: the three support properties
 * ("groupview-supported", "palette-supported", "mirror-supported", gboolean)
 * and the 30 forwarded channel properties with their host value types. */
#define HOST_TYPE_CHANNEL (host_channel_get_type ())
G_DECLARE_FINAL_TYPE (HostChannel, host_channel, HOST, CHANNEL, GObject)

/* A global object with n_channels channel objects of default values. The
 * global object owns the channel objects through its "channels" array. */
HostVideoConf *host_video_conf_new (guint n_channels);
guint host_video_conf_get_n_channels (HostVideoConf *conf);
/* Borrowed; index from 0 (channel number index + 1). */
HostChannel *host_video_conf_get_channel (HostVideoConf *conf, guint index);
/* Appends a channel object (takes a reference); NULL appends a null element,
 * which a well-behaved host never does (for tests of the plug-in's checks).
 * Appending and destroying channels notify "channels". */
void host_video_conf_append_channel (HostVideoConf *conf, HostChannel *channel);
/* Appends a channel object of any class (takes a reference), for tests of
 * hosts whose channel class declares other property types than HostChannel. */
void host_video_conf_append_object (HostVideoConf *conf, GObject *channel);
/* From now on "channels" reads as an array of these 32-bit numbers instead
 * of the channel objects (n may be 0): a host that declares the array with
 * another element type, which a well-behaved host never does (for tests of
 * the plug-in's checks). The channel objects stay where they are. */
void host_video_conf_set_channels_as_numbers (HostVideoConf *conf, const guint32 *values, guint n);
/* The host destroys a channel object: it is removed from "channels" and the
 * array's reference is dropped (the object is finalized unless someone else
 * holds a reference). Later channels move down by one. */
void host_video_conf_destroy_channel (HostVideoConf *conf, guint index);
/* Drops every channel object. */
void host_video_conf_destroy_all_channels (HostVideoConf *conf);

HostChannel *host_channel_new (void);

/* Channel objects alive right now (for ownership tests). */
guint host_channel_live_count (void);

/* Parses text into a GValue of the property's type and sets it, which makes
 * the object emit "notify::NAME". Booleans: true/false/1/0; integers in
 * decimal (or 0x hex), a leading '-' only for signed ones; doubles (also
 * "inf", "-inf"); arrays as "W,H" or "a,b,c" (blanks around elements are
 * ignored; empty text: an empty array); strings as is (NULL sets a null
 * string; for the other types NULL does not parse). On an unknown or
 * read-only property, or a text that does not parse for its type, returns
 * FALSE with error set and sets nothing. */
gboolean host_object_set_from_string (GObject *object, const gchar *property,
                                      const gchar *text, GError **error);
/* The property's current value as text in the same syntax (doubles in the
 * shortest form that reads back exactly). NULL for an unknown property, a
 * null string and a property without a text form ("channels"). */
gchar *host_object_get_as_string (GObject *object, const gchar *property);

/* Sets an array property from a list of values (n may be 0); values may be
 * NULL when n is 0. */
void host_object_set_uint_array (GObject *object, const gchar *property,
                                 const guint *values, guint n);

/* The loader: dlopen the module (RTLD_NOW | RTLD_LOCAL), dlsym
 * "video_service_plugin_init", call it once with the global object.
 * Returns FALSE with error set when loading or lookup fails; otherwise
 * TRUE with *result set to what the entry point returned. The module stays
 * loaded (the host never unloads plug-ins). */
gboolean host_load_plugin (const gchar *module_path, HostVideoConf *conf,
                           gboolean *result, GError **error);

G_END_DECLS
