/* The typical device: what a device's host sets beyond the host's own
 * defaults on a two-channel device, the one that host-sim's bare run and
 * the system test's host service both are. Written once, here. */
#pragma once

#include "host.h"

G_BEGIN_DECLS

typedef struct {
  guint channel;         /* 0: the global object; N: channel N, from 1 */
  const gchar *property;
  const gchar *value;    /* as host_object_set_from_string takes it */
} HostTypicalSetting;

/* The typical device's number of channels. */
#define HOST_TYPICAL_N_CHANNELS 2

/* The settings, in the order they are set; *n_settings gets their number. */
const HostTypicalSetting *host_typical_settings (guint *n_settings);

/* Sets the typical settings on conf's objects; a setting for a channel
 * that conf lacks is left out. FALSE with error set as
 * host_object_set_from_string sets it. */
gboolean host_video_conf_set_typical (HostVideoConf *conf, GError **error);

G_END_DECLS
