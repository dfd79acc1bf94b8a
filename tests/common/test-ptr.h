/* Owning pointers to GLib objects in tests: std::unique_ptr with the
 * object's release function as its deleter. */
#pragma once

#include <glib-object.h>

#include <memory>

struct GObjectUnref {
  void operator() (gpointer object) const { g_object_unref (object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GHashTableUnref {
  void operator() (GHashTable *table) const { g_hash_table_unref (table); }
};
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;
