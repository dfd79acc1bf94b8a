/* host-sim --version. */

#include "sim-version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "host-sim-config.h"
#include "sim-error.h"
#include "sim-output.h"

namespace {

/* The most that a module file can be: the plug-in's is some tens of KiB;
 * anything larger than this is no module of it. */
const gsize kMaxModuleSize = 64 * 1024 * 1024;

/* The whole of a module file: a regular file of kMaxModuleSize at most,
 * opened without waiting (a FIFO does not block, a device is not read). */
gboolean
read_module (const std::string &path, std::string *data, GError **error)
{
  const int fd = open (path.c_str (), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME, "cannot open '%s': %s", path.c_str (),
                 g_strerror (errno));
    return FALSE;
  }
  struct stat st;
  gboolean ok = fstat (fd, &st) == 0;
  int read_errno = ok ? 0 : errno;
  if (ok && !S_ISREG (st.st_mode)) {
    g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME,
                 "'%s' is not a regular file: a module is a shared object file", path.c_str ());
    close (fd);
    return FALSE;
  }
  if (ok && (guint64) st.st_size > kMaxModuleSize) {
    g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME,
                 "'%s' is larger than a module can be (%" G_GSIZE_FORMAT " MiB): not read",
                 path.c_str (), kMaxModuleSize / (1024 * 1024));
    close (fd);
    return FALSE;
  }
  /* Read to the end, but never beyond the limit, should the file grow. */
  gchar buffer[65536];
  while (ok && data->size () <= kMaxModuleSize) {
    const ssize_t n = read (fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      read_errno = errno;
      ok = FALSE;
    } else if (n == 0) {
      break;
    } else {
      data->append (buffer, (gsize) n);
    }
  }
  close (fd);
  if (!ok) {
    g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME, "cannot read '%s': %s", path.c_str (),
                 g_strerror (read_errno));
    return FALSE;
  }
  return TRUE;
}

/* The version that a module file says it is: the text "NAME VERSION" that
 * it carries in its read-only data, found in the file without loading it,
 * so that a module built for the device can be asked too. */
gboolean
module_version (const std::string &path, std::string *version, GError **error)
{
  std::string data;
  if (!read_module (path, &data, error))
    return FALSE;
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
  const std::string module
    = sim_pick_path (options.module, "HOST_SIM_MODULE", HOST_SIM_MODULE_PATH);
  std::string version;
  g_autoptr (GError) error = nullptr;
  if (!module_version (module, &version, &error)) {
    sim_output_errorf ("--version: %s", error->message);
    return sim_exit_runtime;
  }
  printf ("module %s: %s\n", module.c_str (), version.c_str ());
  return 0;
}
