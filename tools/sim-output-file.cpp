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
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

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

/* Writes all of text to fd; 0, or the errno of the failure. A reader that
 * goes away is a write error (EPIPE), not the end of the process. */
int
write_all (int fd, const gchar *text, gsize length)
{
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
  return write_errno;
}

/* The permission bits a file created now gets: 0666 less the umask. */
int
new_file_mode (void)
{
  const mode_t mask = umask (0);
  umask (mask);
  return (int) (0666 & ~mask);
}

/* A regular file, or nothing yet: written beside it and renamed over it,
 * so that a reader sees the old or the new text whole. The new file gets
 * mode, whatever the umask: an existing file's permission bits are kept.
 * Every error names path, the user's, not the temporary file. */
gboolean
replace (const gchar *path, const gchar *text, gsize length, int mode, GError **error)
{
  g_autofree gchar *temporary = g_strconcat (path, ".XXXXXX", nullptr);
  const int fd = g_mkstemp_full (temporary, O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0)
    return fail_errno (error, SIM_ERROR_RUNTIME, "write", path, errno);
  int write_errno = fchmod (fd, (mode_t) mode) != 0 ? errno : 0;
  if (write_errno == 0)
    write_errno = write_all (fd, text, length);
  if (write_errno == 0 && fsync (fd) != 0)
    write_errno = errno;
  if (close (fd) != 0 && write_errno == 0 && errno != EINTR)
    write_errno = errno;
  if (write_errno == 0 && rename (temporary, path) != 0)
    write_errno = errno;
  if (write_errno == 0)
    return TRUE;
  g_unlink (temporary);
  return fail_errno (error, SIM_ERROR_RUNTIME, "write", path, write_errno);
}

/* The standard stream (1 or 2) that is the file st describes, or -1: a
 * path such as /dev/stdout that leads to where host-sim's own output
 * already goes. */
int
standard_stream (const struct stat &st)
{
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream;
    if (fstat (fd, &stream) == 0 && stream.st_dev == st.st_dev && stream.st_ino == st.st_ino)
      return fd;
  }
  return -1;
}

/* A FIFO or a character device: opened as it is (nothing created, nothing
 * truncated) and written to. */
gboolean
write_in_place (const gchar *path, const gchar *text, gsize length, GError **error)
{
  const int fd = open (path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return fail_errno (error, SIM_ERROR_RUNTIME, "open", path, errno);
  int write_errno = write_all (fd, text, length);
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
  /* Where standard output or error already goes (/dev/stdout with stdout
   * redirected to a file): written there, at the stream's own position,
   * as the shell's other writes to it are, never replaced. */
  if (stat (path, &st) == 0) {
    const int stream = standard_stream (st);
    if (stream >= 0) {
      fflush (stream == STDOUT_FILENO ? stdout : stderr);
      const int write_errno = write_all (stream, text, length);
      if (write_errno != 0)
        return fail_errno (error, SIM_ERROR_RUNTIME, "write", path, write_errno);
      return TRUE;
    }
  }
  if (lstat (path, &st) != 0) {
    if (errno == ENOENT)
      return replace (path, text, length, new_file_mode (), error);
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
