/* The host's plug-in loader: opens the module, finds its entry point by name
 * and calls it once with the global object. Plug-ins are never unloaded. */

#include "host.h"

#include <dlfcn.h>

namespace {
using EntryPoint = gboolean (*) (GObject *video_conf);
constexpr const char kEntryPointName[] = "video_service_plugin_init";
}  // namespace

gboolean
host_load_plugin (const gchar *module_path, HostVideoConf *conf, gboolean *result, GError **error)
{
  g_return_val_if_fail (module_path != nullptr, FALSE);
  g_return_val_if_fail (HOST_IS_VIDEO_CONF (conf), FALSE);

  /* dlopen would take the empty name for the main program. */
  if (*module_path == '\0') {
    g_set_error (error, HOST_ERROR, HOST_ERROR_LOAD, "cannot load plug-in: no module path given");
    return FALSE;
  }

  void *module = dlopen (module_path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char *reason = dlerror ();
    g_set_error (error, HOST_ERROR, HOST_ERROR_LOAD, "cannot load plug-in %s: %s", module_path,
                 reason != nullptr ? reason : "unknown error");
    return FALSE;
  }

  dlerror ();
  void *symbol = dlsym (module, kEntryPointName);
  if (symbol == nullptr) {
    const char *reason = dlerror ();
    g_set_error (error, HOST_ERROR, HOST_ERROR_LOAD, "plug-in %s has no entry point %s: %s", module_path,
                 kEntryPointName, reason != nullptr ? reason : "symbol is NULL");
    return FALSE;
  }

  auto entry = reinterpret_cast<EntryPoint> (symbol);
  gboolean entry_result = entry (G_OBJECT (conf));
  if (result != nullptr)
    *result = entry_result;
  return TRUE;
}
