/* Inside libryn-trace.so: what the forwarding definitions of the library's
 * operations (ryn-trace-ops.cpp, which sees only the library's header) ask
 * of the recorder (ryn-trace.cpp, which sees only our call records). The
 * library's objects pass as plain pointers.
 *
 * Each operation calls trace_begin, then the library's definition it was
 * given (or, when the library has none, trace_missing), then its trace_*
 * function. trace_begin and the trace_* functions leave errno as the host
 * left it before the call, hold no lock when they return, and make no call
 * into the library. */
#pragma once

#include <glib.h>

#include "call-record.h"

struct trace_call {
  CallOp op;
  guint seq;
  int saved_errno;
  gint64 start_ns;   /* CLOCK_MONOTONIC */
  gboolean missing;  /* the library has no definition: the call never reached it */
};

/* The library's definition of op (NULL when it has none). The first call
 * sets the tracer up; that is also when it says which operations the
 * library lacks. */
gpointer trace_begin (trace_call *call, CallOp op);
/* The call cannot reach the library: a fallible one fails with the reason. */
void trace_missing (trace_call *call, GError **error);

/* What each call did, by operation: the call, then what the library
 * returned (for an operation that returns something), then the call's
 * arguments, and for a fallible operation "before", what the error slot
 * held on entry (NULL when empty): an error that was already there is not
 * the call's. */
void trace_system_new (trace_call *call, gpointer system, GError **error, const GError *before);
void trace_system_get_caps (trace_call *call, gpointer caps, gpointer system, GError **error,
                            const GError *before);
void trace_map_new (trace_call *call, gpointer map);
void trace_map_get_boolean (trace_call *call, gboolean result, gpointer map, const gchar *key,
                            gboolean fallback);
void trace_map_contains (trace_call *call, gboolean result, gpointer map, const gchar *key);
void trace_map_set_uint32 (trace_call *call, gpointer map, const gchar *key, guint32 value);
void trace_map_set_boolean (trace_call *call, gpointer map, const gchar *key, gboolean value);
void trace_map_set_string (trace_call *call, gpointer map, const gchar *key, const gchar *value);
void trace_map_set_double (trace_call *call, gpointer map, const gchar *key, gdouble value);
void trace_channel_get (trace_call *call, gpointer channel, guint number, GError **error,
                        const GError *before);
void trace_channel_get_id (trace_call *call, guint32 id, gpointer channel);
void trace_channel_set_settings (trace_call *call, gboolean result, gpointer channel,
                                 gpointer map, GError **error, const GError *before);
void trace_channel_set_stream_profile (trace_call *call, gboolean result, gpointer channel,
                                       const gchar *profile_name, guint32 stream_format,
                                       gpointer map, GError **error, const GError *before);
void trace_mode_new (trace_call *call, gpointer mode, GError **error, const GError *before);
void trace_mode_apply (trace_call *call, gboolean result, gpointer mode, gpointer map,
                       GError **error, const GError *before);
void trace_stream_set_limit (trace_call *call, gboolean result, gpointer map, GError **error,
                             const GError *before);
