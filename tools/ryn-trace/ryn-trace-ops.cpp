/* The video library's 16 operations as libryn-trace.so defines them: each
 * forwards to the library's own definition with the same arguments, hands
 * what happened to the recorder, and returns exactly what the library
 * returned, the error slot as the library left it. Nothing is held while
 * the library runs. The version script gives every definition the symbol
 * version that the plug-in imports. */

/* The library's header is compiled as the library's interface: its
 * operations are this object's exports. */
#pragma GCC visibility push(default)
#include "ryn.h"
#pragma GCC visibility pop

#include <atomic>

#include "ryn-trace.h"

namespace {

// A symbol version that lookups must match exactly. It also ends up in the error text, as
// name@version, when a lookup finds nothing.
const char kBase[] = "RYN_1.876";
// Used by ryn_stream_set_limit alone. Each operation is resolved separately at its own first call,
// so a library lacking this version fails that one call and leaves the others working.
const char kLimit[] = "RYN_6.6";

/* The library's definition, looked up at the first call and kept. Two
 * threads may both look it up; they find the same one. */
template <typename Fn>
Fn
real (std::atomic<Fn> &slot, const char *name, const char *version)
{
  Fn fn = slot.load (std::memory_order_acquire);
  // A failed lookup leaves the slot null, so it is not remembered as a failure: the next call of
  // the operation looks again.
  if (fn == nullptr) {
    // The resolver starts with RTLD_NEXT, which skips this object. A plain lookup by name could
    // return the wrapper itself and recurse without end.
    fn = reinterpret_cast<Fn> (trace_resolve (name, version));
    slot.store (fn, std::memory_order_release);
  }
  return fn;
}

// Each use expands to its own lambda and so to its own static slot, typed from the operation's
// declaration in the header. The name is spelled once, so type and looked-up symbol cannot drift
// apart. Two uses for the same operation, as with ryn_channel_get_id, keep two slots and resolve
// twice.
#define REAL(op, version)                                                              \
  ([] {                                                                                \
    static std::atomic<decltype (&op)> slot{nullptr};                                  \
    return real (slot, #op, version);                                                  \
  }())

// The error pointer in the slot before the library runs. The recorder only compares it with the
// pointer found afterwards and never reads through it: the same pointer means that this call
// stored no new error.
const GError *
slot_before (GError **error)
{
  return error != NULL ? *error : NULL;
}

}  // namespace

RynSystem *
ryn_system_new (GError **error)
{
  auto fn = REAL (ryn_system_new, kBase);
  const GError *before = slot_before (error);
  RynSystem *system = NULL;
  // Without a library definition the caller gets the ordinary failure of a GError call: NULL and
  // an error in the slot, or NULL alone if it passed no slot.
  if (fn != nullptr)
    system = fn (error);
  else
    trace_set_missing (error, "ryn_system_new", kBase);
  trace_system_new (system, error, before);
  return system;
}

RynMap *
ryn_system_get_caps (RynSystem *system, GError **error)
{
  auto fn = REAL (ryn_system_get_caps, kBase);
  const GError *before = slot_before (error);
  RynMap *caps = NULL;
  if (fn != nullptr)
    caps = fn (system, error);
  else
    trace_set_missing (error, "ryn_system_get_caps", kBase);
  trace_system_get_caps (system, caps, error, before);
  return caps;
}

RynMap *
ryn_map_new (void)
{
  auto fn = REAL (ryn_map_new, kBase);
  RynMap *map = fn != nullptr ? fn () : NULL;
  // Reported as newly created, so the recorder starts an empty entry list that counts as complete.
  // A map first met in any other call is marked partial.
  trace_map_new (map);
  return map;
}

gboolean
ryn_map_get_boolean (RynMap *map, const gchar *key, gboolean fallback)
{
  auto fn = REAL (ryn_map_get_boolean, kBase);
  // With no error slot to report through, a failed lookup answers as if the key were absent, with
  // the caller's fallback. The trace shows the result, not the fallback asked for.
  gboolean result = fn != nullptr ? fn (map, key, fallback) : fallback;
  trace_map_get_boolean (map, key, result);
  return result;
}

gboolean
ryn_map_contains (RynMap *map, const gchar *key)
{
  auto fn = REAL (ryn_map_contains, kBase);
  gboolean result = fn != nullptr ? fn (map, key) : FALSE;
  trace_map_contains (map, key, result);
  return result;
}

void
ryn_map_set_uint32 (RynMap *map, const gchar *key, guint32 value)
{
  auto fn = REAL (ryn_map_set_uint32, kBase);
  if (fn != nullptr)
    fn (map, key, value);
  trace_map_set_uint32 (map, key, value);
}

void
ryn_map_set_boolean (RynMap *map, const gchar *key, gboolean value)
{
  auto fn = REAL (ryn_map_set_boolean, kBase);
  if (fn != nullptr)
    fn (map, key, value);
  trace_map_set_boolean (map, key, value);
}

void
ryn_map_set_string (RynMap *map, const gchar *key, const gchar *value)
{
  auto fn = REAL (ryn_map_set_string, kBase);
  if (fn != nullptr)
    fn (map, key, value);
  // The recorder copies key and value, so the caller's strings need to last only until this
  // returns. A NULL key or value is still forwarded, but adds no entry to the recorded map.
  trace_map_set_string (map, key, value);
}

void
ryn_map_set_double (RynMap *map, const gchar *key, gdouble value)
{
  auto fn = REAL (ryn_map_set_double, kBase);
  if (fn != nullptr)
    fn (map, key, value);
  trace_map_set_double (map, key, value);
}

RynChannel *
ryn_channel_get (guint channel_number, GError **error)
{
  auto fn = REAL (ryn_channel_get, kBase);
  const GError *before = slot_before (error);
  RynChannel *channel = NULL;
  if (fn != nullptr)
    channel = fn (channel_number, error);
  else
    trace_set_missing (error, "ryn_channel_get", kBase);
  /* The applying calls show the channel with its id: ask the library once
   * for each channel object, a call that changes nothing. */
  guint32 id = 0;
  // Known means that both number and id are recorded. The first successful ryn_channel_get (3)
  // asks for the id; a later one for the same object skips this and passes id 0, which leaves the
  // recorded id alone. The question goes straight to the library's definition, so it adds no call
  // to the trace.
  if (channel != NULL && !trace_channel_known (channel)) {
    auto get_id = REAL (ryn_channel_get_id, kBase);
    if (get_id != nullptr)
      id = get_id (channel);
  }
  trace_channel_get (channel_number, channel, id, error, before);
  return channel;
}

guint32
ryn_channel_get_id (RynChannel *channel)
{
  auto fn = REAL (ryn_channel_get_id, kBase);
  guint32 id = fn != nullptr ? fn (channel) : 0;
  trace_channel_get_id (channel, id);
  return id;
}

gboolean
ryn_channel_set_settings (RynChannel *channel, RynMap *map, GError **error)
{
  auto fn = REAL (ryn_channel_set_settings, kBase);
  const GError *before = slot_before (error);
  gboolean result = FALSE;
  if (fn != nullptr)
    result = fn (channel, map, error);
  else
    trace_set_missing (error, "ryn_channel_set_settings", kBase);
  // Runs after the library has returned, so the outcome is known. The entries shown come from the
  // recorder's own table, as built by the traced set calls, not from the library's map.
  trace_channel_set_settings (channel, map, result, error, before);
  return result;
}

gboolean
ryn_channel_set_stream_profile (RynChannel *channel, const gchar *profile_name,
                                guint32 stream_format, RynMap *map, GError **error)
{
  auto fn = REAL (ryn_channel_set_stream_profile, kBase);
  const GError *before = slot_before (error);
  gboolean result = FALSE;
  if (fn != nullptr)
    result = fn (channel, profile_name, stream_format, map, error);
  else
    trace_set_missing (error, "ryn_channel_set_stream_profile", kBase);
  trace_channel_set_stream_profile (channel, profile_name, stream_format, map, result, error,
                                    before);
  return result;
}

RynMode *
ryn_mode_new (GError **error)
{
  auto fn = REAL (ryn_mode_new, kBase);
  const GError *before = slot_before (error);
  RynMode *mode = NULL;
  if (fn != nullptr)
    mode = fn (error);
  else
    trace_set_missing (error, "ryn_mode_new", kBase);
  trace_mode_new (mode, error, before);
  return mode;
}

gboolean
ryn_mode_apply (RynMode *mode, RynMap *map, GError **error)
{
  auto fn = REAL (ryn_mode_apply, kBase);
  const GError *before = slot_before (error);
  gboolean result = FALSE;
  if (fn != nullptr)
    result = fn (mode, map, error);
  else
    trace_set_missing (error, "ryn_mode_apply", kBase);
  trace_mode_apply (mode, map, result, error, before);
  return result;
}

gboolean
ryn_stream_set_limit (RynMap *map, GError **error)
{
  auto fn = REAL (ryn_stream_set_limit, kLimit);
  const GError *before = slot_before (error);
  gboolean result = FALSE;
  if (fn != nullptr)
    result = fn (map, error);
  else
    trace_set_missing (error, "ryn_stream_set_limit", kLimit);
  trace_stream_set_limit (map, result, error, before);
  return result;
}
