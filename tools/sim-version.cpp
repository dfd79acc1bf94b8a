/* host-sim --version. */

#include "sim-version.h"

#include <cstdio>

#include "host-sim-config.h"
#include "sim-error.h"
#include "sim-output.h"

namespace {

/* The version that a module file says it is: the text "NAME VERSION" that
 * it carries in its read-only data, found in the file without loading it,
 * so that a module built for the device can be asked too. */
gboolean
module_version (const std::string &path, std::string *version, GError **error)
{
  g_autofree gchar *contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents (path.c_str (), &contents, &length, error))
    return FALSE;
  const std::string data (contents, length);
  const std::string prefix = std::string ("\0", 1) + HOST_SIM_MODULE_NAME + " ";
  for (std::size_t at = data.find (prefix); at != std::string::npos;
       at = data.find (prefix, at + 1)) {
    const std::size_t start = at + 1, end = data.find ('\0', start);
    if (end == std::string::npos)
      break;
    const std::string text = data.substr (start, end - start);
    const std::string number = text.substr (prefix.size () - 1);
    if (!number.empty () && g_ascii_isdigit (number[0])
        && number.find_first_not_of ("0123456789.abcdefghijklmnopqrstuvwxyz+~-")
             == std::string::npos) {
      *version = text;
      return TRUE;
    }
  }
  g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME,
               "%s carries no version text (\"%s VERSION\"): is it the plug-in's module?",
               path.c_str (), HOST_SIM_MODULE_NAME);
  return FALSE;
}

}  // namespace

int
sim_version_print (const sim_options &options)
{
  printf ("host-sim %s\n", HOST_SIM_VERSION);
  fflush (stdout);
  const std::string module = sim_pick_path (options.module, "HOST_SIM_MODULE", HOST_SIM_MODULE_PATH);
  std::string version;
  g_autoptr (GError) error = nullptr;
  if (!module_version (module, &version, &error)) {
    sim_output_errorf ("--version: %s", error->message);
    return sim_exit_runtime;
  }
  printf ("module %s: %s\n", module.c_str (), version.c_str ());
  return 0;
}
