/* Inside libryn-trace.so: what the recorder (ryn-trace.cpp, on the host's
 * threads) hands to the writer (ryn-trace-writer.cpp, the tracer's own
 * thread), and the settings both read. */
#pragma once

#include <glib.h>
#include <pthread.h>
#include <sys/types.h>

#include <atomic>

#include "call-record.h"

/* One state of a map's entries as the tracer saw them set. A record that
 * shows the map holds a reference; the map's own record holds one too and
 * changes the entries in place only while nobody else holds them. The
 * count is a std::atomic rather than a GAtomicRcBox's because that change
 * needs to know whether it is the only holder, which the box does not
 * tell. */
struct trace_entries {
  std::atomic<int> refs;
  guint queued;     /* records in the queue holding it (under trace_lock) */
  gsize bytes;      /* what it occupies, counted once against the queue's bound */
  gboolean partial; /* the map held entries before these that nobody saw set */
  GArray *entries;  /* CallEntry */
};

trace_entries *trace_entries_new (gboolean partial);
trace_entries *trace_entries_ref (trace_entries *entries);
void trace_entries_unref (trace_entries *entries);

enum trace_result_kind {
  TRACE_RESULT_NONE,    /* nothing returned, or already in the call's text */
  TRACE_RESULT_BOOLEAN, /* TRUE: a fallible call that succeeded */
  TRACE_RESULT_OBJECT,
};

/* One entry waiting for the writer: a call, or a line about the tracer. */
struct trace_record {
  trace_record *next;
  gsize bytes;             /* own size, counted against the queue's bound */
  pid_t pid;
  pid_t tid;
  gint64 realtime_us;      /* the call's start, wall clock */
  gint64 monotonic_ns;     /* the call's start, CLOCK_MONOTONIC */
  /* A line about the tracer itself: its priority and text. */
  int note_priority;       /* 0 for a call */
  gchar *note;
  guint64 note_count;      /* a loss report: the entries it accounts for */
  /* A call. call.entries points into shown, which the record holds. */
  CallRecord call;
  trace_entries *shown;
  gint64 duration_ns;
  trace_result_kind result_kind;
  gpointer result_object;
};

void trace_record_free (trace_record *record);

/* What the tracer's lines say they are from: "ryn-trace". */
extern const gchar trace_identifier[];
/* The calling thread's id (gettid), asked of the kernel once per thread. */
pid_t trace_thread_id (void);

/* What RYN_TRACE and its companions ask for, read once at the first call. */
enum trace_destination { TRACE_TO_JOURNAL, TRACE_TO_STDERR, TRACE_TO_FILE };
enum trace_clock { TRACE_CLOCK_UTC, TRACE_CLOCK_RELATIVE, TRACE_CLOCK_MONOTONIC };

struct trace_settings {
  trace_destination destination;
  const gchar *path;       /* TRACE_TO_FILE */
  gboolean json;
  gboolean verbose;
  gboolean filtered;       /* RYN_TRACE_OPS given: only these are shown */
  gboolean ops[CALL_N_OPS];
  trace_clock clock;
  gboolean summary;
  gsize queue_bytes;       /* the bound on what waits for the writer */
  gboolean queue_stats;    /* RYN_TRACE_QUEUE_STATS: the queue's figures at exit */
};

extern trace_settings trace_config;
/* Now, by CLOCK_MONOTONIC and by the wall clock. */
gint64 trace_monotonic_ns (void);
gint64 trace_realtime_us (void);
/* The CLOCK_MONOTONIC time of the tracer's first call: the start of
 * relative times. */
extern gint64 trace_start_ns;
/* A copy of the descriptor that was stderr when the process started, made
 * at the first call while fd 2 still is that file, or -1; and what that
 * file is. */
struct trace_file_identity {
  guint32 device_major, device_minor;
  guint64 inode;
};
extern int trace_stderr_fd;
extern trace_file_identity trace_stderr_identity;
gboolean trace_fd_identity (int fd, trace_file_identity *identity);
/* Whether fd refers to the file of identity still (a host that closes
 * every descriptor may have reused its number). */
gboolean trace_fd_is (int fd, const trace_file_identity *identity);
/* trace_stderr_fd while it still refers to the stderr of the start, else
 * -1. */
int trace_stderr (void);

/* Per operation, for RYN_TRACE_SUMMARY. */
struct trace_op_stats {
  std::atomic<guint64> calls;
  std::atomic<guint64> failed;
  std::atomic<gint64> total_ns;
  std::atomic<gint64> longest_ns;
};
extern trace_op_stats trace_stats[CALL_N_OPS];

/* The one lock of the recorder: its tables and the queue. Never held
 * across a call into the library or GObject. */
extern pthread_mutex_t trace_lock;

/* The writer's side (ryn-trace-writer.cpp). */
void trace_queue_push (trace_record *record);
/* A line about the tracer (missing operation, a destination refused), at
 * a priority of <syslog.h>'s. */
void trace_queue_note (int priority, const gchar *text);
/* A line about the tracer on the stderr the process started with, from a
 * thread of the host's: no SIGPIPE, nothing when there is no such stderr. */
void trace_say_on_start_stderr (const gchar *text);
/* On the host's thread at set-up: registers the types the writer's
 * formatting instantiates, so that the writer never takes GLib's type lock
 * for writing while a host call may want it. */
void trace_writer_prepare (void);
void trace_writer_atfork_prepare (void);
void trace_writer_atfork_parent (void);
void trace_writer_atfork_child (void);
/* At the host's exit: waits a bounded while for the writer to send what is
 * queued, the drop count and the summary; what it cannot send is counted
 * and said. */
void trace_writer_flush_at_exit (void);

/* ryn-trace-resolve.cpp */
gpointer trace_resolve (const gchar *name, const gchar *version);
