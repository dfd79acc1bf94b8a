/* A test helper preloaded beside libryn-trace.so: it puts the tracer into
 * the moments where a host's thread and the tracer's meet, on a word of
 * trace-probe's (which finds these functions with dlsym), so that each of
 * them is certain instead of a matter of luck.
 *
 *   trace_shim_arm_slow_resolve ()  the next dl_iterate_phdr (the tracer's
 *                                   look-up of the library at its first
 *                                   call) says it began and takes a second;
 *                                   the next clock_gettime of that thread
 *                                   after it (the tracer's, when its
 *                                   set-up is done, before the call goes
 *                                   on into the library) waits for
 *                                   trace_shim_forked () (10 s at most)
 *   trace_shim_wait_resolving ()    until it began (false after 10 s)
 *   trace_shim_forked ()            the fork is made
 *   trace_shim_arm_format_block ()  the next __vasprintf_chk of another
 *                                   thread (the writer making an entry's
 *                                   text) waits for trace_shim_release ()
 *   trace_shim_wait_blocked ()      until the writer waits there (false
 *                                   after 10 s)
 *   trace_shim_release ()           lets it go on; false when it had given
 *                                   up waiting (10 s) before
 *   trace_shim_arm_signal (SIG)     the next g_hash_table_lookup called
 *                                   from libryn-trace.so (on a host's
 *                                   thread, trace_lock held) raises SIG
 *
 * With TRACE_SHIM_SECURE=1, getauxval (AT_SECURE) answers 1, as in a
 * process that gained privileges at exec.
 *
 * With TRACE_SHIM_NO_THREAD=1, pthread_create fails with EAGAIN, as in a
 * process that may start no thread (a tight RLIMIT_NPROC or pids.max), and
 * each refusal is said on fd 2, so that check_ryn_trace.py sees how often
 * the tracer tried; TRACE_SHIM_NO_THREAD=quiet refuses without a word (a
 * test whose stderr has no reader). */
#include <errno.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <time.h>
#include <unistd.h>

#include <link.h>

#include <atomic>

namespace {

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t changed = PTHREAD_COND_INITIALIZER;

std::atomic<bool> slow_resolve_armed{false};
bool resolving = false;
std::atomic<bool> hold_clock{false};
pthread_t resolving_thread;
bool forked = false;

std::atomic<bool> format_block_armed{false};
pthread_t format_arming_thread;
bool format_blocked = false, format_released = false, format_gave_up = false;

std::atomic<int> signal_armed{0};

const int kWaitSeconds = 10;

struct timespec
deadline (int seconds)
{
  struct timespec when;
  clock_gettime (CLOCK_REALTIME, &when);
  when.tv_sec += seconds;
  return when;
}

/* Waits under lock until flag is set or kWaitSeconds pass. */
bool
wait_for (const bool &flag)
{
  struct timespec until = deadline (kWaitSeconds);
  pthread_mutex_lock (&lock);
  while (!flag)
    if (pthread_cond_timedwait (&changed, &lock, &until) != 0)
      break;
  bool set = flag;
  pthread_mutex_unlock (&lock);
  return set;
}

void
set_flag (bool &flag)
{
  pthread_mutex_lock (&lock);
  flag = true;
  pthread_cond_broadcast (&changed);
  pthread_mutex_unlock (&lock);
}

/* The definition this one stands in front of, looked up once. */
template <typename Fn>
Fn
next (std::atomic<void *> &slot, const char *name)
{
  void *fn = slot.load (std::memory_order_relaxed);
  if (fn == nullptr) {
    fn = dlsym (RTLD_NEXT, name);
    slot.store (fn, std::memory_order_relaxed);
  }
  return reinterpret_cast<Fn> (fn);
}

std::atomic<void *> real_dl_iterate_phdr{nullptr}, real_clock_gettime{nullptr},
  real_vasprintf_chk{nullptr}, real_g_hash_table_lookup{nullptr}, real_getauxval{nullptr},
  real_pthread_create{nullptr};

/* Whether address is in libryn-trace.so's code. */
bool
in_tracer (void *address)
{
  Dl_info info;
  return dladdr (address, &info) != 0 && info.dli_fname != nullptr
         && strstr (info.dli_fname, "libryn-trace") != nullptr;
}

}  // namespace

extern "C" {

__attribute__ ((visibility ("default"))) void
trace_shim_arm_slow_resolve (void)
{
  slow_resolve_armed = true;
}

__attribute__ ((visibility ("default"))) bool
trace_shim_wait_resolving (void)
{
  return wait_for (resolving);
}

__attribute__ ((visibility ("default"))) void
trace_shim_forked (void)
{
  set_flag (forked);
}

__attribute__ ((visibility ("default"))) void
trace_shim_arm_format_block (void)
{
  format_arming_thread = pthread_self ();
  format_block_armed = true;
}

__attribute__ ((visibility ("default"))) bool
trace_shim_wait_blocked (void)
{
  return wait_for (format_blocked);
}

__attribute__ ((visibility ("default"))) bool
trace_shim_release (void)
{
  pthread_mutex_lock (&lock);
  format_released = true;
  bool in_time = !format_gave_up;
  pthread_cond_broadcast (&changed);
  pthread_mutex_unlock (&lock);
  return in_time;
}

__attribute__ ((visibility ("default"))) void
trace_shim_arm_signal (int sig)
{
  signal_armed = sig;
}

__attribute__ ((visibility ("default"))) int
dl_iterate_phdr (int (*callback) (struct dl_phdr_info *, size_t, void *), void *data)
{
  auto real = next<int (*) (int (*) (struct dl_phdr_info *, size_t, void *), void *)> (
    real_dl_iterate_phdr, "dl_iterate_phdr");
  if (slow_resolve_armed.exchange (false)) {
    resolving_thread = pthread_self ();
    set_flag (resolving);
    sleep (1);
    hold_clock = true;
  }
  return real (callback, data);
}

__attribute__ ((visibility ("default"))) int
clock_gettime (clockid_t clock, struct timespec *now)
{
  auto real = next<int (*) (clockid_t, struct timespec *)> (real_clock_gettime, "clock_gettime");
  if (hold_clock.load () && pthread_equal (pthread_self (), resolving_thread)
      && hold_clock.exchange (false))
    wait_for (forked);
  return real (clock, now);
}

__attribute__ ((visibility ("default"))) int
__vasprintf_chk (char **out, int flag, const char *format, va_list args)
{
  auto real = next<int (*) (char **, int, const char *, va_list)> (real_vasprintf_chk, "__vasprintf_chk");
  if (format_block_armed.load () && !pthread_equal (pthread_self (), format_arming_thread)
      && format_block_armed.exchange (false)) {
    set_flag (format_blocked);
    struct timespec until = deadline (kWaitSeconds);
    pthread_mutex_lock (&lock);
    while (!format_released)
      if (pthread_cond_timedwait (&changed, &lock, &until) != 0) {
        format_gave_up = true;
        break;
      }
    pthread_mutex_unlock (&lock);
  }
  return real (out, flag, format, args);
}

__attribute__ ((visibility ("default"))) void *
g_hash_table_lookup (void *table, const void *key)
{
  auto real
    = next<void *(*) (void *, const void *)> (real_g_hash_table_lookup, "g_hash_table_lookup");
  if (signal_armed.load () != 0 && in_tracer (__builtin_return_address (0))) {
    int sig = signal_armed.exchange (0);
    if (sig != 0)
      raise (sig);
  }
  return real (table, key);
}

__attribute__ ((visibility ("default"))) unsigned long
getauxval (unsigned long type)
{
  auto real = next<unsigned long (*) (unsigned long)> (real_getauxval, "getauxval");
  const char *secure = getenv ("TRACE_SHIM_SECURE");
  if (type == AT_SECURE && secure != nullptr && strcmp (secure, "1") == 0)
    return 1;
  return real (type);
}

__attribute__ ((visibility ("default"))) int
pthread_create (pthread_t *thread, const pthread_attr_t *attr, void *(*start) (void *),
                void *arg) noexcept
{
  const char *refuse = getenv ("TRACE_SHIM_NO_THREAD");
  if (refuse != nullptr && (strcmp (refuse, "1") == 0 || strcmp (refuse, "quiet") == 0)) {
    static const char kLine[] = "trace-shim: pthread_create refused\n";
    if (strcmp (refuse, "quiet") != 0) {
      ssize_t written = write (STDERR_FILENO, kLine, strlen (kLine));
      (void) written;
    }
    return EAGAIN;
  }
  auto real = next<int (*) (pthread_t *, const pthread_attr_t *, void *(*) (void *), void *)> (
    real_pthread_create, "pthread_create");
  return real (thread, attr, start, arg);
}

}  // extern "C"
