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
 * set, the fallback for ryn_map_get_boolean) and is traced as failed.
 *
 * Each definition is the library's declaration and one call of forward
 * (an operation that returns a value) or forward_void (one that returns
 * nothing), named by the definition it stands for: the body is written
 * once for all of them, the operation each one is comes from call-ops.h,
 * and only the parameter lists, which are the library's header, and the
 * recorder's function are written per operation. */

/* The library's header is compiled as the library's interface: its
 * operations are this object's exports. */
#pragma GCC visibility push(default)
#include "ryn.h"
#pragma GCC visibility pop

#include <type_traits>

#include "ryn-trace.h"

namespace {

/* Whether an operation's parameters end in an error slot (call-ops.h:
 * FALLIBLE); its recorder function is then handed the slot's content on
 * entry too. */
template <typename... A>
constexpr bool kFallible = (std::is_same_v<A, GError **> || ...);

template <typename T>
void
pick_slot (GError ***, T)
{
}

void
pick_slot (GError ***slot, GError **error)
{
  *slot = error;
}

/* The error slot among the arguments, or NULL. */
template <typename... A>
GError **
error_slot (A... args)
{
  GError **slot = nullptr;
  (pick_slot (&slot, args), ...);
  return slot;
}

/* The operation each of the library's definitions is, as call-ops.h gives
 * it: a forwarder names only the definition it stands for. */
template <auto Fn>
constexpr CallOp kOpOf = CALL_N_OPS;
#define TRACE_OP_OF(ID, NAME, ...) template <> constexpr CallOp kOpOf<&NAME> = CALL_OP_##ID;
CALL_OPS (TRACE_OP_OF)
#undef TRACE_OP_OF

/* The library's definition of Self's operation, of Self's type. */
template <auto Self>
auto
begin (trace_call *call)
{
  static_assert (kOpOf<Self> != CALL_N_OPS, "an operation of call-ops.h");
  return reinterpret_cast<decltype (Self)> (trace_begin (call, kOpOf<Self>));
}

/* Self, an operation that returns a value, called with args: missing is
 * what it returns when the library lacks it. The recorder's function end
 * is handed the result and the arguments, and for a fallible operation
 * what the error slot held on entry (an error that was already there is
 * not the call's). */
template <auto Self, typename End, typename... A>
auto
forward (End end, std::invoke_result_t<decltype (Self), A...> missing, A... args)
{
  using R = decltype (missing);
  static_assert (std::is_same_v<decltype (Self), R (*) (A...)>, "the arguments as declared");
  trace_call call;
  auto fn = begin<Self> (&call);
  GError **error = error_slot (args...);
  const GError *before = error != nullptr ? *error : nullptr;
  R result = missing;
  if (fn != nullptr)
    result = fn (args...);
  else
    trace_missing (&call, error);
  if constexpr (kFallible<A...>)
    end (&call, result, args..., before);
  else
    end (&call, result, args...);
  return result;
}

/* Self, an operation that returns nothing (none of them is fallible). */
template <auto Self, typename End, typename... A>
void
forward_void (End end, A... args)
{
  static_assert (std::is_same_v<decltype (Self), void (*) (A...)>, "the arguments as declared");
  static_assert (!kFallible<A...>, "a fallible operation returns whether it failed");
  trace_call call;
  auto fn = begin<Self> (&call);
  if (fn != nullptr)
    fn (args...);
  else
    trace_missing (&call, nullptr);
  end (&call, args...);
}

}  // namespace

RynSystem *
ryn_system_new (GError **error)
{
  return forward<&ryn_system_new> (trace_system_new, nullptr, error);
}

RynMap *
ryn_system_get_caps (RynSystem *system, GError **error)
{
  return forward<&ryn_system_get_caps> (trace_system_get_caps, nullptr, system, error);
}

RynMap *
ryn_map_new (void)
{
  return forward<&ryn_map_new> (trace_map_new, nullptr);
}

gboolean
ryn_map_get_boolean (RynMap *map, const gchar *key, gboolean fallback)
{
  return forward<&ryn_map_get_boolean> (trace_map_get_boolean, fallback, map, key, fallback);
}

gboolean
ryn_map_contains (RynMap *map, const gchar *key)
{
  return forward<&ryn_map_contains> (trace_map_contains, FALSE, map, key);
}

void
ryn_map_set_uint32 (RynMap *map, const gchar *key, guint32 value)
{
  forward_void<&ryn_map_set_uint32> (trace_map_set_uint32, map, key, value);
}

void
ryn_map_set_boolean (RynMap *map, const gchar *key, gboolean value)
{
  forward_void<&ryn_map_set_boolean> (trace_map_set_boolean, map, key, value);
}

void
ryn_map_set_string (RynMap *map, const gchar *key, const gchar *value)
{
  forward_void<&ryn_map_set_string> (trace_map_set_string, map, key, value);
}

void
ryn_map_set_double (RynMap *map, const gchar *key, gdouble value)
{
  forward_void<&ryn_map_set_double> (trace_map_set_double, map, key, value);
}

RynChannel *
ryn_channel_get (guint channel_number, GError **error)
{
  return forward<&ryn_channel_get> (trace_channel_get, nullptr, channel_number, error);
}

guint32
ryn_channel_get_id (RynChannel *channel)
{
  return forward<&ryn_channel_get_id> (trace_channel_get_id, 0, channel);
}

gboolean
ryn_channel_set_settings (RynChannel *channel, RynMap *map, GError **error)
{
  return forward<&ryn_channel_set_settings> (trace_channel_set_settings, FALSE, channel, map,
                                             error);
}

gboolean
ryn_channel_set_stream_profile (RynChannel *channel, const gchar *profile_name,
                                guint32 stream_format, RynMap *map, GError **error)
{
  return forward<&ryn_channel_set_stream_profile> (trace_channel_set_stream_profile, FALSE,
                                                   channel, profile_name, stream_format, map,
                                                   error);
}

RynMode *
ryn_mode_new (GError **error)
{
  return forward<&ryn_mode_new> (trace_mode_new, nullptr, error);
}

gboolean
ryn_mode_apply (RynMode *mode, RynMap *map, GError **error)
{
  return forward<&ryn_mode_apply> (trace_mode_apply, FALSE, mode, map, error);
}

gboolean
ryn_stream_set_limit (RynMap *map, GError **error)
{
  return forward<&ryn_stream_set_limit> (trace_stream_set_limit, FALSE, map, error);
}

/* The list's description of each operation holds for its declaration
 * here: an error slot as the last parameter exactly for the fallible ones,
 * no result exactly for those that return nothing. */
namespace {

template <typename R, typename... A>
constexpr bool
declared_fallible (R (*) (A...))
{
  return kFallible<A...>;
}

template <typename R, typename... A>
constexpr bool
declared_void (R (*) (A...))
{
  return std::is_void_v<R>;
}

}  // namespace

#define CALL_RETURNS_VOID_OBJECT false
#define CALL_RETURNS_VOID_BOOLEAN false
#define CALL_RETURNS_VOID_UINT32 false
#define CALL_RETURNS_VOID_NOTHING true
#define TRACE_DECLARED(ID, NAME, VERSION, KIND, RETURNS, FALLIBLE, CHANNEL)                       \
  static_assert (declared_fallible (&NAME) == (FALLIBLE), #NAME ": FALLIBLE");                   \
  static_assert (declared_void (&NAME) == CALL_RETURNS_VOID_##RETURNS, #NAME ": RETURNS");
CALL_OPS (TRACE_DECLARED)
#undef TRACE_DECLARED
