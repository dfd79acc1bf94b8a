/* The stand-in video library's objects and its 16 operations. Each operation
 * behaves as the device's library does towards its caller, and journals the
 * call (see ryn-control.cpp). */
#include "ryn-private.h"

#include <atomic>

G_DEFINE_QUARK (ryn-error-quark, ryn_error)

struct _RynSystem {
  GObject parent_instance;
};

struct _RynMap {
  GObject parent_instance;
  guint64 id;
  GArray *entries; /* CallEntry, in insertion order */
};

struct _RynChannel {
  GObject parent_instance;
  guint number;
  guint32 id;
};

struct _RynMode {
  GObject parent_instance;
};

typedef struct {
  GObjectClass parent_class;
} RynSystemClass;
typedef struct {
  GObjectClass parent_class;
} RynMapClass;
typedef struct {
  GObjectClass parent_class;
} RynChannelClass;
typedef struct {
  GObjectClass parent_class;
} RynModeClass;

namespace {

/* The types are final where the loaded GLib knows final types (2.70 and
 * later); an older GLib refuses the flag, so it is asked for at run time. */
GTypeFlags
ryn_type_flags (void)
{
#if GLIB_CHECK_VERSION(2, 70, 0)
  if (glib_check_version (2, 70, 0) == nullptr)
    return G_TYPE_FLAG_FINAL;
#endif
  return static_cast<GTypeFlags> (0);
}

/* Map identities are never reused, not even across ryn_control_reset, so a
 * journal record names one map for the life of the process. */
std::atomic<guint64> next_map_id{1};

}  // namespace

#define RYN_DEFINE_TYPE(TN, t_n, T_P) G_DEFINE_TYPE_EXTENDED (TN, t_n, T_P, ryn_type_flags (), {})

RYN_DEFINE_TYPE (RynSystem, ryn_system, G_TYPE_OBJECT)
RYN_DEFINE_TYPE (RynMap, ryn_map, G_TYPE_OBJECT)
RYN_DEFINE_TYPE (RynChannel, ryn_channel, G_TYPE_OBJECT)
RYN_DEFINE_TYPE (RynMode, ryn_mode, G_TYPE_OBJECT)

static void
ryn_system_finalize (GObject *object)
{
  ryn_live_dec (CONTROL_OBJECT_SYSTEM);
  G_OBJECT_CLASS (ryn_system_parent_class)->finalize (object);
}

static void
ryn_system_class_init (RynSystemClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = ryn_system_finalize;
}

static void
ryn_system_init (RynSystem *)
{
  ryn_live_inc (CONTROL_OBJECT_SYSTEM);
}

static void
ryn_map_finalize (GObject *object)
{
  RynMap *map = reinterpret_cast<RynMap *> (object);
  g_clear_pointer (&map->entries, g_array_unref);
  ryn_live_dec (CONTROL_OBJECT_MAP);
  G_OBJECT_CLASS (ryn_map_parent_class)->finalize (object);
}

static void
ryn_map_class_init (RynMapClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = ryn_map_finalize;
}

static void
ryn_map_init (RynMap *map)
{
  map->id = next_map_id.fetch_add (1);
  map->entries = call_record_entries_new ();
  ryn_live_inc (CONTROL_OBJECT_MAP);
}

static void
ryn_channel_finalize (GObject *object)
{
  ryn_live_dec (CONTROL_OBJECT_CHANNEL);
  G_OBJECT_CLASS (ryn_channel_parent_class)->finalize (object);
}

static void
ryn_channel_class_init (RynChannelClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = ryn_channel_finalize;
}

static void
ryn_channel_init (RynChannel *)
{
  ryn_live_inc (CONTROL_OBJECT_CHANNEL);
}

static void
ryn_mode_finalize (GObject *object)
{
  ryn_live_dec (CONTROL_OBJECT_MODE);
  G_OBJECT_CLASS (ryn_mode_parent_class)->finalize (object);
}

static void
ryn_mode_class_init (RynModeClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = ryn_mode_finalize;
}

static void
ryn_mode_init (RynMode *)
{
  ryn_live_inc (CONTROL_OBJECT_MODE);
}

/* ---- map internals ---- */

namespace {

CallEntry *
map_find (RynMap *map, const gchar *key)
{
  return call_record_entries_find (map->entries, key);
}

/* The entry under key, emptied of its old value, or a new one at the end. */
CallEntry *
map_slot (RynMap *map, const gchar *key)
{
  return call_record_entries_slot (map->entries, key);
}

void
map_put_boolean (RynMap *map, const gchar *key, gboolean value)
{
  CallEntry *entry = map_slot (map, key);
  entry->type = CALL_VALUE_BOOLEAN;
  entry->b = value ? TRUE : FALSE;
}

/* The map's identity and its entries as they are now, into the call's
 * record. */
void
journal_map (JournalCall &call, RynMap *map)
{
  if (map != nullptr)
    call.set_map (map->id, reinterpret_cast<const CallEntry *> (map->entries->data), map->entries->len);
}

}  // namespace

guint64
ryn_control_map_id (RynMap *map)
{
  g_return_val_if_fail (RYN_IS_MAP (map), 0);
  return map->id;
}

guint
ryn_control_map_size (RynMap *map)
{
  g_return_val_if_fail (RYN_IS_MAP (map), 0);
  return map->entries->len;
}

const CallEntry *
ryn_control_map_lookup (RynMap *map, const gchar *key)
{
  g_return_val_if_fail (RYN_IS_MAP (map), nullptr);
  g_return_val_if_fail (key != nullptr, nullptr);
  return map_find (map, key);
}

const CallEntry *
ryn_control_map_entry (RynMap *map, guint index)
{
  g_return_val_if_fail (RYN_IS_MAP (map), nullptr);
  if (index >= map->entries->len)
    return nullptr;
  return &g_array_index (map->entries, CallEntry, index);
}

/* ---- the operations ---- */

RynSystem *
ryn_system_new (GError **error)
{
  g_return_val_if_fail (error == nullptr || *error == nullptr, nullptr);
  JournalCall call (CALL_OP_SYSTEM_NEW);
  if (call.fail_if_injected (error))
    return nullptr;
  return static_cast<RynSystem *> (g_object_new (ryn_system_get_type (), nullptr));
}

RynMap *
ryn_system_get_caps (RynSystem *system, GError **error)
{
  g_return_val_if_fail (RYN_IS_SYSTEM (system), nullptr);
  g_return_val_if_fail (error == nullptr || *error == nullptr, nullptr);
  JournalCall call (CALL_OP_SYSTEM_GET_CAPS);
  if (call.fail_if_injected (error))
    return nullptr;
  RynMap *caps = static_cast<RynMap *> (g_object_new (ryn_map_get_type (), nullptr));
  switch (ryn_state_channel_cap ()) {
  case CONTROL_CAP_TRUE:
    map_put_boolean (caps, "channel", TRUE);
    break;
  case CONTROL_CAP_FALSE:
    map_put_boolean (caps, "channel", FALSE);
    break;
  case CONTROL_CAP_ABSENT:
    break;
  }
  journal_map (call, caps);
  return caps;
}

RynMap *
ryn_map_new (void)
{
  JournalCall call (CALL_OP_MAP_NEW);
  RynMap *map = static_cast<RynMap *> (g_object_new (ryn_map_get_type (), nullptr));
  journal_map (call, map);
  return map;
}

gboolean
ryn_map_get_boolean (RynMap *map, const gchar *key, gboolean fallback)
{
  g_return_val_if_fail (RYN_IS_MAP (map), fallback);
  g_return_val_if_fail (key != nullptr, fallback);
  JournalCall call (CALL_OP_MAP_GET_BOOLEAN);
  const CallEntry *entry = map_find (map, key);
  gboolean result = (entry != nullptr && entry->type == CALL_VALUE_BOOLEAN) ? entry->b : fallback;
  journal_map (call, map);
  call.set_key (key);
  call.set_result (result);
  return result;
}

gboolean
ryn_map_contains (RynMap *map, const gchar *key)
{
  g_return_val_if_fail (RYN_IS_MAP (map), FALSE);
  g_return_val_if_fail (key != nullptr, FALSE);
  JournalCall call (CALL_OP_MAP_CONTAINS);
  gboolean result = map_find (map, key) != nullptr;
  journal_map (call, map);
  call.set_key (key);
  call.set_result (result);
  return result;
}

void
ryn_map_set_uint32 (RynMap *map, const gchar *key, guint32 value)
{
  g_return_if_fail (RYN_IS_MAP (map));
  g_return_if_fail (key != nullptr);
  JournalCall call (CALL_OP_MAP_SET_UINT32);
  CallEntry *entry = map_slot (map, key);
  entry->type = CALL_VALUE_UINT32;
  entry->u = value;
  call.set_key (key);
  journal_map (call, map);
}

void
ryn_map_set_boolean (RynMap *map, const gchar *key, gboolean value)
{
  g_return_if_fail (RYN_IS_MAP (map));
  g_return_if_fail (key != nullptr);
  JournalCall call (CALL_OP_MAP_SET_BOOLEAN);
  map_put_boolean (map, key, value);
  call.set_key (key);
  journal_map (call, map);
}

void
ryn_map_set_string (RynMap *map, const gchar *key, const gchar *value)
{
  g_return_if_fail (RYN_IS_MAP (map));
  g_return_if_fail (key != nullptr);
  g_return_if_fail (value != nullptr);
  JournalCall call (CALL_OP_MAP_SET_STRING);
  /* Copy first: value may be the very string the slot is about to free. */
  gchar *copy = g_strdup (value);
  CallEntry *entry = map_slot (map, key);
  entry->type = CALL_VALUE_STRING;
  entry->s = copy;
  call.set_key (key);
  journal_map (call, map);
}

/* RYN_WITHOUT_MAP_SET_DOUBLE builds a library that has every version node but
 * lacks this one operation (see without-map-set-double/). */
#ifndef RYN_WITHOUT_MAP_SET_DOUBLE
void
ryn_map_set_double (RynMap *map, const gchar *key, gdouble value)
{
  g_return_if_fail (RYN_IS_MAP (map));
  g_return_if_fail (key != nullptr);
  JournalCall call (CALL_OP_MAP_SET_DOUBLE);
  CallEntry *entry = map_slot (map, key);
  entry->type = CALL_VALUE_DOUBLE;
  entry->d = value;
  call.set_key (key);
  journal_map (call, map);
}
#endif

RynChannel *
ryn_channel_get (guint channel_number, GError **error)
{
  g_return_val_if_fail (error == nullptr || *error == nullptr, nullptr);
  JournalCall call (CALL_OP_CHANNEL_GET);
  call.set_channel (channel_number, 0);
  const gboolean failed = call.fail_if_injected (error);
  if (failed && !ryn_state_channel_with_error ())
    return nullptr;
  if (!failed && (channel_number == 0 || channel_number > ryn_state_max_channels ())) {
    g_autofree gchar *message = g_strdup_printf ("no such channel %u", channel_number);
    call.fail (error, RYN_ERROR_NO_CHANNEL, message);
    return nullptr;
  }
  /* Also after an injected fault when asked to: the object comes with the
   * error (ryn_control_set_channel_with_error). */
  RynChannel *channel = static_cast<RynChannel *> (g_object_new (ryn_channel_get_type (), nullptr));
  channel->number = channel_number;
  channel->id = ryn_control_channel_id_for_number (channel_number);
  call.set_channel (channel->number, channel->id);
  return channel;
}

guint32
ryn_channel_get_id (RynChannel *channel)
{
  g_return_val_if_fail (RYN_IS_CHANNEL (channel), 0);
  JournalCall call (CALL_OP_CHANNEL_GET_ID);
  call.set_channel (channel->number, channel->id);
  return channel->id;
}

gboolean
ryn_channel_set_settings (RynChannel *channel, RynMap *map, GError **error)
{
  g_return_val_if_fail (RYN_IS_CHANNEL (channel), FALSE);
  g_return_val_if_fail (RYN_IS_MAP (map), FALSE);
  g_return_val_if_fail (error == nullptr || *error == nullptr, FALSE);
  JournalCall call (CALL_OP_CHANNEL_SET_SETTINGS);
  call.set_channel (channel->number, channel->id);
  journal_map (call, map);
  return !call.fail_if_injected (error);
}

gboolean
ryn_channel_set_stream_profile (RynChannel *channel, const gchar *profile_name,
                                guint32 stream_format, RynMap *map, GError **error)
{
  g_return_val_if_fail (RYN_IS_CHANNEL (channel), FALSE);
  g_return_val_if_fail (profile_name != nullptr, FALSE);
  g_return_val_if_fail (RYN_IS_MAP (map), FALSE);
  g_return_val_if_fail (error == nullptr || *error == nullptr, FALSE);
  JournalCall call (CALL_OP_CHANNEL_SET_STREAM_PROFILE);
  call.set_channel (channel->number, channel->id);
  call.set_profile (profile_name, stream_format);
  journal_map (call, map);
  return !call.fail_if_injected (error);
}

RynMode *
ryn_mode_new (GError **error)
{
  g_return_val_if_fail (error == nullptr || *error == nullptr, nullptr);
  JournalCall call (CALL_OP_MODE_NEW);
  if (call.fail_if_injected (error))
    return nullptr;
  return static_cast<RynMode *> (g_object_new (ryn_mode_get_type (), nullptr));
}

gboolean
ryn_mode_apply (RynMode *mode, RynMap *map, GError **error)
{
  g_return_val_if_fail (RYN_IS_MODE (mode), FALSE);
  g_return_val_if_fail (RYN_IS_MAP (map), FALSE);
  g_return_val_if_fail (error == nullptr || *error == nullptr, FALSE);
  JournalCall call (CALL_OP_MODE_APPLY);
  journal_map (call, map);
  return !call.fail_if_injected (error);
}

gboolean
ryn_stream_set_limit (RynMap *map, GError **error)
{
  g_return_val_if_fail (RYN_IS_MAP (map), FALSE);
  g_return_val_if_fail (error == nullptr || *error == nullptr, FALSE);
  JournalCall call (CALL_OP_STREAM_SET_LIMIT);
  journal_map (call, map);
  return !call.fail_if_injected (error);
}
