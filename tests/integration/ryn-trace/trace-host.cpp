/* A host as the device has one: it does not link the video library; only
 * the plug-in it loads (dlopen with RTLD_LOCAL, through the stand-in host's
 * loader) brings libryn.so.1 in. The tracer, preloaded, must still find the
 * library's definitions. Loads the module with two channels, changes one
 * property, and exits 0 when the entry point returned TRUE.
 *
 *   trace-host MODULE */
#include <cstdio>

#include "host.h"

int
main (int argc, char **argv)
{
  if (argc != 2) {
    fprintf (stderr, "usage: trace-host MODULE\n");
    return 2;
  }
  HostVideoConf *conf = host_video_conf_new (2);
  gboolean result = FALSE;
  GError *error = nullptr;
  if (!host_load_plugin (argv[1], conf, &result, &error)) {
    fprintf (stderr, "trace-host: %s\n", error->message);
    g_error_free (error);
    return 1;
  }
  if (!host_object_set_from_string (G_OBJECT (host_video_conf_get_channel (conf, 1)),
                                    "h264-profile", "main", &error)) {
    fprintf (stderr, "trace-host: %s\n", error->message);
    g_error_free (error);
    return 1;
  }
  g_object_unref (conf);
  return result ? 0 : 1;
}
