/*
 * Wraps the host's loader, property setter and channel lookup for tests. A GLib error becomes a
 * recorded failure with its message, and the caller still gets a plain result to go on with.
 */
#include "test-host.h"

#include <gtest/gtest.h>

#include <string>

#include "test-env.h"
#include "test-log.h"

namespace test_host {

gboolean
load_plugin (HostVideoConf *conf)
{
  // Stays FALSE unless the loader stores what the entry point returned.
  gboolean result = FALSE;
  g_autoptr (GError) error = nullptr;
  const std::string path = test_env::module_path ();
  if (!host_load_plugin (path.c_str (), conf, &result, &error)) {
    ADD_FAILURE () << "the host cannot load " << path << ": " << (error != nullptr ? error->message : "?");
    return FALSE;
  }
  return result;
}

bool
set_property (gpointer object, const char *property, const char *text)
{
  g_autoptr (GError) error = nullptr;
  if (host_object_set_from_string (G_OBJECT (object), property, text, &error))
    return true;
  ADD_FAILURE () << "the host refuses " << property << " = "
                 << test_log::printable (text != nullptr ? text : "(null)") << ": "
                 << (error != nullptr ? error->message : "?");
  return false;
}

GObject *
channel (HostVideoConf *conf, guint number)
{
  // The host counts from 0, so channel 1 is index 0; the number must be at least 1.
  return G_OBJECT (host_video_conf_get_channel (conf, number - 1));
}

}  // namespace test_host
