/* g_autoptr for the video library's objects. The library's header promises
 * only the types and the operations, so the plug-in names the release of
 * each type itself. */
#pragma once

#include "plugin-private.h"
#include "ryn.h"

G_DEFINE_AUTOPTR_CLEANUP_FUNC (RynSystem, g_object_unref)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (RynMap, g_object_unref)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (RynChannel, g_object_unref)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (RynMode, g_object_unref)
