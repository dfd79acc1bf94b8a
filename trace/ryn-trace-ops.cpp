/* The video library's 16 operations as libryn-trace.so defines them: each
 * forwards to the library's own definition with the same arguments, hands
 * what happened to the recorder, and returns exactly what the library
 * returned, the error slot as the library left it. Nothing is held while
 * the library runs. The version script gives every definition the symbol
 * version that the plug-in imports.
 *
 * An operation the library lacks never reaches it: the plug-in, loaded
 * without the tracer, would have been refused by the dynamic linker. Such
 * a call returns what a failure returns (FALSE, no object, the error slot
 * set, the fallback for ryn_map_get_boolean) and is traced as failed. */

/* The library's header is compiled as the library's interface: its
 * operations are this object's exports. */
#pragma GCC visibility push(default)
#include "ryn.h"
#pragma GCC visibility pop

#include "ryn-trace.h"

namespace {

template <typename Fn>
Fn
begin (trace_call *call, CallOp op, Fn)
{
  return reinterpret_cast<Fn> (trace_begin (call, op));
}

const GError *
slot_before (GError **error)
{
  return error != nullptr ? *error : nullptr;
}

}  // namespace

RynSystem *
ryn_system_new (GError **error)
{
  trace_call call;
  auto fn = begin (&call, CALL_OP_SYSTEM_NEW, &ryn_system_new);
  const GError *before = slot_before (error);
  RynSystem *system = nullptr;
  if (fn != nullptr)
    system = fn (error);
  else
    trace_missing (&call, error);
  trace_system_new (&call, system, error, before);
  return system;
}

RynMap *
ryn_system_get_caps (RynSystem *system, GError **error)
{
  trace_call call;
  auto fn = begin (&call, CALL_OP_SYSTEM_GET_CAPS, &ryn_system_get_caps);
  const GError *before = slot_before (error);
  RynMap *caps = nullptr;
  if (fn != nullptr)
    caps = fn (system, error);
  else
    trace_missing (&call, error);
  trace_system_get_caps (&call, caps, error, before);
  return caps;
}

RynMap *
ryn_map_new (void)
{
  trace_call call;
  auto fn = begin (&call, CALL_OP_MAP_NEW, &ryn_map_new);
  RynMap *map = nullptr;
  if (fn != nullptr)
    map = fn ();
  else
    trace_missing (&call, nullptr);
  trace_map_new (&call, map);
  return map;
}

gboolean
ryn_map_get_boolean (RynMap *map, const gchar *key, gboolean fallback)
{
  trace_call call;
  auto fn = begin (&call, CALL_OP_MAP_GET_BOOLEAN, &ryn_map_get_boolean);
  gboolean result = fallback;
  if (fn != nullptr)
    result = fn (map, key, fallback);
  else
    trace_missing (&call, nullptr);
  trace_map_get_boolean (&call, map, key, result);
  return result;
}

gboolean
ryn_map_contains (RynMap *map, const gchar *key)
{
  trace_call call;
  auto fn = begin (&call, CALL_OP_MAP_CONTAINS, &ryn_map_contains);
  gboolean result = FALSE;
  if (fn != nullptr)
    result = fn (map, key);
  else
    trace_missing (&call, nullptr);
  trace_map_contains (&call, map, key, result);
  return result;
}

void
ryn_map_set_uint32 (RynMap *map, const gchar *key, guint32 value)
{
  trace_call call;
  auto fn = begin (&call, CALL_OP_MAP_SET_UINT32, &ryn_map_set_uint32);
  if (fn != nullptr)
    fn (map, key, value);
  else
    trace_missing (&call, nullptr);
  trace_map_set_uint32 (&call, map, key, value);
}

void
ryn_map_set_boolean (RynMap *map, const gchar *key, gboolean value)
{
  trace_call call;
  auto fn = begin (&call, CALL_OP_MAP_SET_BOOLEAN, &ryn_map_set_boolean);
  if (fn != nullptr)
    fn (map, key, value);
  else
    trace_missing (&call, nullptr);
  trace_map_set_boolean (&call, map, key, value);
}

void
ryn_map_set_string (RynMap *map, const gchar *key, const gchar *value)
{
  trace_call call;
  auto fn = begin (&call, CALL_OP_MAP_SET_STRING, &ryn_map_set_string);
  if (fn != nullptr)
    fn (map, key, value);
  else
    trace_missing (&call, nullptr);
  trace_map_set_string (&call, map, key, value);
}

void
ryn_map_set_double (RynMap *map, const gchar *key, gdouble value)
{
  trace_call call;
  auto fn = begin (&call, CALL_OP_MAP_SET_DOUBLE, &ryn_map_set_double);
  if (fn != nullptr)
    fn (map, key, value);
  else
    trace_missing (&call, nullptr);
  trace_map_set_double (&call, map, key, value);
}

RynChannel *
ryn_channel_get (guint channel_number, GError **error)
{
  trace_call call;
  auto fn = begin (&call, CALL_OP_CHANNEL_GET, &ryn_channel_get);
  const GError *before = slot_before (error);
  RynChannel *channel = nullptr;
  if (fn != nullptr)
    channel = fn (channel_number, error);
  else
    trace_missing (&call, error);
  trace_channel_get (&call, channel_number, channel, error, before);
  return channel;
}

guint32
ryn_channel_get_id (RynChannel *channel)
{
  trace_call call;
  auto fn = begin (&call, CALL_OP_CHANNEL_GET_ID, &ryn_channel_get_id);
  guint32 id = 0;
  if (fn != nullptr)
    id = fn (channel);
  else
    trace_missing (&call, nullptr);
  trace_channel_get_id (&call, channel, id);
  return id;
}

gboolean
ryn_channel_set_settings (RynChannel *channel, RynMap *map, GError **error)
{
  trace_call call;
  auto fn = begin (&call, CALL_OP_CHANNEL_SET_SETTINGS, &ryn_channel_set_settings);
  const GError *before = slot_before (error);
  gboolean result = FALSE;
  if (fn != nullptr)
    result = fn (channel, map, error);
  else
    trace_missing (&call, error);
  trace_channel_set_settings (&call, channel, map, result, error, before);
  return result;
}

gboolean
ryn_channel_set_stream_profile (RynChannel *channel, const gchar *profile_name,
                                guint32 stream_format, RynMap *map, GError **error)
{
  trace_call call;
  auto fn = begin (&call, CALL_OP_CHANNEL_SET_STREAM_PROFILE, &ryn_channel_set_stream_profile);
  const GError *before = slot_before (error);
  gboolean result = FALSE;
  if (fn != nullptr)
    result = fn (channel, profile_name, stream_format, map, error);
  else
    trace_missing (&call, error);
  trace_channel_set_stream_profile (&call, channel, profile_name, stream_format, map, result,
                                    error, before);
  return result;
}

RynMode *
ryn_mode_new (GError **error)
{
  trace_call call;
  auto fn = begin (&call, CALL_OP_MODE_NEW, &ryn_mode_new);
  const GError *before = slot_before (error);
  RynMode *mode = nullptr;
  if (fn != nullptr)
    mode = fn (error);
  else
    trace_missing (&call, error);
  trace_mode_new (&call, mode, error, before);
  return mode;
}

gboolean
ryn_mode_apply (RynMode *mode, RynMap *map, GError **error)
{
  trace_call call;
  auto fn = begin (&call, CALL_OP_MODE_APPLY, &ryn_mode_apply);
  const GError *before = slot_before (error);
  gboolean result = FALSE;
  if (fn != nullptr)
    result = fn (mode, map, error);
  else
    trace_missing (&call, error);
  trace_mode_apply (&call, map, result, error, before);
  return result;
}

gboolean
ryn_stream_set_limit (RynMap *map, GError **error)
{
  trace_call call;
  auto fn = begin (&call, CALL_OP_STREAM_SET_LIMIT, &ryn_stream_set_limit);
  const GError *before = slot_before (error);
  gboolean result = FALSE;
  if (fn != nullptr)
    result = fn (map, error);
  else
    trace_missing (&call, error);
  trace_stream_set_limit (&call, map, result, error, before);
  return result;
}
