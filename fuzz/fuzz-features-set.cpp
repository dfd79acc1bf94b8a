/* The "FeaturesSet" handler on signal parameters of any type and any bytes,
 * untrusted as a message body from the bus is.
 *
 * The handler asks the service again when the parameters name the flag, and
 * that call needs the client's bus connection: the handler is only ever
 * reached through a subscription on it. So the target first starts the
 * client for real, on a private bus of its own where no service owns the
 * name; every "Get" then fails at once with the bus's error.
 *
 * Checked on every run: parameters of type "(as)" that name
 * "pass_signed_video_default" (anywhere, any number of times) log the
 * failed "Get" at error severity and then the handler's warning, once each;
 * any other parameters log nothing; the cached flag never changes. */

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>

#include "feature_flag_testing.h"
#include "fuzz-common.h"

namespace {

constexpr char kFlag[] = "pass_signed_video_default";
constexpr char kGetFailed[] = "Failed to get feature flag 'pass_signed_video_default': ";
constexpr char kHandlerWarning[] = "failed to get value of 'pass_signed_video_default' feature flag";

const char *const kFixedTypes[] = {
  "(as)",      /* what the service sends */
  "as",        /* the list without its tuple */
  "(asu)",     /* more members than one */
  "(aas)",
  "(a{sb})",   /* the reply's shape */
  "(s)",
  "(v)",
  "()",
};

GTestDBus *bus;

void
stop_bus ()
{
  g_test_dbus_down (bus);
  g_object_unref (bus);
}

bool
names_flag (GVariant *parameters)
{
  if (!g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(as)")))
    return false;
  g_autoptr (GVariant) names = g_variant_get_child_value (parameters, 0);
  for (gsize i = 0; i < g_variant_n_children (names); i++) {
    g_autoptr (GVariant) name = g_variant_get_child_value (names, i);
    if (strcmp (g_variant_get_string (name, nullptr), kFlag) == 0)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int
LLVMFuzzerInitialize (int *, char ***)
{
  fuzz::log_install ();

  bus = g_test_dbus_new (G_TEST_DBUS_NONE);
  g_test_dbus_up (bus);
  const gchar *address = g_test_dbus_get_bus_address (bus);
  if (address == nullptr)
    fuzz::fail ("no private bus: is dbus-daemon installed?");
  g_setenv ("DBUS_SYSTEM_BUS_ADDRESS", address, TRUE);
  atexit (stop_bus);

  /* Connection and subscription succeed; the first "Get" fails for want of
   * a service, which leaves the flag false. */
  if (feature_flag_init ())
    fuzz::fail ("the client started although no service runs");
  std::vector<fuzz::LogLine> lines = fuzz::log_take ();
  if (lines.size () != 1 || !g_str_has_prefix (lines[0].message.c_str (), kGetFailed))
    fuzz::fail ("the client did not get as far as its first \"Get\"");
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  g_autoptr (GVariant) parameters = fuzz::variant_from_input (data, size, kFixedTypes, G_N_ELEMENTS (kFixedTypes));
  if (parameters == nullptr)
    return 0;

  const bool named = names_flag (parameters);
  features_set_cb (nullptr, "com.dornik.FeatureFlagService1", "/com/dornik/FeatureFlagService1",
                   "com.dornik.FeatureFlagService1", "FeaturesSet", parameters, nullptr);

  if (feature_flag_pass_signed_video ())
    fuzz::fail ("the flag turned true without a reply");

  std::vector<fuzz::LogLine> lines = fuzz::log_take ();
  if (named) {
    if (lines.size () != 2 || lines[0].level != G_LOG_LEVEL_CRITICAL
        || !g_str_has_prefix (lines[0].message.c_str (), kGetFailed) || lines[1].level != G_LOG_LEVEL_WARNING
        || lines[1].message != kHandlerWarning)
      fuzz::fail ("a signal naming the flag logged %zu lines, not the failed \"Get\" and the warning",
                  lines.size ());
  } else if (!lines.empty ()) {
    fuzz::fail ("a signal that does not name the flag logged \"%s\"", lines[0].message.c_str ());
  }
  return 0;
}
