/* The typical device. */

#include "host-typical.h"

namespace {

const HostTypicalSetting kTypical[] = {
  {0, "max-viewers", "10"},
  {1, "groupview-supported", "true"},
  {1, "video-source-string", "0,1"},
};

}  // namespace

const HostTypicalSetting *
host_typical_settings (guint *n_settings)
{
  *n_settings = G_N_ELEMENTS (kTypical);
  return kTypical;
}

gboolean
host_video_conf_set_typical (HostVideoConf *conf, GError **error)
{
  const guint n_channels = host_video_conf_get_n_channels (conf);
  for (const HostTypicalSetting &setting : kTypical) {
    if (setting.channel > n_channels)
      continue;
    GObject *object = setting.channel == 0
                        ? G_OBJECT (conf)
                        : G_OBJECT (host_video_conf_get_channel (conf, setting.channel - 1));
    if (!host_object_set_from_string (object, setting.property, setting.value, error))
      return FALSE;
  }
  return TRUE;
}
