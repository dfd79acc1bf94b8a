/* Client side of the stand-in feature-flag service's control interface. */
#include "ffs-client.h"

namespace {

/* One synchronous call of a control method; reply_type NULL for methods
 * without a result. */
GVariant *
call_testing (GDBusConnection *connection, const char *method, GVariant *arguments,
              const GVariantType *reply_type, GError **error)
{
  // The call blocks with GDBus's default time-out and, without auto-start, fails at once when
  // nobody owns the name. A floating arguments value is consumed. A reply of another type than
  // reply_type comes back as NULL with error set, so callers can unpack what they get without
  // checking it.
  return g_dbus_connection_call_sync (connection, FFS_BUS_NAME, FFS_OBJECT_PATH,
                                      FFS_TESTING_INTERFACE, method, arguments, reply_type,
                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, error);
}

bool
call_testing_void (GDBusConnection *connection, const char *method, GVariant *arguments,
                   GError **error)
{
  // A method without a result still answers with the empty tuple, which is a non-NULL variant, so
  // NULL here means failure only.
  g_autoptr (GVariant) reply = call_testing (connection, method, arguments, G_VARIANT_TYPE_UNIT, error);
  return reply != nullptr;
}

// Returns a floating "(a{sb})" that the call consumes. Entries keep the vector's order and
// duplicates stay: a=true, a=false travels as two entries, the service keeps false, and SetFlags
// announces the name twice.
GVariant *
flags_variant (const FfsFlags &flags)
{
  GVariantBuilder builder;
  g_variant_builder_init (&builder, G_VARIANT_TYPE ("a{sb}"));
  for (const auto &flag : flags)
    g_variant_builder_add (&builder, "{sb}", flag.first.c_str (), flag.second ? TRUE : FALSE);
  // g_variant_new ends the builder it is given, so the builder needs no clearing afterwards.
  return g_variant_new ("(a{sb})", &builder);
}

}  // namespace

bool
ffs_set_flags (GDBusConnection *connection, const FfsFlags &flags, GError **error)
{
  return call_testing_void (connection, "SetFlags", flags_variant (flags), error);
}

bool
ffs_store_flags (GDBusConnection *connection, const FfsFlags &flags, GError **error)
{
  return call_testing_void (connection, "StoreFlags", flags_variant (flags), error);
}

bool
ffs_emit_features_set (GDBusConnection *connection, const std::vector<std::string> &names,
                       GError **error)
{
  GVariantBuilder builder;
  // The definite type lets an empty list become a valid empty array.
  g_variant_builder_init (&builder, G_VARIANT_TYPE ("as"));
  for (const auto &name : names)
    g_variant_builder_add (&builder, "s", name.c_str ());
  return call_testing_void (connection, "EmitFeaturesSet", g_variant_new ("(as)", &builder), error);
}

bool
ffs_emit_raw (GDBusConnection *connection, GVariant *body, GError **error)
{
  // Takes over a floating body, so that it is released on every path below; a body the caller
  // already owns stays the caller's.
  g_autoptr (GVariant) owned = g_variant_ref_sink (body);
  // A body that is not a tuple is a programming error: GLib logs a critical and error stays unset.
  g_return_val_if_fail (g_variant_is_of_type (owned, G_VARIANT_TYPE_TUPLE), false);

  /* Each argument travels boxed, since D-Bus cannot carry an empty tuple. */
  GVariantBuilder arguments;
  // For example ('x', 5) is sent as an array of two variants, which the service unboxes into a
  // signal with two arguments. The empty tuple gives an empty array, and the signal then has no
  // body.
  g_variant_builder_init (&arguments, G_VARIANT_TYPE ("av"));
  gsize n = g_variant_n_children (owned);
  for (gsize i = 0; i < n; i++) {
    g_autoptr (GVariant) member = g_variant_get_child_value (owned, i);
    g_variant_builder_add (&arguments, "v", member);
  }
  return call_testing_void (connection, "EmitRaw", g_variant_new ("(av)", &arguments), error);
}

bool
ffs_set_mode (GDBusConnection *connection, const char *mode, GError **error)
{
  // The name is not checked here; the service refuses an unknown one with an error reply and keeps
  // its mode.
  return call_testing_void (connection, "SetMode", g_variant_new ("(s)", mode), error);
}

bool
ffs_get_call_count (GDBusConnection *connection, guint32 *count, GError **error)
{
  g_autoptr (GVariant) reply = call_testing (connection, "GetCallCount", nullptr,
                                             G_VARIANT_TYPE ("(u)"), error);
  if (reply == nullptr)
    return false;
  // count is written only on success.
  g_variant_get (reply, "(u)", count);
  return true;
}

std::string
ffs_private_bus_config (const std::string &listen_address)
{
  // The address becomes XML text, so a path with an ampersand or an angle bracket would otherwise
  // break the configuration.
  g_autofree gchar *listen = g_markup_escape_text (listen_address.c_str (), -1);
  return std::string ("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig>\n"
                      "  <listen>")
         + listen
         + "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

namespace {

/* One synchronous call to the bus itself. */
GVariant *
call_bus (GDBusConnection *connection, const char *method, GVariant *arguments,
          const GVariantType *reply_type, GError **error)
{
  return g_dbus_connection_call_sync (connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", method, arguments, reply_type,
                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
}

/* Peer.Ping of destination; a peer that left the bus in the meantime has
 * nothing left to deliver and counts as done. */
bool
ping (GDBusConnection *connection, const char *destination, GError **error)
{
  // Kept apart from error, which may be NULL, because the failure has to be examined before it is
  // reported.
  g_autoptr (GError) local_error = nullptr;
  g_autoptr (GVariant) reply = g_dbus_connection_call_sync (
      connection, destination, "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, G_VARIANT_TYPE_UNIT,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &local_error);
  if (reply != nullptr || g_error_matches (local_error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
      || g_error_matches (local_error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return true;
  // Ownership moves to the caller; without the steal the error would also be freed on return.
  g_propagate_error (error, static_cast<GError *> (g_steal_pointer (&local_error)));
  return false;
}

}  // namespace

bool
ffs_peer_names (GDBusConnection *connection, std::vector<std::string> *names, GError **error)
{
  g_autoptr (GVariant) reply = call_bus (connection, "ListNames", nullptr, G_VARIANT_TYPE ("(as)"), error);
  if (reply == nullptr)
    return false;
  const char *own = g_dbus_connection_get_unique_name (connection);
  g_autoptr (GVariantIter) iter = nullptr;
  const gchar *name = nullptr;
  // Cleared only after the bus has answered, so a failed call leaves the caller's list as it was.
  names->clear ();
  g_variant_get (reply, "(as)", &iter);
  // Unique names start with ':', so each connection is listed once, whatever well-known names it
  // owns. With own name :1.3, the list :1.0, :1.3, org.freedesktop.DBus gives just :1.0. The "&s"
  // strings point into reply; push_back copies them.
  while (g_variant_iter_next (iter, "&s", &name))
    if (name[0] == ':' && g_strcmp0 (name, own) != 0)
      names->push_back (name);
  return true;
}

bool
ffs_peer_pid (GDBusConnection *connection, const char *name, guint32 *pid, GError **error)
{
  g_autoptr (GVariant) reply = call_bus (connection, "GetConnectionUnixProcessID", g_variant_new ("(s)", name),
                                         G_VARIANT_TYPE ("(u)"), error);
  if (reply == nullptr)
    return false;
  g_variant_get (reply, "(u)", pid);
  return true;
}

// Call this from the thread that runs the default main context: elsewhere the final loop may
// dispatch nothing.
bool
ffs_round_trip (GDBusConnection *connection, GError **error)
{
  /* The service first: its reply follows everything it sent before, so the
   * bus has queued that for every recipient ahead of the pings below. */
  g_autoptr (GVariant) has_owner = call_bus (connection, "NameHasOwner", g_variant_new ("(s)", FFS_BUS_NAME),
                                             G_VARIANT_TYPE ("(b)"), error);
  if (has_owner == nullptr)
    return false;
  gboolean service_there = FALSE;
  g_variant_get (has_owner, "(b)", &service_there);
  if (service_there && !ping (connection, FFS_BUS_NAME, error))
    return false;

  std::vector<std::string> names;
  if (!ffs_peer_names (connection, &names, error))
    return false;
  // The service comes up again here under its unique name; the second ping does no harm. The first
  // peer that fails ends the round trip.
  for (const std::string &name : names)
    if (!ping (connection, name.c_str (), error))
      return false;

  /* Each peer read what came before its ping; what that scheduled in the
   * default main context runs now. */
  while (g_main_context_iteration (nullptr, FALSE)) {
  }
  // The loop never blocks, so a timer that is due later has not run yet.
  return true;
}
