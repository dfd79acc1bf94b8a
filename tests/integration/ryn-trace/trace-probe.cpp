/* Calls the video library directly, with libryn-trace.so preloaded in front
 * of the stand-in library, in ways the plug-in never does: a NULL map, no
 * error slot, an error slot that is not empty, a map and a channel that the
 * tracer never saw created, maps finalised and made again, and many threads
 * at once. It checks that every call returns what the library returned and
 * leaves the error slot as the library left it; check_ryn_trace.py checks
 * what the tracer wrote.
 *
 *   trace-probe edges|reuse|threads
 *   trace-probe reuse --pause   then prints "ready", waits for a line on
 *                               stdin and applies one map more
 *   trace-probe fd2 FILE [--call-first]
 *                               closes stderr, opens FILE (as fd 2), writes
 *                               "data" there and makes quiet calls (and
 *                               some before it closes stderr)
 *   trace-probe detach FD [--call]
 *                               puts /dev/null on its stdout and stderr as
 *                               a daemon does (and calls after), writes
 *                               "detached" to FD, closes it and waits for
 *                               a line on stdin
 *   trace-probe stdio-closed TRACE
 *                               started with fd 2 closed: one call, then,
 *                               once TRACE holds it, fails unless fd 2 is
 *                               still closed
 *   trace-probe reuse-trace-fd TRACE FILE
 *                               one call; once TRACE holds it, closes the
 *                               tracer's descriptor of TRACE and opens FILE
 *                               under its number, writes "data" there and
 *                               exits
 *   trace-probe fork-setup      forks while another thread's first call
 *                               sets the tracer up (with trace-shim); the
 *                               child calls and must exit
 *   trace-probe fork-format     forks while the writer makes an entry's
 *                               text (with trace-shim): fork () must not
 *                               wait for it
 *   trace-probe exit-in-handler N
 *                               N settings calls, then one during which a
 *                               SIGTERM handler calls exit (0) while the
 *                               tracer holds its lock (with trace-shim)
 *   trace-probe forge           a key, a profile and an error message with
 *                               a newline, a tab and a backslash
 *   trace-probe fork [--child-idle]
 *                               calls from two threads, forks while they
 *                               run; the child calls too (unless idle)
 *                               and exits
 *   trace-probe burst N         N settings calls, every seventh failed,
 *                               and one map with a 300 KB layout
 *   trace-probe text            a string value and an error message that
 *                               are not UTF-8
 *   trace-probe snapshot        one map changed and applied 2000 times;
 *                               then prints "ready" and waits for a line
 *                               on stdin before it exits
 *   trace-probe host-state      each operation called with errno set and
 *                               an error of the dynamic linker pending;
 *                               prints what each call left of both
 *
 * Exit status 0 when every check held; each failed check is printed. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ryn-control.h"

namespace {

int failures = 0;

void
check (bool condition, const std::string &what)
{
  if (!condition) {
    fprintf (stderr, "trace-probe: FAILED: %s\n", what.c_str ());
    failures++;
  }
}

/* The stand-in's own definition, past the tracer: what the tracer never sees. */
template <typename Fn>
Fn
bypass (Fn, const char *name)
{
  void *library = dlopen ("libryn.so.1", RTLD_NOW | RTLD_NOLOAD);
  void *fn = library != nullptr ? dlvsym (library, name, "RYN_1.876") : nullptr;
  check (fn != nullptr, std::string ("the stand-in defines ") + name);
  return reinterpret_cast<Fn> (fn);
}

/* Says "ready" and waits for the test's line on stdin; false when stdin
 * ends first. */
bool
ready_then_wait (void)
{
  printf ("ready\n");
  fflush (stdout);
  char line[16];
  return fgets (line, sizeof line, stdin) != nullptr;
}

/* The stand-in's g_return_if_fail checks say so at critical level; here
 * they are what is being provoked. */
GLogWriterOutput
quiet_writer (GLogLevelFlags level, const GLogField *fields, gsize n_fields, gpointer) noexcept
{
  if ((level & G_LOG_LEVEL_CRITICAL) != 0)
    return G_LOG_WRITER_HANDLED;
  return g_log_writer_default (level, fields, n_fields, nullptr);
}

void
edges (void)
{
  g_autoptr (GError) error = nullptr;
  RynChannel *channel = ryn_channel_get (1, &error);
  check (channel != nullptr && error == nullptr, "channel 1 is given");
  check (ryn_channel_get_id (channel) == ryn_control_channel_id_for_number (1),
         "ryn_channel_get_id returns the library's id");

  RynMap *map = ryn_map_new ();
  check (map != nullptr, "ryn_map_new gives a map");
  ryn_map_set_uint32 (map, "a", 1);
  ryn_map_set_string (map, "s", "x\"y");
  ryn_map_set_boolean (map, "b", TRUE);
  ryn_map_set_double (map, "d", 2.5);
  ryn_map_set_uint32 (map, "a", 7);
  check (ryn_channel_set_settings (channel, map, &error) && error == nullptr,
         "set_settings succeeds with the slot empty");
  check (ryn_map_get_boolean (map, "b", FALSE), "get_boolean returns the entry");
  check (ryn_map_get_boolean (map, "none", TRUE), "get_boolean returns the fallback");
  check (!ryn_map_contains (map, "zz"), "contains says no for a missing key");

  /* A failure with its message, then the same failure without an error slot. */
  ryn_control_fail_call (CALL_OP_CHANNEL_SET_STREAM_PROFILE, 0, "encoder busy");
  check (!ryn_channel_set_stream_profile (channel, "default", 2, map, &error),
         "an injected failure returns FALSE");
  check (error != nullptr && g_error_matches (error, RYN_ERROR, RYN_ERROR_FAILED)
           && strcmp (error->message, "encoder busy") == 0,
         "the library's error reaches the caller");
  g_clear_error (&error);
  check (!ryn_channel_set_stream_profile (channel, "default", 3, map, nullptr),
         "a failure without an error slot returns FALSE");

  /* An error slot that already holds an error: the library refuses the
   * call and the slot keeps the caller's error. */
  GError *earlier = g_error_new_literal (RYN_ERROR, RYN_ERROR_INVALID, "earlier");
  GError *slot = earlier;
  check (!ryn_channel_set_settings (channel, map, &slot), "a full slot is refused");
  check (slot == earlier, "the full slot is left as it was");
  g_error_free (earlier);

  /* No map at all. */
  check (!ryn_channel_set_settings (channel, nullptr, &error) && error == nullptr,
         "set_settings of no map returns FALSE, slot empty");
  ryn_map_set_uint32 (nullptr, "a", 1);
  check (ryn_map_get_boolean (nullptr, "k", TRUE), "get_boolean of no map returns the fallback");

  /* A map and a channel the tracer never saw made. */
  RynMap *unseen = bypass (&ryn_map_new, "ryn_map_new") ();
  bypass (&ryn_map_set_uint32, "ryn_map_set_uint32") (unseen, "early", 1);
  ryn_map_set_uint32 (unseen, "late", 5);
  RynMode *mode = ryn_mode_new (&error);
  check (mode != nullptr && error == nullptr, "ryn_mode_new gives a mode");
  check (ryn_mode_apply (mode, unseen, &error) && error == nullptr, "mode_apply of an unseen map");
  RynChannel *other = bypass (&ryn_channel_get, "ryn_channel_get") (2, nullptr);
  check (ryn_channel_set_settings (other, map, &error), "set_settings on an unseen channel");
  check (ryn_channel_get_id (other) == ryn_control_channel_id_for_number (2),
         "the id of an unseen channel");
  check (ryn_channel_set_settings (other, map, &error), "set_settings on it again");
  check (ryn_stream_set_limit (map, &error) && error == nullptr, "stream_set_limit succeeds");

  /* A channel the library does not give. */
  check (ryn_channel_get (0, &error) == nullptr && error != nullptr, "channel 0 is refused");
  g_clear_error (&error);

  g_object_unref (mode);
  g_object_unref (unseen);
  g_object_unref (map);
  g_object_unref (other);
  g_object_unref (channel);
}

/* Maps made and finalised one after another: memory comes back, and a map
 * at an old address must not show the old map's entries, also when the
 * tracer did not see it made (every second map here). */
void
reuse (void)
{
  auto unseen_map_new = bypass (&ryn_map_new, "ryn_map_new");
  gpointer last = nullptr;
  guint reused = 0;
  for (guint i = 0; i < 200; i++) {
    RynMap *map = i % 2 == 0 ? ryn_map_new () : unseen_map_new ();
    reused += map == last ? 1 : 0;
    last = map;
    g_autofree gchar *key = g_strdup_printf ("k%u", i);
    ryn_map_set_uint32 (map, key, i);
    g_autoptr (GError) error = nullptr;
    check (ryn_stream_set_limit (map, &error), "stream_set_limit succeeds");
    g_object_unref (map);
  }
  /* Without reuse (a sanitizer's quarantine) the check proves less. */
  fprintf (stderr, "trace-probe: %u of 200 maps at the address of the one before\n", reused);
}

const guint kThreads = 8;
const guint kRounds = 100;

void
thread_main (guint thread)
{
  g_autoptr (GError) error = nullptr;
  RynChannel *channel = ryn_channel_get (thread + 1, &error);
  check (channel != nullptr, "each thread's channel");
  for (guint i = 0; i < kRounds; i++) {
    RynMap *map = ryn_map_new ();
    ryn_map_set_uint32 (map, "thread", thread);
    ryn_map_set_uint32 (map, "round", i);
    check (ryn_channel_set_settings (channel, map, &error), "set_settings from a thread");
    g_object_unref (map);
  }
  g_object_unref (channel);
}

void
threads (void)
{
  std::vector<std::thread> running;
  for (guint t = 0; t < kThreads; t++)
    running.emplace_back (thread_main, t);
  for (std::thread &thread : running)
    thread.join ();
}

/* Settings calls that print nothing: 50, the tenth refused. */
void
quiet_calls (guint who, guint n)
{
  g_autoptr (GError) error = nullptr;
  RynChannel *channel = ryn_channel_get (1, &error);
  check (channel != nullptr, "channel 1 is given");
  for (guint i = 0; i < n; i++) {
    RynMap *map = ryn_map_new ();
    ryn_map_set_uint32 (map, "who", who);
    ryn_map_set_uint32 (map, "i", i);
    ryn_channel_set_settings (channel, map, nullptr);
    g_object_unref (map);
  }
  g_object_unref (channel);
}

int
fd2 (const char *path, bool call_first)
{
  if (call_first)
    quiet_calls (1, 5);
  close (STDERR_FILENO);
  int fd = open (path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd != STDERR_FILENO)
    return 3;
  if (write (fd, "data\n", 5) != 5)
    return 4;
  ryn_control_fail_call (CALL_OP_CHANNEL_SET_SETTINGS, 9, "refused");
  quiet_calls (0, 50);
  return failures == 0 ? 0 : 1;
}

/* Two threads of the parent have made their calls and wait (outside GLib:
 * a child of a threaded process must not find one of GLib's locks taken)
 * while the tracer's writer is still sending them, and the main thread
 * forks: the child's calls (who=9) are traced by a writer of its own,
 * nothing the parent queued before the fork is sent twice, and the
 * parent's threads go on after it. */
/* In the child of a threaded process what the parent's other threads
 * (its own and the tracer's writer, GLib's per-thread caches) hold is
 * referenced only from stacks and thread data the child does not have:
 * LeakSanitizer, when present, skips the child's check at exit. */
bool in_fork_child = false;

}  // namespace

extern "C" int
__lsan_is_turned_off (void)
{
  return in_fork_child ? 1 : 0;
}

namespace {

/* Plain pthread objects: nothing to destroy at exit, where the child
 * would wait for the parent's waiters. */
pthread_mutex_t fork_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t fork_cond = PTHREAD_COND_INITIALIZER;
guint ready_threads = 0;
bool forked = false;

void
calls_around_fork (guint who)
{
  quiet_calls (who, 100);
  pthread_mutex_lock (&fork_lock);
  ready_threads++;
  pthread_cond_broadcast (&fork_cond);
  while (!forked)
    pthread_cond_wait (&fork_cond, &fork_lock);
  pthread_mutex_unlock (&fork_lock);
  quiet_calls (who + 10, 100);
}

int
fork_while_tracing (gboolean child_calls)
{
  std::thread a (calls_around_fork, 1);
  std::thread b (calls_around_fork, 2);
  quiet_calls (3, 20);
  pthread_mutex_lock (&fork_lock);
  while (ready_threads < 2)
    pthread_cond_wait (&fork_cond, &fork_lock);
  pid_t child = fork ();
  if (child != 0) {
    forked = true;
    pthread_cond_broadcast (&fork_cond);
  }
  pthread_mutex_unlock (&fork_lock);
  if (child == 0) {
    /* Never outlive a parent that the test has stopped. */
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    in_fork_child = true;
    if (child_calls)
      quiet_calls (9, 50);
    exit (failures == 0 ? 0 : 1);
  }
  a.join ();
  b.join ();
  quiet_calls (4, 20);
  int status = 0;
  check (child > 0 && waitpid (child, &status, 0) == child && WIFEXITED (status)
           && WEXITSTATUS (status) == 0,
         "the child ran its calls and exited 0");
  return failures == 0 ? 0 : 1;
}

/* A daemon's detach: /dev/null on stdout and stderr; the test then finds
 * its stderr pipe closed by every writer. */
int
detach (int fd, bool call)
{
  int null = open ("/dev/null", O_WRONLY);
  if (null < 0 || dup2 (null, STDOUT_FILENO) < 0 || dup2 (null, STDERR_FILENO) < 0)
    return 3;
  close (null);
  if (call)
    quiet_calls (0, 5);
  if (write (fd, "detached\n", 9) != 9)
    return 4;
  close (fd);
  char line[16];
  if (fgets (line, sizeof line, stdin) == nullptr)
    return 5;
  return failures == 0 ? 0 : 1;
}

/* Waits up to 20 s until the file at path holds something: the tracer's
 * writer has opened it and written. */
bool
wait_for_content (const char *path)
{
  for (int i = 0; i < 2000; i++) {
    struct stat st;
    if (stat (path, &st) == 0 && st.st_size > 0)
      return true;
    usleep (10000);
  }
  return false;
}

/* The descriptor of this process that refers to path, or -1. */
int
fd_of (const char *path)
{
  struct stat want;
  if (stat (path, &want) != 0)
    return -1;
  for (int fd = 3; fd < 1024; fd++) {
    struct stat st;
    if (fstat (fd, &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino)
      return fd;
  }
  return -1;
}

/* Started with fd 2 closed (stderr is not there: the outcome is the exit
 * status). */
int
stdio_closed (const char *trace)
{
  if (fcntl (STDERR_FILENO, F_GETFD) != -1)
    return 3;
  quiet_calls (0, 1);
  if (!wait_for_content (trace))
    return 4;
  struct stat st, of_trace;
  if (fstat (STDERR_FILENO, &st) == 0 && stat (trace, &of_trace) == 0
      && st.st_dev == of_trace.st_dev && st.st_ino == of_trace.st_ino)
    return 5;  /* the trace file became the host's stderr */
  return failures == 0 ? 0 : 1;
}

/* A host that closes a descriptor it did not open and opens its own file
 * under that number, as a daemon closing every descriptor does. */
int
reuse_trace_fd (const char *trace, const char *path)
{
  quiet_calls (0, 1);
  check (wait_for_content (trace), "the trace holds the call");
  int tracer_fd = fd_of (trace);
  check (tracer_fd >= 0, "the tracer's descriptor of the trace");
  if (tracer_fd < 0)
    return 1;
  close (tracer_fd);
  int fd = open (path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  check (fd >= 0 && (fd == tracer_fd || dup2 (fd, tracer_fd) == tracer_fd),
         "the file under the tracer's number");
  if (fd != tracer_fd)
    close (fd);
  check (write (tracer_fd, "data\n", 5) == 5, "the data is written");
  return failures == 0 ? 0 : 1;
}

/* The control functions of trace-shim, preloaded. */
template <typename Fn>
Fn
shim (const char *name)
{
  void *fn = dlsym (RTLD_DEFAULT, name);
  check (fn != nullptr, std::string ("trace-shim is preloaded: ") + name);
  if (fn == nullptr)
    exit (2);
  return reinterpret_cast<Fn> (fn);
}

/* Waits up to 20 s for child; kills it and says so when it does not end. */
bool
child_exits_zero (pid_t child)
{
  for (int i = 0; i < 2000; i++) {
    int status = 0;
    pid_t done = waitpid (child, &status, WNOHANG);
    if (done == child)
      return WIFEXITED (status) && WEXITSTATUS (status) == 0;
    if (done < 0)
      return false;
    usleep (10000);
  }
  kill (child, SIGKILL);
  waitpid (child, nullptr, 0);
  return false;
}

/* Another thread's first call is setting the tracer up (the shim makes
 * its look-up of the library take a second) when this thread forks: the
 * child's own first call must not wait for a set-up that, in the child,
 * nobody is making. */
int
fork_during_setup (void)
{
  auto arm = shim<void (*) (void)> ("trace_shim_arm_slow_resolve");
  auto wait_resolving = shim<bool (*) (void)> ("trace_shim_wait_resolving");
  auto forked = shim<void (*) (void)> ("trace_shim_forked");
  std::thread first ([arm] {
    arm ();
    RynMap *map = ryn_map_new ();
    g_object_unref (map);
  });
  check (wait_resolving (), "the first call sets the tracer up");
  pid_t child = fork ();
  if (child == 0) {
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    in_fork_child = true;
    /* Not shown by default: the child starts no writer thread. */
    RynMap *map = ryn_map_new ();
    g_object_unref (map);
    _exit (0);
  }
  /* Until now the first thread, its set-up done, waits outside the tracer
   * and the library (the shim holds it): the child finds no lock of
   * GLib's or the library's held. */
  forked ();
  first.join ();
  check (child > 0 && child_exits_zero (child),
         "the child's first call returned and the child exited");
  return failures == 0 ? 0 : 1;
}

/* The writer is making an entry's text (the shim holds it there) when the
 * host forks: fork () goes ahead at once, and the shim is let go only
 * after. */
int
fork_during_format (void)
{
  auto arm = shim<void (*) (void)> ("trace_shim_arm_format_block");
  auto wait_blocked = shim<bool (*) (void)> ("trace_shim_wait_blocked");
  auto release = shim<bool (*) (void)> ("trace_shim_release");
  arm ();
  quiet_calls (0, 1);
  check (wait_blocked (), "the writer makes the entry's text");
  pid_t child = fork ();
  if (child == 0) {
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    in_fork_child = true;
    _exit (0);
  }
  check (release (), "fork () returned while the writer was making the text");
  check (child > 0 && child_exits_zero (child), "the child exited");
  return failures == 0 ? 0 : 1;
}

void
exit_on_signal (int) noexcept
{
  /* Not async-signal-safe, and common in daemons. */
  exit (0);
}

int
exit_in_handler (guint n)
{
  auto arm = shim<void (*) (int)> ("trace_shim_arm_signal");
  signal (SIGTERM, exit_on_signal);
  quiet_calls (0, n);
  arm (SIGTERM);
  quiet_calls (1, 1);
  check (false, "exit () in the handler ended the process");
  return 1;
}

/* Texts of the caller's and the library's that hold what ends a line. */
int
forge (void)
{
  g_autoptr (GError) error = nullptr;
  RynChannel *channel = ryn_channel_get (1, &error);
  check (channel != nullptr, "channel 1 is given");
  RynMap *map = ryn_map_new ();
  ryn_map_set_uint32 (map, "k\nryn_mode_apply map#9 {}", 1);
  ryn_control_fail_call (CALL_OP_CHANNEL_SET_STREAM_PROFILE, 0,
                         "busy\nryn_mode_apply map#9 {forged=u:1} = TRUE <0.000001>");
  check (!ryn_channel_set_stream_profile (channel, "main\tx\\y\nryn_mode_apply", 2, map,
                                          &error),
         "the injected failure");
  g_object_unref (map);
  g_object_unref (channel);
  return failures == 0 ? 0 : 1;
}

int
burst (guint n)
{
  g_autoptr (GError) error = nullptr;
  RynChannel *channel = ryn_channel_get (1, &error);
  check (channel != nullptr, "channel 1 is given");
  for (guint i = 0; i < n; i++) {
    if (i % 7 == 3) {
      g_autofree gchar *message = g_strdup_printf ("refused %u", i);
      ryn_control_fail_call (CALL_OP_CHANNEL_SET_SETTINGS, i + 1, message);
    }
  }
  for (guint i = 0; i < n; i++) {
    RynMap *map = ryn_map_new ();
    ryn_map_set_uint32 (map, "i", i);
    g_clear_error (&error);
    ryn_channel_set_settings (channel, map, &error);
    g_object_unref (map);
  }
  /* One entry far larger than a datagram. */
  GString *layout = g_string_new (nullptr);
  while (layout->len < 300 * 1024)
    g_string_append (layout, "1920x1080+0+0,");
  RynMap *map = ryn_map_new ();
  ryn_map_set_string (map, "layout", layout->str);
  RynMode *mode = ryn_mode_new (&error);
  check (ryn_mode_apply (mode, map, &error), "the large mode is applied");
  g_object_unref (mode);
  g_object_unref (map);
  g_string_free (layout, TRUE);
  g_object_unref (channel);
  return failures == 0 ? 0 : 1;
}

int
text (void)
{
  g_autoptr (GError) error = nullptr;
  RynMap *map = ryn_map_new ();
  ryn_map_set_string (map, "name", "caf\xc3\xa9 \xff\xfe end\xc3");
  ryn_control_fail_call (CALL_OP_STREAM_SET_LIMIT, 0, "bad \xe2\x82 byte");
  check (!ryn_stream_set_limit (map, &error), "the injected failure");
  g_object_unref (map);
  return failures == 0 ? 0 : 1;
}

/* One map, changed between the calls that apply it: each call's line must
 * show the entries as they were at that call, also when the writer formats
 * it long after (check_ryn_trace.py reads the trace only once all calls are
 * made). */
int
snapshot (void)
{
  RynMap *map = ryn_map_new ();
  for (guint i = 0; i < 2000; i++) {
    ryn_map_set_uint32 (map, "k", i);
    g_autofree gchar *value = g_strdup_printf ("v%u", i);
    ryn_map_set_string (map, "s", value);
    check (ryn_stream_set_limit (map, nullptr), "stream_set_limit succeeds");
  }
  g_object_unref (map);
  if (!ready_then_wait ())
    return 1;
  return failures == 0 ? 0 : 1;
}

/* A host's errno and its pending dlerror () are its own: each call is made
 * with both set, and what the call left of them is printed, one line per
 * call (the error slot of the failed ones too), for comparison with a run
 * without the tracer. Every operation once, and the fallible ones again
 * failing. */
guint state_calls = 0;

void
set_host_state (void)
{
  check (dlopen ("libryn-probe-no-such-library.so", RTLD_NOW) == nullptr,
         "a library that is not there is not loaded");
  errno = static_cast<int> (1000 + state_calls);
}

void
print_host_state (const char *op)
{
  int left = errno;
  const char *pending = dlerror ();
  printf ("%s errno=%s dlerror=%s\n", op,
          left == static_cast<int> (1000 + state_calls) ? "kept" : g_strerror (left),
          pending != nullptr && strstr (pending, "libryn-probe-no-such-library.so") != nullptr
            ? "kept" : pending != nullptr ? pending : "cleared");
  state_calls++;
}

#define HOST_STATE(op, call) \
  do { \
    set_host_state (); \
    call; \
    print_host_state (op); \
  } while (0)

int
host_state (void)
{
  /* The library's types are registered before the first traced call. The
   * first instance of a type takes GLib's type lock for writing; when the
   * tracer's writer holds it at that moment, the futex wait inside GLib
   * leaves EAGAIN in errno, a change of GLib's own that any second thread of
   * the host's can cause, tracer or not. */
  g_type_ensure (ryn_system_get_type ());
  g_type_ensure (ryn_map_get_type ());
  g_type_ensure (ryn_channel_get_type ());
  g_type_ensure (ryn_mode_get_type ());
  RynSystem *system = nullptr;
  RynMap *caps = nullptr, *map = nullptr;
  RynChannel *channel = nullptr;
  RynMode *mode = nullptr;
  for (guint round = 0; round < 2; round++) {
    GError *error = nullptr;
    if (round == 1) {
      for (CallOp op : {CALL_OP_SYSTEM_NEW, CALL_OP_SYSTEM_GET_CAPS, CALL_OP_CHANNEL_GET,
                       CALL_OP_CHANNEL_SET_SETTINGS, CALL_OP_CHANNEL_SET_STREAM_PROFILE,
                       CALL_OP_MODE_NEW, CALL_OP_MODE_APPLY, CALL_OP_STREAM_SET_LIMIT})
        ryn_control_fail_call (op, 0, "refused");
      printf ("failing\n");
    }
    HOST_STATE ("ryn_system_new", system = ryn_system_new (&error));
    g_clear_error (&error);
    HOST_STATE ("ryn_system_get_caps", caps = ryn_system_get_caps (system, &error));
    g_clear_error (&error);
    HOST_STATE ("ryn_map_new", map = ryn_map_new ());
    HOST_STATE ("ryn_map_set_uint32", ryn_map_set_uint32 (map, "u", 1));
    HOST_STATE ("ryn_map_set_boolean", ryn_map_set_boolean (map, "b", TRUE));
    HOST_STATE ("ryn_map_set_string", ryn_map_set_string (map, "s", "text"));
    HOST_STATE ("ryn_map_set_double", ryn_map_set_double (map, "d", 0.5));
    HOST_STATE ("ryn_map_get_boolean", ryn_map_get_boolean (map, "b", FALSE));
    HOST_STATE ("ryn_map_contains", ryn_map_contains (map, "u"));
    HOST_STATE ("ryn_channel_get", channel = ryn_channel_get (1, &error));
    g_clear_error (&error);
    if (channel != nullptr)
      HOST_STATE ("ryn_channel_get_id", ryn_channel_get_id (channel));
    HOST_STATE ("ryn_channel_set_settings", ryn_channel_set_settings (channel, map, &error));
    g_clear_error (&error);
    HOST_STATE ("ryn_channel_set_stream_profile",
                ryn_channel_set_stream_profile (channel, "default", 1, map, &error));
    g_clear_error (&error);
    HOST_STATE ("ryn_mode_new", mode = ryn_mode_new (&error));
    g_clear_error (&error);
    HOST_STATE ("ryn_mode_apply", ryn_mode_apply (mode, map, &error));
    g_clear_error (&error);
    HOST_STATE ("ryn_stream_set_limit", ryn_stream_set_limit (map, &error));
    g_clear_error (&error);
    g_clear_object (&mode);
    g_clear_object (&channel);
    g_clear_object (&map);
    g_clear_object (&caps);
    g_clear_object (&system);
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int
main (int argc, char **argv)
{
  g_log_set_writer_func (quiet_writer, nullptr, nullptr);
  ryn_control_reset ();
  const char *what = argc >= 2 ? argv[1] : "";
  if (strcmp (what, "edges") == 0) {
    edges ();
  } else if (strcmp (what, "reuse") == 0) {
    reuse ();
    if (argc == 3 && strcmp (argv[2], "--pause") == 0) {
      if (!ready_then_wait ())
        return 1;
      RynMap *map = ryn_map_new ();
      ryn_map_set_uint32 (map, "last", 1);
      check (ryn_stream_set_limit (map, nullptr), "stream_set_limit succeeds");
      g_object_unref (map);
    }
  } else if (strcmp (what, "threads") == 0) {
    threads ();
  } else if (strcmp (what, "fd2") == 0 && (argc == 3 || argc == 4)) {
    return fd2 (argv[2], argc == 4 && strcmp (argv[3], "--call-first") == 0);
  } else if (strcmp (what, "detach") == 0 && (argc == 3 || argc == 4)) {
    return detach (atoi (argv[2]), argc == 4 && strcmp (argv[3], "--call") == 0);
  } else if (strcmp (what, "stdio-closed") == 0 && argc == 3) {
    return stdio_closed (argv[2]);
  } else if (strcmp (what, "reuse-trace-fd") == 0 && argc == 4) {
    return reuse_trace_fd (argv[2], argv[3]);
  } else if (strcmp (what, "fork-setup") == 0) {
    return fork_during_setup ();
  } else if (strcmp (what, "fork-format") == 0) {
    return fork_during_format ();
  } else if (strcmp (what, "exit-in-handler") == 0 && argc == 3) {
    return exit_in_handler (static_cast<guint> (atoi (argv[2])));
  } else if (strcmp (what, "forge") == 0) {
    return forge ();
  } else if (strcmp (what, "fork") == 0) {
    return fork_while_tracing (!(argc == 3 && strcmp (argv[2], "--child-idle") == 0));
  } else if (strcmp (what, "burst") == 0 && argc == 3) {
    return burst (static_cast<guint> (atoi (argv[2])));
  } else if (strcmp (what, "text") == 0) {
    return text ();
  } else if (strcmp (what, "snapshot") == 0) {
    return snapshot ();
  } else if (strcmp (what, "host-state") == 0) {
    return host_state ();
  } else {
    fprintf (stderr, "usage: trace-probe edges|reuse|threads|fd2 FILE|detach FD|"
                     "stdio-closed TRACE|reuse-trace-fd TRACE FILE|fork|fork-setup|"
                     "fork-format|exit-in-handler N|burst N|text|forge|snapshot|host-state\n");
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
