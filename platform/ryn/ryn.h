/* Stand-in for the device's video library header: exactly what the device's
 * header is documented to declare, the four object types and the 16
 * operations, with the same names, arguments and symbol versions. Everything
 * else the stand-in exports is in ryn-control.h. */
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

typedef struct _RynSystem RynSystem;
typedef struct _RynMap RynMap;
typedef struct _RynChannel RynChannel;
typedef struct _RynMode RynMode;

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

G_END_DECLS
