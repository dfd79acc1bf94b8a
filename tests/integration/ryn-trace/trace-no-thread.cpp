/* A process that may start no thread, as under a tight RLIMIT_NPROC or
 * pids.max: preloaded behind the tracer, pthread_create fails with EAGAIN,
 * and each call says so on fd 2 (unless TRACE_NO_THREAD_QUIET is set: a
 * test whose stderr has no reader), so that check_ryn_trace.py sees how
 * often the tracer tried. */
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern "C" __attribute__ ((visibility ("default"))) int
pthread_create (pthread_t *, const pthread_attr_t *, void *(*) (void *), void *) noexcept
{
  static const char kLine[] = "trace-no-thread: pthread_create refused\n";
  if (getenv ("TRACE_NO_THREAD_QUIET") == nullptr) {
    ssize_t written = write (STDERR_FILENO, kLine, strlen (kLine));
    (void) written;
  }
  return EAGAIN;
}
