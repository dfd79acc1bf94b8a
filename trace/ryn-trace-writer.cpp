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
 * first entry; what the parent had queued is the parent's. At exit the
 * host waits at most kExitWait for what is queued. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <json-glib/json-glib.h>
/* The entries are the host's calls: no source location of ours in them. */
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include "call-record-json.h"
#include "ryn-trace-private.h"

namespace {

const gchar kIdentifier[] = "ryn-trace";
const gchar kJournalSocket[] = "/run/systemd/journal/socket";
const int kExitWaitMs = 1000;

enum priority { kCritical = 2, kWarning = 4, kInfo = 6 };

/* Under trace_lock. */
trace_record *head, *tail;
gsize queued_bytes;
/* Entries waiting now, and the most entries and bytes that ever waited. */
gsize queued_entries, high_water_entries, high_water_bytes;
gboolean writer_running;  /* in this process */
gboolean writer_waiting;
gboolean exiting;
gboolean writer_done;
guint64 dropped_total, dropped_reported;
pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
pthread_cond_t done = PTHREAD_COND_INITIALIZER;

/* Held by the writer whenever it runs code of GLib's or its own, and let go
 * only while it waits for an entry or for the destination: fork () takes
 * it, so that a child never inherits a lock of GLib's (GSlice, the type
 * system) that the writer held. */
pthread_mutex_t format_lock = PTHREAD_MUTEX_INITIALIZER;

/* The writer's own. A child inherits the destination the parent opened. */
gboolean destination_ready;
int destination_fd = -1;
trace_file_identity destination_identity;
gboolean to_journal;
gboolean journal_reachable;
guint64 lost;                 /* entries not sent since the last that was */
gchar *lost_reason;

gpointer writer_main (gpointer) noexcept;

void
start_writer (void)
{
  sigset_t all, old;
  sigfillset (&all);
  sigprocmask (SIG_BLOCK, &all, &old);
  GThread *thread = g_thread_try_new (kIdentifier, writer_main, nullptr, nullptr);
  sigprocmask (SIG_SETMASK, &old, nullptr);
  if (thread != nullptr) {
    g_thread_unref (thread);
    return;
  }
  /* The entries wait; the next one tries again. */
  pthread_mutex_lock (&trace_lock);
  writer_running = FALSE;
  pthread_mutex_unlock (&trace_lock);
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
  if (record->shown != nullptr && record->shown->queued++ == 0)
    queued_bytes += record->shown->bytes;
  queued_entries++;
  high_water_entries = MAX (high_water_entries, queued_entries);
  high_water_bytes = MAX (high_water_bytes, queued_bytes);
  return wake_writer ();
}

/* ---- formatting ---- */

/* The wall-clock time in ISO 8601, UTC, to the microsecond. */
void
append_iso_utc (GString *out, gint64 realtime_us)
{
  time_t seconds = static_cast<time_t> (realtime_us / 1000000);
  struct tm utc;
  gmtime_r (&seconds, &utc);
  g_string_append_printf (out, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", utc.tm_year + 1900,
                          utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                          static_cast<int> (realtime_us % 1000000));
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

/* The call's result after its text: " = TRUE", " = 258", " = 0x5581...". */
gchar *
result_text (const trace_record *record)
{
  switch (record->result_kind) {
  case TRACE_RESULT_BOOLEAN:
    return g_strdup ("TRUE");
  case TRACE_RESULT_UINT32:
    return g_strdup_printf ("%" G_GUINT32_FORMAT, record->result_u32);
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
  case kCritical:
    return "critical";
  case kWarning:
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
  } else {
    json_member_int (builder, "duration_ns", record->duration_ns);
    call_record_json_add (builder, &record->call);
    switch (record->result_kind) {
    case TRACE_RESULT_BOOLEAN:
      json_builder_set_member_name (builder, "result");
      json_builder_add_boolean_value (builder, TRUE);
      break;
    case TRACE_RESULT_UINT32:
      json_member_int (builder, "result", record->result_u32);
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

/* The message: the call as host-sim prints it, or the note. */
gchar *
record_message (const trace_record *record)
{
  if (trace_config.json)
    return record_json (record);
  if (record->note != nullptr)
    return g_strdup (record->note);
  return call_record_format (&record->call);
}

/* A line of a file or stderr: time, pid/tid, the message, the result, the
 * duration in seconds. */
gchar *
record_line (const trace_record *record, const gchar *message)
{
  if (trace_config.json)
    return g_strconcat (message, "\n", nullptr);
  GString *line = g_string_new (nullptr);
  append_clock (line, record->realtime_us, record->monotonic_ns);
  g_string_append_printf (line, " %d/%d ", static_cast<int> (record->pid),
                          static_cast<int> (record->tid));
  if (record->note != nullptr) {
    g_string_append_printf (line, "%s: %s\n", kIdentifier, message);
    return g_string_free (line, FALSE);
  }
  g_string_append (line, message);
  g_autofree gchar *result = record->call.failed ? nullptr : result_text (record);
  if (result != nullptr)
    g_string_append_printf (line, " = %s", result);
  g_string_append (line, " <");
  append_seconds (line, record->duration_ns);
  g_string_append (line, ">\n");
  return g_string_free (line, FALSE);
}

struct journal_entry {
  GPtrArray *fields;  /* "KEY=value" */
};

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
  int priority = record->note != nullptr ? record->note_priority : call->failed ? kWarning : kInfo;
  field_uint (fields, "PRIORITY", static_cast<guint64> (priority));
  field (fields, "SYSLOG_IDENTIFIER", kIdentifier);
  field_uint (fields, "TID", static_cast<guint64> (record->tid));
  field_uint (fields, "RYN_TRACE_REALTIME_US", static_cast<guint64> (record->realtime_us));
  field_uint (fields, "RYN_TRACE_MONOTONIC_US", static_cast<guint64> (record->monotonic_ns / 1000));
  if (record->note != nullptr)
    return fields;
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
  gboolean done = TRUE;
  while (length > 0) {
    ssize_t written = write (fd, text, length);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      done = FALSE;
      break;
    }
    text += written;
    length -= static_cast<gsize> (written);
  }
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
  int result = sd_journal_sendv (iov, n);
  pthread_mutex_lock (&format_lock);
  return result;
}

/* One line about the tracer on the stderr the process started with, if it
 * had one. */
void
say_on_stderr (const gchar *text)
{
  int fd = trace_stderr ();
  if (fd < 0)
    return;
  g_autofree gchar *line = g_strdup_printf ("%s: %s\n", kIdentifier, text);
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

void send_record (const trace_record *record);

/* A line about the tracer, said now by the calling thread; the caller
 * gives it its text. */
void
note_init (trace_record *note, int priority)
{
  note->pid = getpid ();
  note->tid = static_cast<pid_t> (syscall (SYS_gettid));
  note->realtime_us = trace_realtime_us ();
  note->monotonic_ns = trace_monotonic_ns ();
  note->note_priority = priority;
}

/* A line about the tracer, sent in the writer's own order. */
void
send_note (int priority, const gchar *text)
{
  trace_record note = {};
  note_init (&note, priority);
  note.note = const_cast<gchar *> (text);
  send_record (&note);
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
      send_note (kWarning, "RYN_TRACE=stderr, but the process had no stderr at start: "
                           "tracing to the journal");
    return;
  case TRACE_TO_FILE: {
    int fd = open (trace_config.path,
                   O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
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
      error == ENXIO ? "a FIFO without a reader" : g_strerror (error),
      journal_reachable ? "tracing to the journal" : "and the journal is not reachable: "
                                                     "nothing is traced");
    say_on_stderr (text);
    if (journal_reachable)
      send_note (kWarning, text);
    return;
  }
  case TRACE_TO_JOURNAL:
    use_journal (FALSE);
    return;
  }
}

void
count_lost (const gchar *reason)
{
  lost++;
  if (lost_reason == nullptr)
    lost_reason = g_strdup (reason);
}

void
report_lost (void)
{
  if (lost == 0)
    return;
  guint64 n = lost;
  g_autofree gchar *reason = lost_reason;
  lost = 0;
  lost_reason = nullptr;
  g_autofree gchar *text = g_strdup_printf ("%" G_GUINT64_FORMAT " entries could not be sent: %s",
                                            n, reason);
  send_note (kWarning, text);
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

void
send_record (const trace_record *record)
{
  in_flight.message = record_message (record);
  if (!to_journal) {
    in_flight.line = record_line (record, in_flight.message);
    /* The file opened, while the host has not put another under its
     * number (a daemon that closes every descriptor). */
    gboolean written = FALSE;
    if (!trace_fd_is (destination_fd, &destination_identity))
      errno = EBADF;
    else
      written = write_all (destination_fd, in_flight.line, strlen (in_flight.line));
    int error = errno;
    in_flight_clear_texts ();
    if (written)
      return;
    g_autofree gchar *text = g_strdup_printf ("writing the trace failed (%s), tracing to the "
                                              "journal from here", g_strerror (error));
    use_journal (TRUE);
    count_lost (g_strerror (error));
    if (journal_reachable) {
      send_note (kWarning, text);
      report_lost ();
    }
    return;
  }
  if (!journal_reachable) {
    in_flight_clear_texts ();
    count_lost ("the journal is not reachable");
    return;
  }
  in_flight.fields = record_fields (record, in_flight.message);
  int result = journal_send_fields ();
  in_flight_clear_texts ();
  if (result < 0) {
    count_lost (g_strerror (-result));
    return;
  }
  if (lost > 0 && record->note == nullptr)
    report_lost ();
}

void
send_dropped (guint64 count)
{
  g_autofree gchar *text = g_strdup_printf (
    "%" G_GUINT64_FORMAT " entries dropped: the tracer's queue (%" G_GSIZE_FORMAT
    " bytes, RYN_TRACE_QUEUE_BYTES) was full", count, trace_config.queue_bytes);
  if (!to_journal) {
    send_note (kWarning, text);
    return;
  }
  if (!journal_reachable) {
    count_lost ("the journal is not reachable");
    return;
  }
  /* In the journal with the count as a field of its own. */
  in_flight.fields = g_ptr_array_new_with_free_func (g_free);
  field (in_flight.fields, "MESSAGE", text);
  field_uint (in_flight.fields, "PRIORITY", kWarning);
  field (in_flight.fields, "SYSLOG_IDENTIFIER", kIdentifier);
  field_uint (in_flight.fields, "RYN_TRACE_DROPPED", count);
  int result = journal_send_fields ();
  in_flight_clear_texts ();
  if (result < 0)
    count_lost ("the journal refused an entry");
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

/* RYN_TRACE_SUMMARY: one table, as the operations' counts stand at exit,
 * the longest total first. */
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
  GString *table = g_string_new (nullptr);
  g_string_append_printf (table, "%s: summary of process %d\n", kIdentifier, static_cast<int> (getpid ()));
  g_string_append_printf (table, "%-31s %8s %8s %12s %12s\n", "operation", "calls", "failed",
                          "total s", "longest s");
  summary_row total = {};
  for (guint i = 0; i < n; i++) {
    const summary_row &row = rows[order[i]];
    append_summary_row (table, call_record_op_name (static_cast<CallOp> (order[i])), row);
    total.calls += row.calls;
    total.failed += row.failed;
    total.total_ns += row.total_ns;
    total.longest_ns = MAX (total.longest_ns, row.longest_ns);
  }
  append_summary_row (table, "total", total);
  g_autofree gchar *text = g_string_free (table, FALSE);
  if (!to_journal && !trace_config.json) {
    /* As ltrace -c prints it: the table alone. */
    if (!write_all (destination_fd, text, strlen (text)))
      count_lost (g_strerror (errno));
    return;
  }
  g_strchomp (text);
  send_note (kInfo, text);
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
      high_water_entries, high_water_bytes, queued_entries, queued_bytes, dropped_total);
  pthread_mutex_unlock (&trace_lock);
  send_note (kInfo, text);
}

gpointer
writer_main (gpointer) noexcept
{
  pthread_mutex_lock (&format_lock);
  open_destination ();
  pthread_mutex_unlock (&format_lock);
  pthread_mutex_lock (&trace_lock);
  for (;;) {
    while (head == nullptr && !exiting && dropped_total == dropped_reported) {
      writer_waiting = TRUE;
      pthread_cond_wait (&wake, &trace_lock);
      writer_waiting = FALSE;
    }
    guint64 drops = dropped_total - dropped_reported;
    dropped_reported = dropped_total;
    trace_record *record = head;
    if (record != nullptr) {
      head = record->next;
      if (head == nullptr)
        tail = nullptr;
      queued_bytes -= record->bytes;
      queued_entries--;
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
    }
    pthread_mutex_unlock (&format_lock);
    pthread_mutex_lock (&trace_lock);
  }
  pthread_mutex_unlock (&trace_lock);
  pthread_mutex_lock (&format_lock);
  if (trace_config.summary)
    send_summary ();
  if (trace_config.queue_stats)
    send_queue_stats ();
  if (to_journal && journal_reachable)
    report_lost ();
  pthread_mutex_unlock (&format_lock);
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
  if (queued_bytes + needed > trace_config.queue_bytes && head != nullptr) {
    dropped_total++;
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
  if (!trace_config.json)
    return;
  g_type_ensure (JSON_TYPE_BUILDER);
  g_type_ensure (JSON_TYPE_GENERATOR);
  g_type_ensure (JSON_TYPE_NODE);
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
  if (in_flight.record != nullptr) {
    trace_record_free (in_flight.record);
    in_flight.record = nullptr;
  }
  trace_record *record = head;
  head = tail = nullptr;
  queued_bytes = 0;
  queued_entries = high_water_entries = high_water_bytes = 0;
  while (record != nullptr) {
    trace_record *next = record->next;
    if (record->shown != nullptr)
      record->shown->queued--;
    trace_record_free (record);
    record = next;
  }
  writer_running = FALSE;
  writer_waiting = FALSE;
  exiting = FALSE;
  writer_done = FALSE;
  dropped_total = dropped_reported = 0;
  pthread_cond_init (&wake, nullptr);
  pthread_cond_init (&done, nullptr);
  pthread_mutex_unlock (&trace_lock);
  pthread_mutex_unlock (&format_lock);
}

void
trace_writer_flush_at_exit (void)
{
  pthread_mutex_lock (&trace_lock);
  gboolean anything = head != nullptr || dropped_total != dropped_reported || writer_running;
  if (trace_config.summary)
    for (const trace_op_stats &s : trace_stats)
      anything = anything || s.calls.load () > 0;
  if (!anything || exiting) {
    pthread_mutex_unlock (&trace_lock);
    return;
  }
  exiting = TRUE;
  gboolean start = wake_writer ();
  pthread_mutex_unlock (&trace_lock);
  if (start)
    start_writer ();

  struct timespec deadline;
  clock_gettime (CLOCK_REALTIME, &deadline);
  deadline.tv_sec += kExitWaitMs / 1000;
  deadline.tv_nsec += (kExitWaitMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock (&trace_lock);
  while (!writer_done)
    if (pthread_cond_timedwait (&done, &trace_lock, &deadline) == ETIMEDOUT)
      break;
  pthread_mutex_unlock (&trace_lock);
}
