/* libryn-trace.so's writer: one thread of the tracer's own, started by the
 * first entry of the process, that formats what the host's threads queued
 * and sends it to the destination. It may wait there (a journal whose
 * queue is full, a slow reader of a FIFO); the host's threads never do:
 * when the queue holds RYN_TRACE_QUEUE_BYTES, further entries are dropped
 * and counted, and the count goes out as an entry of its own as soon as
 * the writer gets to it, at the latest at exit.
 *
 * The thread blocks every signal: the host's handlers never run on it, and
 * a reader that has gone makes a write fail with EPIPE instead of raising
 * SIGPIPE. After fork () the child starts a writer of its own with its
 * first entry; what the parent had queued is the parent's.
 *
 * At exit the host waits for what is queued while the writer makes
 * progress: until it has sent nothing for kExitStallMs, and at most
 * kExitLimitMs. What it could not send by then is counted: the writer says
 * the count in the trace's own stream when it gets back within
 * kExitReportMs, else the exiting thread says it on the stderr the process
 * started with. Nothing is lost without a count being said somewhere the
 * process could still say it. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <json-glib/json-glib.h>
/* The entries are the host's calls: no source location of ours in them. */
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include "call-record-json.h"
#include "ryn-trace-private.h"

/* pthread_mutex_trylock under the version that the C library of the
 * oldest device (Debian 11's, which keeps it in libpthread.so.0) defines
 * too; the newer one is the same function. */
#if defined(__aarch64__)
__asm__ (".symver pthread_mutex_trylock,pthread_mutex_trylock@GLIBC_2.17");
#elif defined(__x86_64__)
__asm__ (".symver pthread_mutex_trylock,pthread_mutex_trylock@GLIBC_2.2.5");
#endif

namespace {

const gchar kJournalSocket[] = "/run/systemd/journal/socket";
/* The exit's wait, see above. */
const gint64 kExitStallMs = 1000;
const gint64 kExitLimitMs = 5000;
const gint64 kExitReportMs = 1000;

/* Under trace_lock. */
trace_record *head, *tail;
gsize queued_bytes;
/* Entries waiting now, and the most entries and bytes that ever waited. */
gsize waiting_entries, high_water_entries, high_water_bytes;
gboolean writer_running;  /* in this process */
gboolean writer_waiting;
gboolean exiting;
gboolean writer_done;
/* Changed under trace_lock; read without it too, by an exit that cannot
 * take it (say_lost_at_exit). */
std::atomic<guint64> dropped_total{0}, dropped_reported{0};
/* The writer thread could not be started: nothing is queued any more, what
 * would have been is counted in untraced and said at exit. */
gboolean writer_failed;
guint64 untraced;
/* Entries the writer has sent or given up on: the exit waits while it
 * grows. */
guint64 progress;
/* The exit stopped waiting: the writer counts what is left and says so
 * (abandon), or the exiting thread has said it already (exit_reported),
 * and the writer sends nothing more. */
gboolean abandon;
gboolean exit_reported;
pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
pthread_cond_t done = PTHREAD_COND_INITIALIZER;
/* The entries in the queue and the one being sent: read without
 * trace_lock by an exit that cannot take it. */
std::atomic<guint64> queued_entries{0};
/* How long an exit waits for trace_lock. Held for a moment only, except by
 * a thread that exit () interrupted inside the tracer (a signal handler
 * that calls exit ()): that thread never lets it go. */
const int kExitLockWaitMs = 200;

/* Held by the writer whenever it runs code of GLib's or its own, and let go
 * only while it waits for an entry or for the destination, and while it
 * makes the text form of an entry (format_text, which takes no lock of
 * GLib's): fork () takes it, so that a child never inherits a lock of
 * GLib's (GSlice, the type system) that the writer held, and waits for no
 * more than a moment of the writer's. */
pthread_mutex_t format_lock = PTHREAD_MUTEX_INITIALIZER;

/* The writer's own. A child inherits the destination the parent opened. */
gboolean destination_ready;
int destination_fd = -1;
trace_file_identity destination_identity;
gboolean to_journal;
gboolean journal_reachable;
/* Entries not sent since the last report; written by the writer, read by
 * the exiting thread when the writer does not come back. */
std::atomic<guint64> lost{0};
gchar *lost_reason;
/* The entries the writer is sending now (a call or a note 1, a report of
 * N drops or losses N): counted as not sent when the process ends first. */
std::atomic<guint64> sending{0};

/* The text form's message and line, the writer's own, kept from entry to
 * entry; formatting is set while the writer makes them with format_lock
 * let go (format_text). */
GString *message_text, *line_text;
std::atomic<bool> formatting{false};

gpointer writer_main (gpointer) noexcept;

/* The entries dropped and not yet reported. */
guint64
drops_unreported (void)
{
  return dropped_total.load (std::memory_order_relaxed)
         - dropped_reported.load (std::memory_order_relaxed);
}

/* The same, now counted as reported. Under trace_lock. */
guint64
take_drops (void)
{
  guint64 total = dropped_total.load (std::memory_order_relaxed);
  guint64 drops = total - dropped_reported.load (std::memory_order_relaxed);
  dropped_reported.store (total, std::memory_order_relaxed);
  return drops;
}

/* Writes all of text; false when fd refuses it. */
gboolean
write_fully (int fd, const gchar *text, gsize length)
{
  while (length > 0) {
    ssize_t written = write (fd, text, length);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return FALSE;
    text += written;
    length -= static_cast<gsize> (written);
  }
  return TRUE;
}

/* One line about the tracer for the stderr the process started with, and
 * that stderr in *fd; nullptr when the process had none. */
gchar *
stderr_line (const gchar *text, int *fd)
{
  *fd = trace_stderr ();
  if (*fd < 0)
    return nullptr;
  return g_strdup_printf ("%s: %s\n", trace_identifier, text);
}

/* One line about the tracer on the stderr the process started with, said
 * by a thread of the host's (the exiting one, or the one whose call found
 * that no writer can start): a reader that has gone must not raise SIGPIPE
 * in the host, so the signal is blocked around the write and taken back
 * when the write raised it. */
void
say_from_host_thread (const gchar *text)
{
  int fd;
  g_autofree gchar *line = stderr_line (text, &fd);
  if (line == nullptr)
    return;
  sigset_t pipe_signal, old, pending;
  sigemptyset (&pipe_signal);
  sigaddset (&pipe_signal, SIGPIPE);
  sigprocmask (SIG_BLOCK, &pipe_signal, &old);
  sigpending (&pending);
  gboolean was_pending = sigismember (&pending, SIGPIPE);
  write_fully (fd, line, strlen (line));
  sigpending (&pending);
  if (!was_pending && sigismember (&pending, SIGPIPE)) {
    struct timespec now = {0, 0};
    sigtimedwait (&pipe_signal, nullptr, &now);
  }
  sigprocmask (SIG_SETMASK, &old, nullptr);
}

void
start_writer (void)
{
  sigset_t all, old;
  sigfillset (&all);
  sigprocmask (SIG_BLOCK, &all, &old);
  g_autoptr (GError) error = nullptr;
  GThread *thread = g_thread_try_new (trace_identifier, writer_main, nullptr, &error);
  sigprocmask (SIG_SETMASK, &old, nullptr);
  if (thread != nullptr) {
    g_thread_unref (thread);
    return;
  }
  /* A process that cannot start a thread now (RLIMIT_NPROC, pids.max) will
   * not on the next call either: no more tries, nothing more queued, the
   * entries counted and the count said at exit. writer_running stays set,
   * so that nobody tries again. */
  pthread_mutex_lock (&trace_lock);
  writer_failed = TRUE;
  pthread_mutex_unlock (&trace_lock);
  g_autofree gchar *text = g_strdup_printf (
    "the tracer's writer thread could not start (%s): nothing is traced; the count of what "
    "was not is said at exit", error->message);
  say_from_host_thread (text);
}

/* Call with trace_lock held: the writer has something to do. Says whether
 * the caller must start it. */
gboolean
wake_writer (void)
{
  if (writer_waiting)
    pthread_cond_signal (&wake);
  gboolean start = !writer_running;
  writer_running = TRUE;
  return start;
}

/* Call with trace_lock held; says whether the caller must start the writer. */
gboolean
append (trace_record *record)
{
  record->next = nullptr;
  if (tail != nullptr)
    tail->next = record;
  else
    head = record;
  tail = record;
  queued_bytes += record->bytes;
  queued_entries.fetch_add (1, std::memory_order_relaxed);
  if (record->shown != nullptr && record->shown->queued++ == 0)
    queued_bytes += record->shown->bytes;
  waiting_entries++;
  high_water_entries = MAX (high_water_entries, waiting_entries);
  high_water_bytes = MAX (high_water_bytes, queued_bytes);
  return wake_writer ();
}

/* Call with trace_lock held: empties the queue, and says how many entries
 * it held. */
guint64
discard_queue (void)
{
  guint64 n = 0;
  trace_record *record = head;
  head = tail = nullptr;
  queued_bytes = 0;
  queued_entries.store (0, std::memory_order_relaxed);
  waiting_entries = 0;
  while (record != nullptr) {
    trace_record *next = record->next;
    if (record->shown != nullptr)
      record->shown->queued--;
    trace_record_free (record);
    record = next;
    n++;
  }
  return n;
}

/* ---- formatting ---- */

/* The wall-clock time in ISO 8601, UTC, to the microsecond. The date is
 * counted here from the days since 1970 (the proleptic Gregorian calendar,
 * eras of 400 years): gmtime_r takes the C library's time zone lock, which
 * the text form is made without (format_text). */
void
append_iso_utc (GString *out, gint64 realtime_us)
{
  gint64 seconds = realtime_us / 1000000;
  gint64 days = seconds / 86400;
  gint64 of_day = seconds % 86400;
  gint64 z = days + 719468;  /* days since 0000-03-01 */
  gint64 era = z / 146097;
  gint64 of_era = z - era * 146097;
  gint64 year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  gint64 day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  gint64 month_from_march = (5 * day_of_year + 2) / 153;
  gint64 day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
  gint64 month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  gint64 year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  g_string_append_printf (out, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", static_cast<int> (year),
                          static_cast<int> (month), static_cast<int> (day),
                          static_cast<int> (of_day / 3600), static_cast<int> (of_day / 60 % 60),
                          static_cast<int> (of_day % 60), static_cast<int> (realtime_us % 1000000));
}

/* Nanoseconds as seconds to the microsecond, "12.345678", the seconds
 * right-aligned in width. */
void
append_seconds (GString *out, gint64 ns, int width = 0)
{
  g_string_append_printf (out, "%*" G_GINT64_FORMAT ".%06d", width, ns / 1000000000,
                          static_cast<int> (ns % 1000000000 / 1000));
}

void
append_clock (GString *out, gint64 realtime_us, gint64 monotonic_ns)
{
  switch (trace_config.clock) {
  case TRACE_CLOCK_UTC:
    append_iso_utc (out, realtime_us);
    break;
  case TRACE_CLOCK_RELATIVE:
    g_string_append_c (out, '+');
    append_seconds (out, monotonic_ns - trace_start_ns);
    break;
  case TRACE_CLOCK_MONOTONIC:
    append_seconds (out, monotonic_ns);
    break;
  }
}

gchar *
iso_utc (gint64 realtime_us)
{
  GString *out = g_string_new (nullptr);
  append_iso_utc (out, realtime_us);
  return g_string_free (out, FALSE);
}

/* The call's result after its text: " = TRUE", " = 0x5581...". */
gchar *
result_text (const trace_record *record)
{
  switch (record->result_kind) {
  case TRACE_RESULT_BOOLEAN:
    return g_strdup ("TRUE");
  case TRACE_RESULT_OBJECT:
    return g_strdup_printf ("%p", record->result_object);
  case TRACE_RESULT_NONE:
    break;
  }
  return nullptr;
}

const gchar *
priority_name (int priority)
{
  switch (priority) {
  case LOG_CRIT:
    return "critical";
  case LOG_WARNING:
    return "warning";
  default:
    return "info";
  }
}

void
json_member_int (JsonBuilder *builder, const gchar *name, gint64 value)
{
  json_builder_set_member_name (builder, name);
  json_builder_add_int_value (builder, value);
}

/* host-sim --json's call object, with the tracer's members. */
gchar *
record_json (const trace_record *record)
{
  g_autoptr (JsonBuilder) builder = json_builder_new ();
  json_builder_begin_object (builder);
  json_builder_set_member_name (builder, "event");
  json_builder_add_string_value (builder, record->note != nullptr ? "tracer" : "call");
  g_autofree gchar *time = iso_utc (record->realtime_us);
  json_builder_set_member_name (builder, "time");
  json_builder_add_string_value (builder, time);
  json_member_int (builder, "monotonic_us", record->monotonic_ns / 1000);
  json_member_int (builder, "pid", record->pid);
  json_member_int (builder, "tid", record->tid);
  if (record->note != nullptr) {
    json_builder_set_member_name (builder, "priority");
    json_builder_add_string_value (builder, priority_name (record->note_priority));
    json_builder_set_member_name (builder, "message");
    call_record_json_add_text (builder, record->note);
    /* A report of entries dropped or not sent: the count on its own. */
    if (record->note_count > 0)
      json_member_int (builder, "dropped", static_cast<gint64> (record->note_count));
  } else {
    json_member_int (builder, "duration_ns", record->duration_ns);
    call_record_json_add (builder, &record->call);
    switch (record->result_kind) {
    case TRACE_RESULT_BOOLEAN:
      json_builder_set_member_name (builder, "result");
      json_builder_add_boolean_value (builder, TRUE);
      break;
    case TRACE_RESULT_OBJECT: {
      g_autofree gchar *pointer = result_text (record);
      json_builder_set_member_name (builder, "result");
      json_builder_add_string_value (builder, pointer);
      break;
    }
    case TRACE_RESULT_NONE:
      break;
    }
  }
  json_builder_end_object (builder);
  g_autoptr (JsonNode) root = json_builder_get_root (builder);
  return json_to_string (root, FALSE);
}

/* A line of a file or stderr in the text form: time, pid/tid, the
 * message, the result, the duration in seconds. */
void
append_line (GString *line, const trace_record *record, const gchar *message)
{
  append_clock (line, record->realtime_us, record->monotonic_ns);
  g_string_append_printf (line, " %d/%d ", static_cast<int> (record->pid),
                          static_cast<int> (record->tid));
  if (record->note != nullptr) {
    g_string_append_printf (line, "%s: %s\n", trace_identifier, message);
    return;
  }
  g_string_append (line, message);
  g_autofree gchar *result = record->call.failed ? nullptr : result_text (record);
  if (result != nullptr)
    g_string_append_printf (line, " = %s", result);
  g_string_append (line, " <");
  append_seconds (line, record->duration_ns);
  g_string_append (line, ">\n");
}

void
field (GPtrArray *fields, const gchar *key, const gchar *value)
{
  g_ptr_array_add (fields, g_strconcat (key, "=", value, nullptr));
}

void
field_uint (GPtrArray *fields, const gchar *key, guint64 value)
{
  g_ptr_array_add (fields, g_strdup_printf ("%s=%" G_GUINT64_FORMAT, key, value));
}

/* The journal entry: the message, the tracer's identifier, and the call's
 * parts as fields to filter by. */
GPtrArray *
record_fields (const trace_record *record, const gchar *message)
{
  GPtrArray *fields = g_ptr_array_new_with_free_func (g_free);
  field (fields, "MESSAGE", message);
  const CallRecord *call = &record->call;
  int priority = record->note != nullptr ? record->note_priority : call->failed ? LOG_WARNING : LOG_INFO;
  field_uint (fields, "PRIORITY", static_cast<guint64> (priority));
  field (fields, "SYSLOG_IDENTIFIER", trace_identifier);
  field_uint (fields, "TID", static_cast<guint64> (record->tid));
  field_uint (fields, "RYN_TRACE_REALTIME_US", static_cast<guint64> (record->realtime_us));
  field_uint (fields, "RYN_TRACE_MONOTONIC_US", static_cast<guint64> (record->monotonic_ns / 1000));
  if (record->note != nullptr) {
    /* A report of entries dropped or not sent: the count to add up. */
    if (record->note_count > 0)
      field_uint (fields, "RYN_TRACE_DROPPED", record->note_count);
    return fields;
  }
  field (fields, "RYN_TRACE_OP", call_record_op_name (call->op));
  field_uint (fields, "RYN_TRACE_SEQ", call->seq);
  field_uint (fields, "RYN_TRACE_DURATION_NS", static_cast<guint64> (record->duration_ns));
  if (call->channel_number != 0)
    field_uint (fields, "RYN_TRACE_CHANNEL", call->channel_number);
  if (call->channel_id != 0)
    field_uint (fields, "RYN_TRACE_CHANNEL_ID", call->channel_id);
  if (call->map_id != 0)
    field_uint (fields, "RYN_TRACE_MAP", call->map_id);
  if (call->error_message != nullptr)
    field (fields, "RYN_TRACE_ERROR", call->error_message);
  g_autofree gchar *result = call->failed ? nullptr : result_text (record);
  if (result != nullptr)
    field (fields, "RYN_TRACE_RESULT", result);
  return fields;
}

/* ---- sending ---- */

/* Writes all of text; false when the destination refuses. Called with
 * format_lock held; lets it go while the destination may keep it waiting. */
gboolean
write_all (int fd, const gchar *text, gsize length)
{
  pthread_mutex_unlock (&format_lock);
  gboolean done = write_fully (fd, text, length);
  int saved_errno = errno;
  pthread_mutex_lock (&format_lock);
  errno = saved_errno;
  return done;
}

/* sd_journal_sendv, with format_lock let go while the journal may keep the
 * writer waiting. */
int
journal_sendv (const struct iovec *iov, int n)
{
  pthread_mutex_unlock (&format_lock);
  /* sd_journal_sendv returns 0 also when the journal's socket is not
   * there (a journal that has gone), and keeps errno as it was: whether
   * the socket is there is asked first. Once the send has found the
   * socket, it delivers there or fails with an error of its own, also
   * when it waits for room and the socket's name goes meanwhile. */
  int result = -ENOENT;
  if (access (kJournalSocket, F_OK) == 0 || errno != ENOENT)
    result = sd_journal_sendv (iov, n);
  pthread_mutex_lock (&format_lock);
  return result;
}

/* One line about the tracer on the stderr the process started with, if it
 * had one. */
void
say_on_stderr (const gchar *text)
{
  int fd;
  g_autofree gchar *line = stderr_line (text, &fd);
  if (line != nullptr)
    write_all (fd, line, strlen (line));
}

/* From here on the journal. quiet: the caller says it itself when the
 * journal cannot be reached. */
void
use_journal (gboolean quiet)
{
  to_journal = TRUE;
  destination_fd = -1;
  journal_reachable = access (kJournalSocket, W_OK) == 0;
  if (!journal_reachable && !quiet) {
    g_autofree gchar *text = g_strdup_printf (
      "the journal is not reachable (%s: %s); nothing is traced (RYN_TRACE=stderr or a file "
      "traces there)", kJournalSocket, g_strerror (errno));
    say_on_stderr (text);
  }
}

gboolean send_record (const trace_record *record);

/* Writes to the file that was opened as the destination, while the host
 * has not put another under its number (a daemon that closes every
 * descriptor): false, with errno, when it cannot. */
gboolean
write_destination (const gchar *text, gsize length)
{
  if (!trace_fd_is (destination_fd, &destination_identity)) {
    errno = EBADF;
    return FALSE;
  }
  return write_all (destination_fd, text, length);
}

/* A line about the tracer, said now by the calling thread; the caller
 * gives it its text. */
void
note_init (trace_record *note, int priority)
{
  note->pid = getpid ();
  note->tid = trace_thread_id ();
  note->realtime_us = trace_realtime_us ();
  note->monotonic_ns = trace_monotonic_ns ();
  note->note_priority = priority;
}

/* A line about the tracer, sent in the writer's own order; count: the
 * entries it reports dropped or not sent, 0 for none. False when it could
 * not be sent either: then the count is lost again (send_record). */
gboolean
send_note (int priority, const gchar *text, guint64 count = 0)
{
  trace_record note = {};
  note_init (&note, priority);
  note.note = const_cast<gchar *> (text);
  note.note_count = count;
  return send_record (&note);
}

/* fd, moved to a number above 2 when it got one of them (a host started
 * with fd 2 closed would see its own stderr go into the trace); -1 when fd
 * is, or when it cannot be moved. */
int
above_stdio (int fd)
{
  if (fd < 0 || fd > STDERR_FILENO)
    return fd;
  int moved = fcntl (fd, F_DUPFD_CLOEXEC, 3);
  int error = errno;
  close (fd);
  errno = error;
  return moved;
}

/* The destination RYN_TRACE names; never waits to open it (a FIFO without
 * a reader is refused), and falls back to the journal. */
void
open_destination (void)
{
  if (destination_ready)
    return;
  destination_ready = TRUE;
  switch (trace_config.destination) {
  case TRACE_TO_STDERR:
    if (trace_stderr () >= 0) {
      destination_fd = trace_stderr_fd;
      destination_identity = trace_stderr_identity;
      return;
    }
    use_journal (TRUE);
    if (journal_reachable)
      send_note (LOG_WARNING, "RYN_TRACE=stderr, but the process had no stderr at start: "
                           "tracing to the journal");
    return;
  case TRACE_TO_FILE: {
    /* Created for the process's user alone (a trace holds the host's
     * configuration and the library's messages), and never through a
     * symbolic link: a privileged host must not be made to append to a
     * file somebody else chose. */
    int fd = above_stdio (open (trace_config.path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC
                                                     | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW,
                                0600));
    if (fd >= 0) {
      /* Open: from here on the writer may wait for a slow reader. */
      int flags = fcntl (fd, F_GETFL);
      if (flags >= 0)
        fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);
      destination_fd = fd;
      if (trace_fd_identity (fd, &destination_identity))
        return;
      close (fd);
      destination_fd = -1;
      errno = EBADF;
    }
    /* One line says it all: the refusal and where the trace goes instead. */
    int error = errno;
    use_journal (TRUE);
    g_autofree gchar *text = g_strdup_printf (
      "RYN_TRACE: cannot open %s (%s), %s", trace_config.path,
      error == ENXIO   ? "a FIFO without a reader"
      : error == ELOOP ? "a symbolic link, which the tracer does not follow"
                       : g_strerror (error),
      journal_reachable ? "tracing to the journal" : "and the journal is not reachable: "
                                                     "nothing is traced");
    say_on_stderr (text);
    if (journal_reachable)
      send_note (LOG_WARNING, text);
    return;
  }
  case TRACE_TO_JOURNAL:
    use_journal (FALSE);
    return;
  }
}

/* n entries could not be sent, for reason (the first reason is kept). */
void
count_lost (const gchar *reason, guint64 n)
{
  lost.fetch_add (n);
  if (lost_reason == nullptr)
    lost_reason = g_strdup (reason);
}

/* What could not be sent since the last report, as one entry with the
 * count in a field of its own (RYN_TRACE_DROPPED, JSON's dropped). */
void
report_lost (void)
{
  guint64 n = lost.load ();
  if (n == 0)
    return;
  g_autofree gchar *reason = lost_reason;
  lost_reason = nullptr;
  sending.store (n);
  lost.fetch_sub (n);
  g_autofree gchar *text = g_strdup_printf ("%" G_GUINT64_FORMAT " entries could not be sent: %s",
                                            n, reason);
  if (!send_note (LOG_WARNING, text, n)) {
    /* Counted again; the reason stays the first one. */
    g_free (lost_reason);
    lost_reason = static_cast<gchar *> (g_steal_pointer (&reason));
  }
}

/* At the writer's end: what could not be sent, said in the trace's stream,
 * or, where that cannot take it, on the stderr the process started with. */
void
report_lost_at_end (void)
{
  report_lost ();
  guint64 n = lost.load ();
  if (n == 0)
    return;
  g_autofree gchar *text = g_strdup_printf ("%" G_GUINT64_FORMAT " entries could not be sent: %s",
                                            n, lost_reason);
  say_on_stderr (text);
  lost.fetch_sub (n);
  g_clear_pointer (&lost_reason, g_free);
}

/* What the writer is sending, where a child forked meanwhile finds it (and
 * frees it: the writer is the parent's). Changed with format_lock held. */
struct in_flight_data {
  trace_record *record;  /* popped from the queue */
  gchar *message;
  gchar *line;
  GPtrArray *fields;
  struct iovec *iov;
};
in_flight_data in_flight;

void
in_flight_clear_texts (void)
{
  g_clear_pointer (&in_flight.message, g_free);
  g_clear_pointer (&in_flight.line, g_free);
  g_clear_pointer (&in_flight.fields, g_ptr_array_unref);
  g_clear_pointer (&in_flight.iov, g_free);
}

/* Sends in_flight.fields to the journal. */
int
journal_send_fields (void)
{
  GPtrArray *fields = in_flight.fields;
  in_flight.iov = g_new (struct iovec, fields->len);
  for (guint i = 0; i < fields->len; i++) {
    in_flight.iov[i].iov_base = fields->pdata[i];
    in_flight.iov[i].iov_len = strlen (static_cast<const gchar *> (fields->pdata[i]));
  }
  return journal_sendv (in_flight.iov, static_cast<int> (fields->len));
}

/* The text form of record: its message in message_text and, for a file or
 * stderr, its line in line_text. Called with format_lock held; made with it
 * let go, so that a fork () meanwhile does not wait for a large entry: it
 * takes no lock of GLib's and makes no object, only GLib's string functions
 * on the C library's allocator (which fork () keeps sound) and the
 * tracer's own code. */
void
format_text (const trace_record *record, gboolean line)
{
  if (message_text == nullptr)
    message_text = g_string_new (nullptr);
  if (line_text == nullptr)
    line_text = g_string_new (nullptr);
  formatting.store (true);
  pthread_mutex_unlock (&format_lock);
  g_string_truncate (message_text, 0);
  if (record->note != nullptr)
    g_string_append (message_text, record->note);
  else
    call_record_append (message_text, &record->call);
  g_string_truncate (line_text, 0);
  if (line)
    append_line (line_text, record, message_text->str);
  formatting.store (false);
  pthread_mutex_lock (&format_lock);
}

/* Sends one entry; false when it could not be (counted in lost: the call,
 * or the entries a report accounts for). */
gboolean
send_record (const trace_record *record)
{
  guint64 counts = record->note_count > 0 ? record->note_count : 1;
  sending.store (counts);
  const gchar *message, *line;
  if (trace_config.json) {
    message = in_flight.message = record_json (record);
    line = in_flight.line = to_journal ? nullptr : g_strconcat (message, "\n", nullptr);
  } else {
    format_text (record, !to_journal);
    message = message_text->str;
    line = line_text->str;
  }
  if (!to_journal) {
    gboolean written = write_destination (line, strlen (line));
    int error = errno;
    in_flight_clear_texts ();
    if (written) {
      sending.store (0);
      return TRUE;
    }
    use_journal (TRUE);
    count_lost (g_strerror (error), counts);
    sending.store (0);
    /* Said where it can be: in the journal with the count, else on the
     * stderr of the start (the count follows at exit). */
    g_autofree gchar *text = g_strdup_printf (
      "writing the trace failed (%s), %s", g_strerror (error),
      journal_reachable ? "tracing to the journal from here"
                        : "and the journal is not reachable: nothing is traced from here; "
                          "what is lost is counted at exit");
    if (journal_reachable) {
      send_note (LOG_WARNING, text);
      report_lost ();
    } else {
      say_on_stderr (text);
    }
    return FALSE;
  }
  if (!journal_reachable) {
    in_flight_clear_texts ();
    count_lost ("the journal is not reachable", counts);
    sending.store (0);
    return FALSE;
  }
  in_flight.fields = record_fields (record, message);
  int result = journal_send_fields ();
  in_flight_clear_texts ();
  if (result < 0) {
    count_lost (result == -ENOENT ? "the journal's socket has gone" : g_strerror (-result),
                counts);
    sending.store (0);
    return FALSE;
  }
  sending.store (0);
  if (lost.load () > 0 && record->note == nullptr)
    report_lost ();
  return TRUE;
}

void
send_dropped (guint64 count)
{
  g_autofree gchar *text = g_strdup_printf (
    "%" G_GUINT64_FORMAT " entries dropped: the tracer's queue (%" G_GSIZE_FORMAT
    " bytes, RYN_TRACE_QUEUE_BYTES) was full", count, trace_config.queue_bytes);
  /* With the count as a field of its own; when it cannot be sent, the count
   * joins what could not be sent. */
  send_note (LOG_WARNING, text, count);
}

/* One operation's counts in the summary, or their total. */
struct summary_row {
  guint64 calls, failed;
  gint64 total_ns, longest_ns;
};

void
append_summary_row (GString *table, const gchar *name, const summary_row &row)
{
  g_string_append_printf (table, "%-31s %8" G_GUINT64_FORMAT " %8" G_GUINT64_FORMAT " ", name,
                          row.calls, row.failed);
  append_seconds (table, row.total_ns, 5);
  g_string_append_c (table, ' ');
  append_seconds (table, row.longest_ns, 5);
  g_string_append_c (table, '\n');
}

/* A row of the summary in JSON: an object of its own, an operation's or,
 * without "operation", the total. */
void
send_summary_json_row (const gchar *operation, const summary_row &row)
{
  g_autoptr (JsonBuilder) builder = json_builder_new ();
  json_builder_begin_object (builder);
  json_builder_set_member_name (builder, "event");
  json_builder_add_string_value (builder, "summary");
  g_autofree gchar *time = iso_utc (trace_realtime_us ());
  json_builder_set_member_name (builder, "time");
  json_builder_add_string_value (builder, time);
  json_member_int (builder, "pid", getpid ());
  if (operation != nullptr) {
    json_builder_set_member_name (builder, "operation");
    json_builder_add_string_value (builder, operation);
  } else {
    json_builder_set_member_name (builder, "total");
    json_builder_add_boolean_value (builder, TRUE);
  }
  json_member_int (builder, "calls", static_cast<gint64> (row.calls));
  json_member_int (builder, "failed", static_cast<gint64> (row.failed));
  json_member_int (builder, "total_ns", row.total_ns);
  json_member_int (builder, "longest_ns", row.longest_ns);
  json_builder_end_object (builder);
  g_autoptr (JsonNode) root = json_builder_get_root (builder);
  in_flight.message = json_to_string (root, FALSE);
  if (!to_journal) {
    in_flight.line = g_strconcat (in_flight.message, "\n", nullptr);
    if (!trace_fd_is (destination_fd, &destination_identity))
      count_lost (g_strerror (EBADF), 1);
    else if (!write_all (destination_fd, in_flight.line, strlen (in_flight.line)))
      count_lost (g_strerror (errno), 1);
    in_flight_clear_texts ();
    return;
  }
  if (!journal_reachable) {
    in_flight_clear_texts ();
    count_lost ("the journal is not reachable", 1);
    return;
  }
  in_flight.fields = g_ptr_array_new_with_free_func (g_free);
  field (in_flight.fields, "MESSAGE", in_flight.message);
  field_uint (in_flight.fields, "PRIORITY", LOG_INFO);
  field (in_flight.fields, "SYSLOG_IDENTIFIER", trace_identifier);
  if (operation != nullptr)
    field (in_flight.fields, "RYN_TRACE_OP", operation);
  int result = journal_send_fields ();
  in_flight_clear_texts ();
  if (result < 0)
    count_lost (g_strerror (-result), 1);
}

/* RYN_TRACE_SUMMARY: one table, as the operations' counts stand at exit,
 * the longest total first; in JSON one object per operation and one for
 * the total, in the same order. */
void
send_summary (void)
{
  /* Each operation's counts read once, so that the total row adds up what
   * the table shows also while a host thread still calls. */
  summary_row rows[CALL_N_OPS];
  guint order[CALL_N_OPS];
  guint n = 0;
  for (guint op = 0; op < CALL_N_OPS; op++) {
    const trace_op_stats &s = trace_stats[op];
    rows[op] = {s.calls.load (), s.failed.load (), s.total_ns.load (), s.longest_ns.load ()};
    if (rows[op].calls > 0)
      order[n++] = op;
  }
  if (n == 0)
    return;
  for (guint i = 1; i < n; i++)
    for (guint j = i; j > 0 && rows[order[j]].total_ns > rows[order[j - 1]].total_ns; j--) {
      guint swap = order[j];
      order[j] = order[j - 1];
      order[j - 1] = swap;
    }
  summary_row total = {};
  for (guint i = 0; i < n; i++) {
    const summary_row &row = rows[order[i]];
    total.calls += row.calls;
    total.failed += row.failed;
    total.total_ns += row.total_ns;
    total.longest_ns = MAX (total.longest_ns, row.longest_ns);
  }
  if (trace_config.json) {
    for (guint i = 0; i < n; i++)
      send_summary_json_row (call_record_op_name (static_cast<CallOp> (order[i])), rows[order[i]]);
    send_summary_json_row (nullptr, total);
    return;
  }
  GString *table = g_string_new (nullptr);
  g_string_append_printf (table, "%s: summary of process %d\n", trace_identifier, static_cast<int> (getpid ()));
  g_string_append_printf (table, "%-31s %8s %8s %12s %12s\n", "operation", "calls", "failed",
                          "total s", "longest s");
  for (guint i = 0; i < n; i++)
    append_summary_row (table, call_record_op_name (static_cast<CallOp> (order[i])),
                        rows[order[i]]);
  append_summary_row (table, "total", total);
  g_autofree gchar *text = g_string_free (table, FALSE);
  if (!to_journal) {
    /* As ltrace -c prints it: the table alone. */
    if (!write_destination (text, strlen (text)))
      count_lost (g_strerror (errno), 1);
    return;
  }
  g_strchomp (text);
  send_note (LOG_INFO, text);
}

/* RYN_TRACE_QUEUE_STATS: what waited for the writer at most, and what
 * waits as the writer ends (with format_lock held). */
void
send_queue_stats (void)
{
  pthread_mutex_lock (&trace_lock);
  g_autofree gchar *text = g_strdup_printf (
      "queue high-water mark: %" G_GSIZE_FORMAT " entries, %" G_GSIZE_FORMAT " bytes; waiting at exit: %"
      G_GSIZE_FORMAT " entries, %" G_GSIZE_FORMAT " bytes; dropped: %" G_GUINT64_FORMAT,
      high_water_entries, high_water_bytes, waiting_entries, queued_bytes,
      dropped_total.load (std::memory_order_relaxed));
  pthread_mutex_unlock (&trace_lock);
  send_note (LOG_INFO, text);
}

gpointer
writer_main (gpointer) noexcept
{
  pthread_mutex_lock (&format_lock);
  open_destination ();
  pthread_mutex_unlock (&format_lock);
  pthread_mutex_lock (&trace_lock);
  gboolean said = FALSE;  /* by the exiting thread already */
  for (;;) {
    while (head == nullptr && !exiting && drops_unreported () == 0) {
      writer_waiting = TRUE;
      pthread_cond_wait (&wake, &trace_lock);
      writer_waiting = FALSE;
    }
    if (exit_reported) {
      said = TRUE;
      break;
    }
    guint64 drops = take_drops ();
    if (abandon) {
      /* The exit waits no longer: what is left is counted, and said below
       * in one entry. */
      guint64 left = drops + discard_queue ();
      if (left > 0)
        count_lost ("the process exited before they could be sent", left);
      break;
    }
    /* One thing at a time, the drop count first, so that what the writer
     * holds is always in sending. */
    trace_record *record = drops > 0 ? nullptr : head;
    sending.store (drops > 0 ? drops : record != nullptr ? 1 : 0);
    if (record != nullptr) {
      head = record->next;
      if (head == nullptr)
        tail = nullptr;
      queued_bytes -= record->bytes;
      waiting_entries--;
      if (record->shown != nullptr && --record->shown->queued == 0)
        queued_bytes -= record->shown->bytes;
      /* From here a child forked meanwhile finds it. */
      in_flight.record = record;
    }
    if (record == nullptr && drops == 0 && exiting)
      break;
    pthread_mutex_unlock (&trace_lock);
    pthread_mutex_lock (&format_lock);
    if (drops > 0)
      send_dropped (drops);
    if (record != nullptr) {
      send_record (record);
      trace_record_free (record);
      in_flight.record = nullptr;
      queued_entries.fetch_sub (1, std::memory_order_relaxed);
    }
    pthread_mutex_unlock (&format_lock);
    pthread_mutex_lock (&trace_lock);
    progress++;
  }
  pthread_mutex_unlock (&trace_lock);
  if (!said) {
    pthread_mutex_lock (&format_lock);
    if (trace_config.summary)
      send_summary ();
    if (trace_config.queue_stats)
      send_queue_stats ();
    report_lost_at_end ();
    pthread_mutex_unlock (&format_lock);
  }
  pthread_mutex_lock (&trace_lock);
  writer_done = TRUE;
  pthread_cond_broadcast (&done);
  pthread_mutex_unlock (&trace_lock);
  return nullptr;
}

}  // namespace

void
trace_queue_push (trace_record *record)
{
  pthread_mutex_lock (&trace_lock);
  gsize needed = record->bytes;
  if (record->shown != nullptr && record->shown->queued == 0)
    needed += record->shown->bytes;
  gboolean start;
  if (writer_failed) {
    /* No writer to send it: counted, said at exit. */
    untraced++;
    pthread_mutex_unlock (&trace_lock);
    trace_record_free (record);
    return;
  }
  if (queued_bytes + needed > trace_config.queue_bytes && head != nullptr) {
    dropped_total.fetch_add (1, std::memory_order_relaxed);
    start = wake_writer ();
    pthread_mutex_unlock (&trace_lock);
    trace_record_free (record);
  } else {
    start = append (record);
    pthread_mutex_unlock (&trace_lock);
  }
  if (start)
    start_writer ();
}

void
trace_writer_prepare (void)
{
  /* What a double's text needs the first time (GLib makes its C locale
   * once, under a lock), made now, so that the writer never does while it
   * formats with format_lock let go. */
  gchar buffer[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd (buffer, sizeof buffer, "%f", 0.5);
  if (!trace_config.json)
    return;
  g_type_ensure (JSON_TYPE_BUILDER);
  g_type_ensure (JSON_TYPE_GENERATOR);
  g_type_ensure (JSON_TYPE_NODE);
}

void
trace_say_on_start_stderr (const gchar *text)
{
  say_from_host_thread (text);
}

void
trace_queue_note (int priority, const gchar *text)
{
  trace_record *record = g_new0 (trace_record, 1);
  record->bytes = sizeof *record;
  /* By the host's thread whose first call made the tracer say it. */
  note_init (record, priority);
  record->note = g_strdup (text);
  /* Lines about the tracer are few and never dropped. */
  pthread_mutex_lock (&trace_lock);
  if (writer_failed) {
    untraced++;
    pthread_mutex_unlock (&trace_lock);
    trace_record_free (record);
    return;
  }
  gboolean start = append (record);
  pthread_mutex_unlock (&trace_lock);
  if (start)
    start_writer ();
}

void
trace_writer_atfork_prepare (void)
{
  pthread_mutex_lock (&format_lock);
  pthread_mutex_lock (&trace_lock);
}

void
trace_writer_atfork_parent (void)
{
  pthread_mutex_unlock (&trace_lock);
  pthread_mutex_unlock (&format_lock);
}

void
trace_writer_atfork_child (void)
{
  /* What the parent's writer was sending, and what it queued, are the
   * parent's to send. */
  in_flight_clear_texts ();
  /* The text form's buffers, unless the writer was making a text in them
   * at the fork: then left as they are. */
  if (formatting.load ()) {
    message_text = nullptr;
    line_text = nullptr;
    formatting.store (false);
  }
  if (in_flight.record != nullptr) {
    trace_record_free (in_flight.record);
    in_flight.record = nullptr;
  }
  discard_queue ();
  high_water_entries = high_water_bytes = 0;
  writer_running = FALSE;
  writer_waiting = FALSE;
  exiting = FALSE;
  writer_done = FALSE;
  dropped_total.store (0, std::memory_order_relaxed);
  dropped_reported.store (0, std::memory_order_relaxed);
  writer_failed = FALSE;
  untraced = 0;
  progress = 0;
  abandon = FALSE;
  exit_reported = FALSE;
  lost.store (0);
  lost_reason = nullptr;
  sending.store (0);
  pthread_cond_init (&wake, nullptr);
  pthread_cond_init (&done, nullptr);
  pthread_mutex_unlock (&trace_lock);
  pthread_mutex_unlock (&format_lock);
}

namespace {

/* Waits on done until the CLOCK_MONOTONIC time until_us (g_get_monotonic_time's
 * clock), or until the writer is done. Call with trace_lock held. */
void
wait_for_writer (gint64 until_us)
{
  while (!writer_done) {
    gint64 left_us = until_us - g_get_monotonic_time ();
    if (left_us <= 0)
      return;
    struct timespec deadline;
    clock_gettime (CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t> (left_us / 1000000);
    deadline.tv_nsec += static_cast<long> (left_us % 1000000) * 1000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec++;
      deadline.tv_nsec -= 1000000000L;
    }
    if (pthread_cond_timedwait (&done, &trace_lock, &deadline) == ETIMEDOUT)
      return;
  }
}

/* trace_lock within kExitLockWaitMs, or false. */
gboolean
lock_at_exit (void)
{
  for (int waited_ms = 0;; waited_ms++) {
    if (pthread_mutex_trylock (&trace_lock) == 0)
      return TRUE;
    if (waited_ms >= kExitLockWaitMs)
      return FALSE;
    struct timespec millisecond = {0, 1000000};
    nanosleep (&millisecond, nullptr);
  }
}

/* An exit that cannot take trace_lock: nothing queued can be sent (the
 * writer needs the lock too), nor the count of what the writer could not
 * send before; what is lost is said on the stderr of the start, with
 * nothing that could wait for a lock. */
void
say_lost_at_exit (void)
{
  guint64 n = queued_entries.load (std::memory_order_relaxed) + drops_unreported () + lost.load ();
  int fd = trace_stderr ();
  if (n == 0 || fd < 0)
    return;
  char line[256];
  int length = snprintf (line, sizeof line,
                         "%s: %" G_GUINT64_FORMAT " entries could not be sent: the process "
                         "exited while one of its threads was inside the tracer (exit () from "
                         "a signal handler?)\n", trace_identifier, n);
  if (length > 0 && static_cast<size_t> (length) < sizeof line) {
    ssize_t written = write (fd, line, static_cast<size_t> (length));
    (void) written;  /* nothing else to say it with */
  }
}

}  // namespace

void
trace_writer_flush_at_exit (void)
{
  if (!lock_at_exit ()) {
    say_lost_at_exit ();
    return;
  }
  gboolean anything = head != nullptr || drops_unreported () != 0 || writer_running;
  if (trace_config.summary)
    for (const trace_op_stats &s : trace_stats)
      anything = anything || s.calls.load () > 0;
  if (!anything || exiting) {
    pthread_mutex_unlock (&trace_lock);
    return;
  }
  exiting = TRUE;
  gboolean start = !writer_failed && wake_writer ();
  pthread_mutex_unlock (&trace_lock);
  if (start)
    start_writer ();

  pthread_mutex_lock (&trace_lock);
  if (writer_failed) {
    /* Never a writer to wait for: what was not traced is said now. */
    guint64 n = untraced + discard_queue () + take_drops ();
    untraced = 0;
    pthread_mutex_unlock (&trace_lock);
    if (n > 0) {
      g_autofree gchar *text = g_strdup_printf (
        "%" G_GUINT64_FORMAT " entries not traced: the tracer's writer thread could not start", n);
      say_from_host_thread (text);
    }
    return;
  }

  /* While the writer makes progress, up to kExitLimitMs. */
  gint64 start_us = g_get_monotonic_time ();
  gint64 limit_us = start_us + kExitLimitMs * 1000;
  gint64 stall_us = start_us + kExitStallMs * 1000;
  guint64 seen = progress;
  gboolean stalled = FALSE;
  while (!writer_done) {
    wait_for_writer (MIN (stall_us, limit_us));
    if (writer_done)
      break;
    gint64 now_us = g_get_monotonic_time ();
    if (progress != seen) {
      seen = progress;
      stall_us = now_us + kExitStallMs * 1000;
    } else if (now_us >= stall_us) {
      stalled = TRUE;
      break;
    }
    if (now_us >= limit_us)
      break;
  }
  if (writer_done) {
    pthread_mutex_unlock (&trace_lock);
    return;
  }
  /* The writer counts what is left and says it in its stream: it was still
   * sending, so it gets a last while for that; a writer that has sent
   * nothing for kExitStallMs waits for its destination and gets none. */
  abandon = TRUE;
  if (!stalled)
    wait_for_writer (g_get_monotonic_time () + kExitReportMs * 1000);
  if (writer_done) {
    pthread_mutex_unlock (&trace_lock);
    return;
  }
  /* Said here instead: what is queued, the drops not yet reported, what
   * the writer holds and what it could not send before. */
  exit_reported = TRUE;
  guint64 n = discard_queue () + take_drops () + sending.load () + lost.load ();
  pthread_mutex_unlock (&trace_lock);
  if (n > 0) {
    g_autofree gchar *text = g_strdup_printf (
      "%" G_GUINT64_FORMAT " entries could not be sent: the destination did not take them "
      "before the process exited", n);
    say_from_host_thread (text);
  }
}
