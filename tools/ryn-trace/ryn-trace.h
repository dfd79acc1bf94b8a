/* Inside libryn-trace.so: what the forwarding definitions of the library's
 * operations (ryn-trace-ops.cpp, which sees only the library's header) ask
 * of the recorder (ryn-trace.cpp, which sees only our call records). The
 * library's objects pass as plain pointers. Every trace_* function runs
 * after the forwarded call has returned, keeps errno as it found it, and
 * takes no lock that it still holds when it returns. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* The library's definition of name@version, found after the tracer in the
 * process (RTLD_NEXT), else in the already loaded libryn.so.1; NULL if the
 * library has none. */
gpointer trace_resolve (const gchar *name, const gchar *version);
/* A fallible operation that the library lacks fails with this message. */
void trace_set_missing (GError **error, const gchar *name, const gchar *version);

/* "before" is what the error slot held on entry (NULL when empty): an
 * error that was already there is not the call's. */
void trace_system_new (gpointer system, GError **error, const GError *before);
void trace_system_get_caps (gpointer system, gpointer caps, GError **error,
                            const GError *before);
void trace_map_new (gpointer map);
void trace_map_get_boolean (gpointer map, const gchar *key, gboolean result);
void trace_map_contains (gpointer map, const gchar *key, gboolean result);
void trace_map_set_uint32 (gpointer map, const gchar *key, guint32 value);
void trace_map_set_boolean (gpointer map, const gchar *key, gboolean value);
void trace_map_set_string (gpointer map, const gchar *key, const gchar *value);
void trace_map_set_double (gpointer map, const gchar *key, gdouble value);
/* Whether the channel object is one the tracer knows (number and id). */
gboolean trace_channel_known (gpointer channel);
/* id: the channel's id as the library gave it, 0 if not asked. */
void trace_channel_get (guint number, gpointer channel, guint32 id, GError **error,
                        const GError *before);
void trace_channel_get_id (gpointer channel, guint32 id);
void trace_channel_set_settings (gpointer channel, gpointer map, gboolean result,
                                 GError **error, const GError *before);
void trace_channel_set_stream_profile (gpointer channel, const gchar *profile_name,
                                       guint32 stream_format, gpointer map, gboolean result,
                                       GError **error, const GError *before);
void trace_mode_new (gpointer mode, GError **error, const GError *before);
void trace_mode_apply (gpointer mode, gpointer map, gboolean result, GError **error,
                       const GError *before);
void trace_stream_set_limit (gpointer map, gboolean result, GError **error,
                             const GError *before);

G_END_DECLS
