/* The plug-in core: probes the video library, forwards the global stream
 * limit, wires every channel of the host to the library at start-up and
 * forwards each later property change. Everything runs on the host's thread,
 * inside the host's call of the entry point or inside its notifications. */

#include "plugin.h"

#include "feature_flag.h"
#include "plugin-private.h"
#include "ryn-ptr.h"
#include "property_maps.h"

namespace {

constexpr const char kSignedVideoProperty[] = "signed-video-enabled";
constexpr const char kStreamProfileName[] = "default";

/* Stream formats that receive the channel's default stream profile, in the
 * order the library expects them. */
constexpr guint32 kStreamFormats[] = {2, 0, 1};

/* Whether a debug line without a log domain can be shown, by the rules of
 * GLib's default writer: shown when G_MESSAGES_DEBUG is exactly "all", or,
 * on a GLib that has g_log_get_debug_enabled (2.72 and later), while debug
 * output is enabled. The environment is read once, by the entry point before
 * any handler is connected; the enabled state is asked each time, since a
 * host may switch it at any moment. */
bool messages_debug_all = false;

/* One per wired channel, in a counted box (g_atomic_rc_box): each of the
 * channel's channel_property_notify connections holds a reference. After
 * the owner's release name_index and video_channel are null. */
struct channel_context {
  guint32 channel_number;
  GHashTable *name_index;
  RynChannel *video_channel;
};

/* The stream limit, the channels' read, the notification handlers the entry
 * point connects and the calls that hand a map to the library, defined after
 * the entry point. */
void configure_max_viewers (GObject *video_conf);
GArray *read_channels (GObject *video_conf);
void max_viewers_property_notify (GObject *object, GParamSpec *pspec, gpointer user_data) noexcept;
void channel_property_notify (GObject *channel_obj, GParamSpec *pspec, gpointer user_data) noexcept;
void unsupported_property_notify (GObject *channel_obj, GParamSpec *pspec, gpointer user_data) noexcept;
void channel_context_free (gpointer data, GClosure *closure) noexcept;
void channel_context_unref (gpointer data, GClosure *closure) noexcept;
void apply_stream_profiles (RynChannel *channel, RynMap *map);
void apply_channel_settings (RynChannel *channel, RynMap *map);
void apply_mode (RynChannel *channel, RynMap *map);

}  // namespace

/* GLib's g_log_get_debug_enabled, referenced weakly under a name of our own:
 * on a GLib older than 2.72 it is null, and the module still loads. (GLib's
 * header marks the function unavailable below the module's GLib floor.) */
extern "C" gboolean plugin_glib_log_get_debug_enabled (void) __asm__ ("g_log_get_debug_enabled")
    __attribute__ ((weak));

namespace {

void
read_debug_output_rule ()
{
  messages_debug_all = g_strcmp0 (g_getenv ("G_MESSAGES_DEBUG"), "all") == 0;
}

bool
debug_output_shown ()
{
  return messages_debug_all || (plugin_glib_log_get_debug_enabled != nullptr && plugin_glib_log_get_debug_enabled ());
}

/* Wires channel number n: its record, one connection per table row and the
 * first application of its whole configuration. signals[i] is the detailed
 * "notify::NAME" signal of row i. */
void
wire_channel (GObject *video_conf, GObject *channel, guint32 n, GHashTable *name_index,
              const gchar *const *signals)
{
  /* A null element breaks the host's contract with the entry point, and
   * the assertion names the entry point. */
  plugin_assert_in ("video_service_plugin_init", channel != NULL);

  error_slot error;
  g_autoptr (RynChannel) owned_channel = ryn_channel_get (n, error.out ());
  if (error) {
    /* Error severity: GLib's error level would end the host's process, so
     * the plug-in's errors go out at the critical level, which returns. */
    g_critical ("plugin-ryn: could not retrieve channel %d from ryn: %s", static_cast<gint> (n), plugin_error_message (error.get ()));
    /* Nothing can be applied to a channel the library does not give: leave
     * it unwired (releasing a channel it gave with the error) and go on with
     * the next one. */
    return;
  }

  /* From here the record owns the channel. The record is counted: the
   * reference it starts with is the owner's, and every other connection
   * takes one of its own (see channel_context_free). */
  RynChannel *video_channel = static_cast<RynChannel *> (g_steal_pointer (&owned_channel));
  auto *ctx = g_atomic_rc_box_new0 (channel_context);
  ctx->channel_number = n;
  ctx->name_index = g_hash_table_ref (name_index);
  ctx->video_channel = video_channel;

  g_debug ("plugin-ryn: connect to notifications from channel %d for ryn plugin", static_cast<gint> (n));

  g_autoptr (RynMap) settings = ryn_map_new ();
  g_autoptr (RynMap) stream_profile = ryn_map_new ();
  g_autoptr (RynMap) mode = ryn_map_new ();
  ryn_map_set_string (mode, property_maps_mode_view_key, property_maps_mode_view_auto);

  /* The first supported row's connection owns the record; the others share
   * it, each holding a reference that its destroy notify gives back. */
  bool owner_pending = true;

  for (gint32 i = 0; i < n_prop_maps; i++) {
    const prop_map *row = &prop_maps[i];
    const gchar *signal = signals[i];

    if (prop_map_support_fn (*row) (video_conf, channel)) {
      const bool owner = owner_pending;
      gpointer data = owner ? ctx : g_atomic_rc_box_acquire (ctx);
      gulong id = g_signal_connect_data (channel, signal, G_CALLBACK (channel_property_notify),
                                         data, owner ? channel_context_free : channel_context_unref,
                                         static_cast<GConnectFlags> (0));
      if (id == 0) {
        g_warning ("plugin-ryn: failed to connect property notifications for channel %d from ryn plugin",
                   static_cast<gint> (n));
        /* A connection that was not made never gives its reference back. A
         * failed owner keeps the record for good, with its channel. */
        if (!owner)
          g_atomic_rc_box_release (ctx);
      }

      if (!feature_flag_pass_signed_video () && plugin_text_equal (row->name, kSignedVideoProperty)) {
        /* The flag is "pass_signed_video_default"; this line names it
         * 'pass_signed_video_enabled' and is kept exactly so. */
        g_debug ("plugin-ryn: feature flag 'pass_signed_video_enabled' is FALSE, do not include "
                 "'signed-video-enabled' in RYN maps for channel %d",
                 static_cast<gint> (n));
      } else {
        if (row->in_settings)
          row->set (settings, channel, row->name, row->key);
        if (row->in_stream_profile)
          row->set (stream_profile, channel, row->name, row->key);
        if (row->in_mode)
          row->set (mode, channel, row->name, row->key);
      }
      owner_pending = false;
    } else {
      gulong id = g_signal_connect_data (channel, signal, G_CALLBACK (unsupported_property_notify),
                                         nullptr, nullptr, static_cast<GConnectFlags> (0));
      if (id == 0)
        g_warning ("plugin-ryn: failed to connect property notifications for channel %d from ryn plugin",
                   static_cast<gint> (n));
    }
  }

  apply_stream_profiles (video_channel, stream_profile);
  apply_channel_settings (video_channel, settings);
  apply_mode (video_channel, mode);
}

/* Asks the video library whether it drives channels at all. The capabilities
 * map, the system object and the error go in this order when the probe ends. */
bool
probe_channel_capability ()
{
  error_slot error;

  g_autoptr (RynSystem) system = ryn_system_new (error.out ());
  if (!system) {
    g_warning ("plugin-ryn: Failed checking ryn_system_new: %s", plugin_error_message (error.get ()));
    return false;
  }

  g_autoptr (RynMap) caps = ryn_system_get_caps (system, error.out ());
  if (!caps) {
    g_warning ("plugin-ryn: Failed checking ryn_system_get_caps: %s", plugin_error_message (error.get ()));
    return false;
  }

  return ryn_map_get_boolean (caps, "channel", FALSE);
}

gboolean
plugin_init (GObject *video_conf)
{
  /* Whether debug output is possible is decided here, once. */
  read_debug_output_rule ();

  /* Without channel support the plug-in stays inert: nothing is connected. */
  if (!probe_channel_capability ())
    return TRUE;

  if (!feature_flag_init ())
    g_warning ("plugin-ryn: failed to initialize feature flag");

  gulong id = g_signal_connect_data (video_conf, "notify::max-viewers",
                                     G_CALLBACK (max_viewers_property_notify), nullptr, nullptr,
                                     static_cast<GConnectFlags> (0));
  if (id == 0)
    g_warning ("plugin-ryn: failed to connect property notification on global video conf object "
               "from ryn plugin");

  configure_max_viewers (video_conf);

  GHashTable *name_index = create_property_hash_map ();

  GArray *channels = read_channels (video_conf);

  /* Every channel connects the same 30 detailed signals: format them once. */
  g_autoptr (GPtrArray) signals = g_ptr_array_new_full (n_prop_maps, g_free);
  for (gint32 i = 0; i < n_prop_maps; i++)
    g_ptr_array_add (signals, g_strdup_printf ("notify::%s", prop_maps[i].name));

  /* The elements are taken as object pointers: a host whose array holds
   * elements of another size (32-bit numbers, say) gets a warning and no
   * channels, instead of its numbers taken for objects. */
  if (channels != nullptr && g_array_get_element_size (channels) != sizeof (GObject *)) {
    g_warning ("plugin-ryn: Property 'channels' holds elements of %u bytes, expected %u",
               g_array_get_element_size (channels), static_cast<guint> (sizeof (GObject *)));
  } else {
    for (guint32 n = 1; channels != nullptr && n <= channels->len; n++)
      wire_channel (video_conf, g_array_index (channels, GObject *, n - 1), n, name_index,
                    reinterpret_cast<const gchar *const *> (signals->pdata));
  }

  if (channels != nullptr)
    g_array_unref (channels);
  g_hash_table_unref (name_index);
  return TRUE;
}

}  // namespace

gboolean
video_service_plugin_init (GObject *video_conf) noexcept
{
  return plugin_init (video_conf);
}

namespace {

/* Read as a value of the array type: a host that declares another type
 * gets GLib's warning and no channels. The value's copy is the entry
 * point's own reference to the array. */
GArray *
read_channels (GObject *video_conf)
{
  g_auto (GValue) value = G_VALUE_INIT;
  g_value_init (&value, G_TYPE_ARRAY);
  g_object_get_property (video_conf, "channels", &value);
  return static_cast<GArray *> (g_value_dup_boxed (&value));
}

void
configure_max_viewers (GObject *video_conf)
{
  /* Read as a value of the host's type, converted by GLib where it can. */
  g_auto (GValue) value = G_VALUE_INIT;
  g_value_init (&value, G_TYPE_INT);
  g_object_get_property (video_conf, property_maps_max_viewers_name, &value);
  const gint max_viewers = g_value_get_int (&value);

  g_autoptr (RynMap) map = ryn_map_new ();
  ryn_map_set_uint32 (map, property_maps_max_viewers_key, static_cast<guint32> (max_viewers));

  error_slot error;
  if (!ryn_stream_set_limit (map, error.out ()))
    g_warning ("plugin-ryn: Failed to configure ryn stream: %s", plugin_error_message (error.get ()));
}

void
max_viewers_property_notify (GObject *object, GParamSpec *pspec, gpointer) noexcept
{
  const gchar *pname = g_param_spec_get_name (pspec);
  plugin_assert (g_strcmp0 (pname, "max-viewers") == 0);
  configure_max_viewers (object);
}

void
channel_property_notify (GObject *channel_obj, GParamSpec *pspec, gpointer user_data) noexcept
{
  auto *ctx = static_cast<channel_context *> (user_data);
  const gchar *name = g_param_spec_get_name (pspec);

  /* The host dropped the connection that owned the record: the channel is
   * released, and what its other connections still receive goes nowhere. */
  if (ctx->video_channel == nullptr) {
    g_debug ("plugin-ryn: Dropped notification for '%s' property: channel %d is released", name,
             static_cast<gint> (ctx->channel_number));
    return;
  }

  /* GLib formats a message before any writer can drop it; this line comes
   * with every change the host makes, so skip it when debug output is off. */
  if (debug_output_shown ())
    g_debug ("plugin-ryn: Received notification for '%s' property.", name);

  if (!feature_flag_pass_signed_video () && plugin_text_equal (name, kSignedVideoProperty)) {
    /* Exactly this text, the quote left open after 'signed-video-enabled and
     * the "\n" at its end included. */
    g_debug ("plugin-ryn: Feature flag is '%s', do not pass 'signed-video-enabled to RYN\n", "FALSE");
    return;
  }

  auto *row = static_cast<const prop_map *> (g_hash_table_lookup (ctx->name_index, name));
  if (row == nullptr) {
    g_debug ("plugin-ryn: No prop_map for property '%s'", name);
    return;
  }

  g_autoptr (RynMap) map = ryn_map_new ();
  row->set (map, channel_obj, name, row->key);

  if (row->in_stream_profile)
    apply_stream_profiles (ctx->video_channel, map);
  if (row->in_settings)
    apply_channel_settings (ctx->video_channel, map);
  if (row->in_mode)
    apply_mode (ctx->video_channel, map);
}

void
unsupported_property_notify (GObject *, GParamSpec *pspec, gpointer) noexcept
{
  g_info ("plugin-ryn: Property %s is not supported", g_param_spec_get_name (pspec));
}

/* The owner's release: the record's index reference and its channel go now,
 * whatever other connections of the channel remain; the record itself goes
 * with the last reference, and until then its null channel marks it
 * released. */
void
channel_context_free (gpointer data, GClosure *) noexcept
{
  auto *ctx = static_cast<channel_context *> (data);
  g_hash_table_unref (ctx->name_index);
  ctx->name_index = nullptr;
  g_object_unref (ctx->video_channel);
  ctx->video_channel = nullptr;
  g_atomic_rc_box_release (ctx);
}

/* The release of every other connection of the channel. */
void
channel_context_unref (gpointer data, GClosure *) noexcept
{
  g_atomic_rc_box_release (data);
}

void
apply_stream_profiles (RynChannel *channel, RynMap *map)
{
  for (guint32 format : kStreamFormats) {
    error_slot error;
    if (!ryn_channel_set_stream_profile (channel, kStreamProfileName, format, map, error.out ()))
      g_warning ("plugin-ryn: Failed to configure stream profile: %s", plugin_error_message (error.get ()));
  }
}

void
apply_channel_settings (RynChannel *channel, RynMap *map)
{
  error_slot error;
  if (!ryn_channel_set_settings (channel, map, error.out ()))
    g_warning ("plugin-ryn: Failed to configure channel: %s", plugin_error_message (error.get ()));
}

void
apply_mode (RynChannel *channel, RynMap *map)
{
  error_slot error;
  g_autoptr (RynMode) mode = ryn_mode_new (error.out ());
  if (!mode) {
    g_critical ("plugin-ryn: Failed to create ryn mode: %s", plugin_error_message (error.get ()));
    return;
  }

  if (ryn_map_contains (map, "layout"))
    ryn_map_set_uint32 (map, property_maps_mode_channel_key, ryn_channel_get_id (channel));

  if (!ryn_mode_apply (mode, map, error.out ()))
    g_critical ("plugin-ryn: Failed to apply ryn mode: %s", plugin_error_message (error.get ()));
}

}  // namespace
