/* Stand-in for the device's video library: the public operations the
 * plug-in calls. Same names, arguments and symbol versions as on the device. */
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

typedef struct _RynSystem RynSystem;
typedef struct _RynMap RynMap;
typedef struct _RynChannel RynChannel;
typedef struct _RynMode RynMode;

GType ryn_system_get_type (void);
GType ryn_map_get_type (void);
GType ryn_channel_get_type (void);
GType ryn_mode_get_type (void);

#define RYN_ERROR (ryn_error_quark ())
GQuark ryn_error_quark (void);

typedef enum {
  RYN_ERROR_FAILED,
  RYN_ERROR_NO_CHANNEL,
  RYN_ERROR_INVALID,
} RynErrorCode;

RynSystem *ryn_system_new (GError **error);
RynMap *ryn_system_get_caps (RynSystem *system, GError **error);

RynMap *ryn_map_new (void);
gboolean ryn_map_get_boolean (RynMap *map, const gchar *key, gboolean fallback);
gboolean ryn_map_contains (RynMap *map, const gchar *key);
void ryn_map_set_uint32 (RynMap *map, const gchar *key, guint32 value);
void ryn_map_set_boolean (RynMap *map, const gchar *key, gboolean value);
void ryn_map_set_string (RynMap *map, const gchar *key, const gchar *value);
void ryn_map_set_double (RynMap *map, const gchar *key, gdouble value);

RynChannel *ryn_channel_get (guint channel_number, GError **error);
guint32 ryn_channel_get_id (RynChannel *channel);
gboolean ryn_channel_set_settings (RynChannel *channel, RynMap *map, GError **error);
gboolean ryn_channel_set_stream_profile (RynChannel *channel, const gchar *profile_name,
                                         guint32 stream_format, RynMap *map, GError **error);

RynMode *ryn_mode_new (GError **error);
gboolean ryn_mode_apply (RynMode *mode, RynMap *map, GError **error);

gboolean ryn_stream_set_limit (RynMap *map, GError **error);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (RynSystem, g_object_unref)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (RynMap, g_object_unref)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (RynChannel, g_object_unref)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (RynMode, g_object_unref)

G_END_DECLS
