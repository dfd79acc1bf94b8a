/* The plug-in's one export: the entry point the host calls. */
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS
/* Called once by the host with its global object; returns TRUE on every path. */
__attribute__ ((visibility ("default"))) gboolean video_service_plugin_init (GObject *video_conf) noexcept;
G_END_DECLS
