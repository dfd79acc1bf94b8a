/* Client of the device's feature-flag service. The flag
 * "pass_signed_video_default" is read once when the plug-in starts and again
 * each time the service's "FeaturesSet" signal names it; everything else only
 * reads the cached value. */
#include "feature_flag_testing.h"
#include "plugin-private.h"

namespace {

constexpr const char kBusName[] = "com.dornik.FeatureFlagService1";
constexpr const char kInterface[] = "com.dornik.FeatureFlagService1";
constexpr const char kObjectPath[] = "/com/dornik/FeatureFlagService1";
constexpr const char kMethodGet[] = "Get";
constexpr const char kSignalFeaturesSet[] = "FeaturesSet";
constexpr const char kFlagName[] = "pass_signed_video_default";

/* How long connecting and logging in to the bus may take: the bus
 * library's default time-out of a call, the bound every "Get" has too. */
constexpr gint64 kConnectTimeoutMs = 25000;

/* What the thread that logs in shares with the caller that waits for it. */
struct BusLogin {
  GMutex lock;
  GCond finished_cond;
  bool finished = false;
  GDBusConnection *connection = nullptr; /* borrowed from the caller */
  GCancellable *cancellable = nullptr;
  gboolean ok = FALSE;
  GError *error = nullptr;
};

gpointer
bus_login_thread (gpointer data)
{
  auto *login = static_cast<BusLogin *> (data);
  GError *error = nullptr;
  const gboolean ok = g_initable_init (G_INITABLE (login->connection), login->cancellable, &error);
  g_mutex_lock (&login->lock);
  login->ok = ok;
  login->error = error;
  login->finished = true;
  g_cond_signal (&login->finished_cond);
  g_mutex_unlock (&login->lock);
  return nullptr;
}

/* The private connection to the bus at address, as
 * g_dbus_connection_new_for_address_sync makes it with these flags, but
 * given up after kConnectTimeoutMs: a bus whose socket accepts and never
 * answers would otherwise hold the host's start-up for ever.
 *
 * The object is made here, on the caller's thread, so that it belongs to
 * that thread's main context as before. Its steps (connect, log in, "Hello")
 * block; they run in a thread of their own, which is always joined before
 * this returns, and the caller waits for it with the deadline. At the
 * deadline the steps are cancelled: on a local socket each of them stops
 * at once (only the name look-up of a TCP address keeps the resolver's own
 * time-out). */
GDBusConnection *
bus_connection_new (const gchar *address, GError **error)
{
  auto *connection = G_DBUS_CONNECTION (g_object_new (
      G_TYPE_DBUS_CONNECTION, "address", address, "flags",
      static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                         | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr));

  BusLogin login;
  g_mutex_init (&login.lock);
  g_cond_init (&login.finished_cond);
  login.connection = connection;
  login.cancellable = g_cancellable_new ();

  gboolean ok = FALSE;
  bool timed_out = false;
  GThread *thread = g_thread_try_new ("plugin-ryn-bus", bus_login_thread, &login, nullptr);
  if (thread == nullptr) {
    /* No thread to be had: the steps run here, bounded only as the bus
     * library bounds them. */
    ok = g_initable_init (G_INITABLE (connection), nullptr, error);
  } else {
    const gint64 deadline = g_get_monotonic_time () + kConnectTimeoutMs * G_TIME_SPAN_MILLISECOND;
    g_mutex_lock (&login.lock);
    while (!login.finished) {
      if (!g_cond_wait_until (&login.finished_cond, &login.lock, deadline))
        break;
    }
    timed_out = !login.finished;
    g_mutex_unlock (&login.lock);
    if (timed_out)
      g_cancellable_cancel (login.cancellable);
    g_thread_join (thread);

    /* Finished just as the deadline passed: the connection is as good. */
    ok = login.ok;
    if (ok) {
      g_clear_error (&login.error);
    } else if (timed_out) {
      g_clear_error (&login.error);
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Timeout was reached");
    } else {
      g_propagate_error (error, login.error);
    }
  }

  g_object_unref (login.cancellable);
  g_cond_clear (&login.finished_cond);
  g_mutex_clear (&login.lock);
  if (!ok)
    g_clear_object (&connection);
  return connection;
}

/* The plug-in's own connection to the system bus, opened once by
 * feature_flag_init and held for the rest of the process: the subscription
 * below lives on it. */
GDBusConnection *feature_flag_connection = nullptr;
/* The cached flag; only a successful fetch writes it. */
gboolean pass_signed_video = FALSE;

}  // namespace

gboolean
feature_flag_init (void)
{
  error_slot error;

  /* A connection of our own, not GLib's shared one: that one belongs to the
   * host, which may rely on its exit-on-close, and a reference held here
   * forever would hand the host the same dead connection after the bus
   * restarts. These are the steps and flags g_bus_get_sync uses, with a
   * bound on how long they may take. */
  g_autofree gchar *address = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SYSTEM, nullptr, error.out ());
  feature_flag_connection = address == nullptr ? nullptr : bus_connection_new (address, error.out ());
  if (feature_flag_connection == nullptr) {
    /* Error severity, at GLib's critical level: its error level would end
     * the host's process. */
    g_critical ("Failed to establish D-Bus connection: %s", plugin_error_message (error.get ()));
    return FALSE;
  }
  /* The plug-in lives in the host's process: its bus going away must not
   * end that process. A connection made from an address does not exit on
   * close (only the shared ones of g_bus_get do), so nothing is to be set. */

  /* Naming the service as sender means only the current owner of its bus
   * name can make us ask again; anyone else on the bus is ignored. */
  guint subscription = g_dbus_connection_signal_subscribe (feature_flag_connection,
                                                           kBusName,
                                                           kInterface,
                                                           kSignalFeaturesSet,
                                                           kObjectPath,
                                                           nullptr,
                                                           G_DBUS_SIGNAL_FLAGS_NONE,
                                                           features_set_cb,
                                                           nullptr,
                                                           nullptr);
  if (subscription == 0) {
    g_critical ("Could not connect to 'FeaturesSet' signal");
    return FALSE;
  }

  return feature_flag_fetch ();
}

gboolean
feature_flag_fetch (void)
{
  error_slot error;
  GVariantBuilder builder;

  g_variant_builder_init (&builder, G_VARIANT_TYPE ("(as)"));
  g_variant_builder_open (&builder, G_VARIANT_TYPE ("as"));
  g_variant_builder_add (&builder, "s", kFlagName);
  g_variant_builder_close (&builder);
  GVariant *arguments = g_variant_builder_end (&builder);  /* floating: the call sinks it */

  /* No reply type is named: GDBus would turn a reply with members after the
   * dictionary (a later version of the service) into an error. The shape of
   * the first member is checked below instead. */
  g_autoptr (GVariant) reply = g_dbus_connection_call_sync (feature_flag_connection,
                                                            kBusName,
                                                            kObjectPath,
                                                            kInterface,
                                                            kMethodGet,
                                                            arguments,
                                                            nullptr,
                                                            G_DBUS_CALL_FLAGS_NONE,
                                                            -1,
                                                            nullptr,
                                                            error.out ());
  gboolean pass = pass_signed_video;
  if (reply != nullptr && !feature_flag_read_reply (reply, &pass))
    g_set_error (error.out (), G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                 "Method '%s' returned type '%s', but expected a first member of type 'a{sb}'",
                 kMethodGet, g_variant_get_type_string (reply));
  if (error) {
    g_critical ("Failed to get feature flag 'pass_signed_video_default': %s", plugin_error_message (error.get ()));
    return FALSE;
  }
  pass_signed_video = pass;
  return TRUE;
}

gboolean
feature_flag_read_reply (GVariant *reply, gboolean *pass)
{
  /* A reply body is always a tuple, but it may have no members; only a
   * dictionary of booleans as its first member is read, whatever follows. */
  if (reply == nullptr || !g_variant_is_of_type (reply, G_VARIANT_TYPE_TUPLE)
      || g_variant_n_children (reply) == 0)
    return FALSE;
  g_autoptr (GVariant) flags = g_variant_get_child_value (reply, 0);
  if (!g_variant_is_of_type (flags, G_VARIANT_TYPE ("a{sb}")))
    return FALSE;

  GVariantIter iter;
  gchar *name = nullptr;
  gboolean value = FALSE;

  /* Every entry is looked at: when the service repeats the name, the last
   * one is what it means. */
  g_variant_iter_init (&iter, flags);
  while (g_variant_iter_next (&iter, "{sb}", &name, &value)) {
    g_autofree gchar *owned_name = name;
    if (g_strcmp0 (owned_name, kFlagName) == 0)
      *pass = value;
  }
  return TRUE;
}

void
features_set_cb (GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
                 GVariant *parameters, gpointer) noexcept
{
  /* The signal carries only the names of the flags that were set; any other
   * shape is not the service's signal and is dropped. */
  if (parameters == nullptr || !g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(as)")))
    return;

  g_autoptr (GVariant) names = g_variant_get_child_value (parameters, 0);
  GVariantIter iter;
  const gchar *name = nullptr;
  gboolean named = FALSE;

  g_variant_iter_init (&iter, names);
  while (g_variant_iter_next (&iter, "&s", &name)) {
    if (g_strcmp0 (name, kFlagName) == 0)
      named = TRUE;
  }

  if (named && !feature_flag_fetch ())
    g_warning ("failed to get value of 'pass_signed_video_default' feature flag");
}

gboolean
feature_flag_pass_signed_video (void)
{
  return pass_signed_video;
}
