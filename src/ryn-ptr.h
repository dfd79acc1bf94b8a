/* Owning pointers for the video library's objects (unique_gptr, see
 * plugin-private.h). The library's header promises only the types and the
 * operations, so the plug-in names the release of each type itself. */
#pragma once

#include "plugin-private.h"
#include "ryn.h"

PLUGIN_DEFINE_GPTR_DELETER (RynSystem, g_object_unref);
PLUGIN_DEFINE_GPTR_DELETER (RynMap, g_object_unref);
PLUGIN_DEFINE_GPTR_DELETER (RynChannel, g_object_unref);
PLUGIN_DEFINE_GPTR_DELETER (RynMode, g_object_unref);
