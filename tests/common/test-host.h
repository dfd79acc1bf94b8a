/* Driving the built module as the host does: the host's loader on the module
 * meson built, properties set from their text, channels by number. Failures
 * are reported with ADD_FAILURE, so a test goes on to what it checks. */
#pragma once

#include <glib-object.h>

#include "host.h"

namespace test_host {
/* host_load_plugin on the built module (test_env::module_path); ADD_FAILURE
 * when the loader fails. Returns what the entry point returned, FALSE when
 * it was not called. */
gboolean load_plugin (HostVideoConf *conf);
/* host_object_set_from_string; ADD_FAILURE when the host refuses the text.
 * Returns whether the host took it. */
bool set_property (gpointer object, const char *property, const char *text);
/* Channel object by number, from 1. */
GObject *channel (HostVideoConf *conf, guint number);
}  // namespace test_host
