/* Owning pointers to GLib objects for test fixtures' members, where
 * g_autoptr cannot go (it owns locals only): std::unique_ptr with the
 * object's release function as its deleter. */
#pragma once

#include <glib-object.h>

#include <memory>

struct GObjectUnref {
  void operator() (gpointer object) const { g_object_unref (object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
