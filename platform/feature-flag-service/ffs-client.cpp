/* Client side of the stand-in feature-flag service's control interface. */
#include "ffs-client.h"

namespace {

/* One synchronous call of a control method; reply_type NULL for methods
 * without a result. */
GVariant *
call_testing (GDBusConnection *connection, const char *method, GVariant *arguments,
              const GVariantType *reply_type, GError **error)
{
  return g_dbus_connection_call_sync (connection, FFS_BUS_NAME, FFS_OBJECT_PATH,
                                      FFS_TESTING_INTERFACE, method, arguments, reply_type,
                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, error);
}

bool
call_testing_void (GDBusConnection *connection, const char *method, GVariant *arguments,
                   GError **error)
{
  g_autoptr (GVariant) reply = call_testing (connection, method, arguments, G_VARIANT_TYPE_UNIT, error);
  return reply != nullptr;
}

GVariant *
flags_variant (const FfsFlags &flags)
{
  GVariantBuilder builder;
  g_variant_builder_init (&builder, G_VARIANT_TYPE ("a{sb}"));
  for (const auto &flag : flags)
    g_variant_builder_add (&builder, "{sb}", flag.first.c_str (), flag.second ? TRUE : FALSE);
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
  g_variant_builder_init (&builder, G_VARIANT_TYPE ("as"));
  for (const auto &name : names)
    g_variant_builder_add (&builder, "s", name.c_str ());
  return call_testing_void (connection, "EmitFeaturesSet", g_variant_new ("(as)", &builder), error);
}

bool
ffs_emit_raw (GDBusConnection *connection, GVariant *body, GError **error)
{
  g_autoptr (GVariant) owned = g_variant_ref_sink (body);
  g_return_val_if_fail (g_variant_is_of_type (owned, G_VARIANT_TYPE_TUPLE), false);

  /* Each argument travels boxed, since D-Bus cannot carry an empty tuple. */
  GVariantBuilder arguments;
  g_variant_builder_init (&arguments, G_VARIANT_TYPE ("av"));
  gsize n = g_variant_n_children (owned);
  for (gsize i = 0; i < n; i++)
    {
      g_autoptr (GVariant) member = g_variant_get_child_value (owned, i);
      g_variant_builder_add (&arguments, "v", member);
    }
  return call_testing_void (connection, "EmitRaw", g_variant_new ("(av)", &arguments), error);
}

bool
ffs_set_mode (GDBusConnection *connection, const char *mode, GError **error)
{
  return call_testing_void (connection, "SetMode", g_variant_new ("(s)", mode), error);
}

bool
ffs_get_call_count (GDBusConnection *connection, guint32 *count, GError **error)
{
  g_autoptr (GVariant) reply = call_testing (connection, "GetCallCount", nullptr,
                                             G_VARIANT_TYPE ("(u)"), error);
  if (reply == nullptr)
    return false;
  g_variant_get (reply, "(u)", count);
  return true;
}

bool
ffs_quit (GDBusConnection *connection, GError **error)
{
  return call_testing_void (connection, "Quit", nullptr, error);
}

std::string
ffs_private_bus_config (const std::string &listen_address)
{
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
