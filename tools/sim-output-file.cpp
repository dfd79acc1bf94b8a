/* A temporary file and a rename for files, open and write for the rest:
 * renaming over a FIFO, a device node or a symbolic link would put a
 * regular file in its place. */

#include "sim-output-file.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "sim-error.h"

namespace {

gboolean
fail_errno (GError **error, int code, const gchar *what, const gchar *path, int saved_errno)
{
  g_set_error (error, SIM_ERROR, code, "cannot %s '%s': %s", what, path, g_strerror (saved_errno));
  return FALSE;
}

gboolean
refuse (GError **error, const gchar *path, const gchar *what)
{
  g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT, "'%s' is %s: not written", path, what);
  return FALSE;
}

/* A regular file, or nothing yet: written beside it and renamed over it,
 * so that a reader sees the old or the new text whole. An existing file
 * keeps its permission bits. */
gboolean
replace (const gchar *path, const gchar *text, gsize length, int mode, GError **error)
{
  g_autoptr (GError) local_error = nullptr;
  if (g_file_set_contents_full (path, text, (gssize) length, G_FILE_SET_CONTENTS_CONSISTENT, mode,
                                &local_error))
    return TRUE;
  /* GLib's message names the temporary file beside path: name path too. */
  g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME, "cannot write '%s': %s", path,
               local_error->message);
  return FALSE;
}

/* A FIFO or a character device: opened as it is (nothing created, nothing
 * truncated) and written to. A reader that goes away is a write error
 * (EPIPE), not the end of the process. */
gboolean
write_in_place (const gchar *path, const gchar *text, gsize length, GError **error)
{
  const int fd = open (path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return fail_errno (error, SIM_ERROR_RUNTIME, "open", path, errno);
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset (&ignore.sa_mask);
  sigaction (SIGPIPE, &ignore, &saved);
  gsize done = 0;
  int write_errno = 0;
  while (done < length) {
    const ssize_t n = write (fd, text + done, length - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      write_errno = errno;
      break;
    }
    if (n == 0) {
      write_errno = ENOSPC;
      break;
    }
    done += (gsize) n;
  }
  sigaction (SIGPIPE, &saved, nullptr);
  if (close (fd) != 0 && write_errno == 0 && errno != EINTR)
    write_errno = errno;
  if (write_errno != 0)
    return fail_errno (error, SIM_ERROR_RUNTIME, "write", path, write_errno);
  return TRUE;
}

gboolean
write_to (const gchar *path, const struct stat &st, const gchar *text, gsize length,
          GError **error)
{
  if (S_ISREG (st.st_mode))
    return replace (path, text, length, (int) (st.st_mode & 0777), error);
  if (S_ISFIFO (st.st_mode) || S_ISCHR (st.st_mode))
    return write_in_place (path, text, length, error);
  if (S_ISDIR (st.st_mode))
    return refuse (error, path, "a directory");
  if (S_ISBLK (st.st_mode))
    return refuse (error, path, "a block device");
  if (S_ISSOCK (st.st_mode))
    return refuse (error, path, "a socket");
  return refuse (error, path, "neither a file, a FIFO nor a character device");
}

}  // namespace

gboolean
sim_output_file_write (const gchar *path, const gchar *text, gsize length, GError **error)
{
  struct stat st;
  if (lstat (path, &st) != 0) {
    if (errno == ENOENT)
      return replace (path, text, length, 0666, error);
    return fail_errno (error, SIM_ERROR_RUNTIME, "write", path, errno);
  }
  if (!S_ISLNK (st.st_mode))
    return write_to (path, st, text, length, error);

  /* A symbolic link: what it leads to is written, the link stays. */
  if (stat (path, &st) != 0) {
    if (errno == ENOENT)
      return refuse (error, path, "a symbolic link to nothing");
    return fail_errno (error, SIM_ERROR_RUNTIME, "write", path, errno);
  }
  if (!S_ISREG (st.st_mode))
    return write_to (path, st, text, length, error);
  /* The file itself is replaced, beside itself, wherever the link leads. */
  char *resolved = realpath (path, nullptr);
  if (resolved == nullptr)
    return fail_errno (error, SIM_ERROR_RUNTIME, "resolve", path, errno);
  g_autofree gchar *target = g_strdup (resolved);
  free (resolved);
  return replace (target, text, length, (int) (st.st_mode & 0777), error);
}
