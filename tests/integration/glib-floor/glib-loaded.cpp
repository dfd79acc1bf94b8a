/* Which GLib this process loaded. Under the glibfloor setup
 * (PLUGIN_RYN_GLIB_FLOOR=MAJOR.MINOR, PLUGIN_RYN_GLIB_FLOOR_LIBDIR=DIR) the
 * loaded GLib must be that release, and GLib, GObject, GIO and json-glib must
 * come from DIR: otherwise the suite beside it ran against the machine's own
 * libraries and proved nothing about the floor. Without the setup: skipped. */

#include <dlfcn.h>
#include <gio/gio.h>
#include <json-glib/json-glib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kSkipped = 77;

std::string
real_path (const char *path)
{
  char resolved[PATH_MAX];
  return realpath (path, resolved) != nullptr ? resolved : path;
}

/* The directory of the loaded object that defines symbol. */
std::string
defining_dir (const void *symbol)
{
  Dl_info info{};
  if (dladdr (symbol, &info) == 0 || info.dli_fname == nullptr)
    return "(unknown)";
  g_autofree gchar *dir = g_path_get_dirname (real_path (info.dli_fname).c_str ());
  return dir;
}

}  // namespace

int
main ()
{
  const char *floor = g_getenv ("PLUGIN_RYN_GLIB_FLOOR");
  const char *libdir = g_getenv ("PLUGIN_RYN_GLIB_FLOOR_LIBDIR");
  if (floor == nullptr || libdir == nullptr) {
    std::puts ("not under the glibfloor setup");
    return kSkipped;
  }

  int failures = 0;
  g_autofree gchar *loaded = g_strdup_printf ("%u.%u", glib_major_version, glib_minor_version);
  std::printf ("GLib loaded: %u.%u.%u (built against %d.%d.%d)\n", glib_major_version,
               glib_minor_version, glib_micro_version, GLIB_MAJOR_VERSION, GLIB_MINOR_VERSION,
               GLIB_MICRO_VERSION);
  if (g_strcmp0 (loaded, floor) != 0) {
    std::printf ("FAIL: GLib %s loaded, the floor is %s\n", loaded, floor);
    failures++;
  }

  const std::string want = real_path (libdir);
  const struct {
    const char *library;
    const void *symbol;
  } kLibraries[] = {
      {"GLib", reinterpret_cast<const void *> (&g_main_loop_new)},
      {"GObject", reinterpret_cast<const void *> (&g_object_new)},
      {"GIO", reinterpret_cast<const void *> (&g_dbus_connection_new_sync)},
      {"json-glib", reinterpret_cast<const void *> (&json_parser_new)},
  };
  for (const auto &library : kLibraries) {
    const std::string dir = defining_dir (library.symbol);
    std::printf ("%s from %s\n", library.library, dir.c_str ());
    if (dir != want) {
      std::printf ("FAIL: %s is not loaded from %s\n", library.library, want.c_str ());
      failures++;
    }
  }
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
