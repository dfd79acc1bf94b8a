/* libryn-trace.so's recorder, on the host's threads: it keeps its own record
 * of the library's maps and channels (the library offers no way to list a
 * map's entries), and turns each call that is shown into a record for the
 * writer's queue (ryn-trace-writer.cpp). Formatting and sending are the
 * writer's: what a call costs the host is a look-up or two, a reference to
 * the map's entries as they are and a place in the queue.
 *
 * Inside the host's process it stays out of the way: it makes no call into
 * the library that the host did not make, never logs through GLib's log
 * functions (the host's writer and log settings stay untouched), never
 * calls the dynamic linker (whose error state is the host's), keeps errno
 * as the host would have found it without the tracer, holds its one lock
 * only around its own tables, and frees nothing at exit, so that a thread
 * still calling the library while the process ends finds everything in
 * place. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <glib-object.h>

#include "ryn-trace-private.h"
#include "ryn-trace-words.h"
#include "ryn-trace.h"

trace_settings trace_config;
gint64 trace_start_ns;
int trace_stderr_fd = -1;
trace_file_identity trace_stderr_identity;
trace_op_stats trace_stats[CALL_N_OPS];
pthread_mutex_t trace_lock = PTHREAD_MUTEX_INITIALIZER;
const gchar trace_identifier[] = "ryn-trace";

namespace {

/* What waits for the writer, at most: enough for a start-up of many
 * channels while the journal is slow to read. */
const gsize kDefaultQueueBytes = 4 * 1024 * 1024;
/* RYN_TRACE_FORMAT's and RYN_TRACE_TIME's words, and the clock of each. */
const gchar *const kFormats[] = {"text", "json"};
const gchar *const kClocks[] = {"utc", "relative", "monotonic"};
const trace_clock kClockOf[] = {TRACE_CLOCK_UTC, TRACE_CLOCK_RELATIVE, TRACE_CLOCK_MONOTONIC};

/* ---- the first call ---- */

pthread_mutex_t setup_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> set_up{false};
gpointer real_ops[CALL_N_OPS];
/* A privileged process (AT_SECURE: set-user-ID, set-group-ID or
 * capabilities gained at exec) has an environment its caller chose: the
 * tracer reads none of it, opens nothing and records nothing, and only
 * hands each call on. Set before set_up. */
gboolean passive;
/* Whether fd 2 was open at load (trace_stderr_identity is what it was). */
gboolean stderr_at_start;

pid_t process_id;
/* Initial-exec: the tracer is preloaded, and this needs nothing of the
 * dynamic linker at run time. */
__thread pid_t thread_id __attribute__ ((tls_model ("initial-exec")));

/* A variable's word, or NULL when unset or empty: an empty value is as
 * unset (a drop-in's "Environment=RYN_TRACE_OPS=" takes a setting out). */
const gchar *
env_word (const gchar *name)
{
  const gchar *value = g_getenv (name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

/* A refused word: the note says the reason and what holds instead. */
void
refuse (GPtrArray *notes, const gchar *name, gchar *reason, const gchar *instead)
{
  g_ptr_array_add (notes, g_strdup_printf ("%s: %s; %s", name, reason, instead));
  g_free (reason);
}

/* A yes or a no; anything else keeps the default, off. */
gboolean
env_boolean (GPtrArray *notes, const gchar *name)
{
  const gchar *word = env_word (name);
  gboolean value = FALSE;
  gchar *reason = nullptr;
  if (word != nullptr && !trace_word_boolean (word, &value, &reason))
    refuse (notes, name, reason, "it stays off");
  return value;
}

/* Reads the settings; the lines it has to say go to the queue, after the
 * settings are complete. Each word is checked as the ryn-trace command
 * checks its options (ryn-trace-words.h); a refused one keeps the default
 * and gets a note. */
void
read_settings (GPtrArray *notes)
{
  trace_settings &s = trace_config;
  gchar *reason = nullptr;
  s.destination = TRACE_TO_JOURNAL;
  if (const gchar *destination = env_word ("RYN_TRACE")) {
    TraceWordDestination where;
    if (!trace_word_destination (destination, &where, &reason))
      refuse (notes, "RYN_TRACE", reason, "tracing to the journal");
    else if (where == TRACE_WORD_STDERR)
      s.destination = TRACE_TO_STDERR;
    else if (where == TRACE_WORD_FILE) {
      s.destination = TRACE_TO_FILE;
      s.path = g_strdup (destination);
    }
  }

  guint choice = 0;
  const gchar *format = env_word ("RYN_TRACE_FORMAT");
  if (format != nullptr && !trace_word_choice (format, kFormats, G_N_ELEMENTS (kFormats), &choice,
                                               &reason))
    refuse (notes, "RYN_TRACE_FORMAT", reason, "tracing as text");
  s.json = choice == 1;
  s.verbose = env_boolean (notes, "RYN_TRACE_VERBOSE");

  if (const gchar *ops = env_word ("RYN_TRACE_OPS")) {
    gboolean named[CALL_N_OPS] = {};
    if (trace_word_ops (ops, named, &reason)) {
      s.filtered = TRUE;
    } else {
      /* The names that are operations still count; with none, the
       * default holds rather than a trace of nothing. */
      for (gboolean one : named)
        s.filtered = s.filtered || one;
      refuse (notes, "RYN_TRACE_OPS", reason,
              s.filtered ? "tracing the others named" : "tracing what is shown by default");
    }
    if (s.filtered)
      memcpy (s.ops, named, sizeof named);
  }

  choice = 0;
  const gchar *clock = env_word ("RYN_TRACE_TIME");
  if (clock != nullptr && !trace_word_choice (clock, kClocks, G_N_ELEMENTS (kClocks), &choice,
                                              &reason))
    refuse (notes, "RYN_TRACE_TIME", reason, "the time is UTC");
  s.clock = kClockOf[choice];
  s.summary = env_boolean (notes, "RYN_TRACE_SUMMARY");
  s.queue_stats = env_boolean (notes, "RYN_TRACE_QUEUE_STATS");

  s.queue_bytes = kDefaultQueueBytes;
  if (const gchar *queue = env_word ("RYN_TRACE_QUEUE_BYTES")) {
    guint64 bytes = 0;
    if (g_ascii_string_to_unsigned (queue, 10, 1, G_MAXSIZE, &bytes, nullptr))
      s.queue_bytes = bytes;
    else
      g_ptr_array_add (notes, g_strdup_printf ("RYN_TRACE_QUEUE_BYTES is not a number of "
                                               "bytes, the queue holds %" G_GSIZE_FORMAT
                                               ": %s", kDefaultQueueBytes, queue));
  }
}

/* The copy of the stderr of the start, made at the first call while fd 2
 * still is that file: a daemon that detached and closed its stderr before
 * never has its parent's pipe held open by the tracer, and one that put
 * another file on fd 2 never gets the tracer's lines there. Never fd 0-2. */
void
copy_stderr (void)
{
  if (!stderr_at_start || !trace_fd_is (STDERR_FILENO, &trace_stderr_identity))
    return;
  trace_stderr_fd = fcntl (STDERR_FILENO, F_DUPFD_CLOEXEC, 100);
  if (trace_stderr_fd < 0)
    trace_stderr_fd = fcntl (STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
}

/* The first call of any operation: the settings, and the library's
 * definitions of all 16 operations, so that what it lacks is said at once. */
void
set_up_tracer (void)
{
  pthread_mutex_lock (&setup_lock);
  if (!set_up.load (std::memory_order_relaxed)) {
    g_autoptr (GPtrArray) notes = g_ptr_array_new_with_free_func (g_free);
    passive = getauxval (AT_SECURE) != 0;
    const gchar *refused_destination = nullptr;
    if (!passive) {
      read_settings (notes);
      copy_stderr ();
      /* read_settings says a refused RYN_TRACE first. */
      if (notes->len > 0
          && g_str_has_prefix (static_cast<const gchar *> (notes->pdata[0]), "RYN_TRACE: "))
        refused_destination = static_cast<const gchar *> (notes->pdata[0]);
    }
    trace_start_ns = trace_monotonic_ns ();
    for (guint op = 0; op < CALL_N_OPS; op++) {
      const gchar *name = call_record_op_name (static_cast<CallOp> (op));
      real_ops[op] = trace_resolve (name, call_record_op_version (static_cast<CallOp> (op)));
    }
    if (!passive)
      trace_writer_prepare ();
    set_up.store (true, std::memory_order_release);
    pthread_mutex_unlock (&setup_lock);
    if (passive)
      return;
    for (guint i = 0; i < notes->len; i++)
      trace_queue_note (LOG_WARNING, static_cast<const gchar *> (notes->pdata[i]));
    /* A refused destination is said where the one who set it looks too: the
     * trace they asked for goes elsewhere. */
    if (refused_destination != nullptr)
      trace_say_on_start_stderr (refused_destination);
    for (guint op = 0; op < CALL_N_OPS; op++) {
      if (real_ops[op] != nullptr)
        continue;
      g_autofree gchar *text = g_strdup_printf (
        "the video library has no %s@%s: without the tracer the plug-in would have been "
        "refused at load; its calls of %s fail here",
        call_record_op_name (static_cast<CallOp> (op)),
        call_record_op_version (static_cast<CallOp> (op)),
        call_record_op_name (static_cast<CallOp> (op)));
      trace_queue_note (LOG_CRIT, text);
    }
    return;
  }
  pthread_mutex_unlock (&setup_lock);
}

/* fork () waits for a set-up in progress on another thread, so that the
 * child never inherits setup_lock held; then for the writer's locks. */
void
atfork_prepare (void) noexcept
{
  pthread_mutex_lock (&setup_lock);
  trace_writer_atfork_prepare ();
}

void
atfork_parent (void) noexcept
{
  trace_writer_atfork_parent ();
  pthread_mutex_unlock (&setup_lock);
}

void
atfork_child (void) noexcept
{
  process_id = getpid ();
  thread_id = 0;
  for (trace_op_stats &stats : trace_stats) {
    stats.calls.store (0, std::memory_order_relaxed);
    stats.failed.store (0, std::memory_order_relaxed);
    stats.total_ns.store (0, std::memory_order_relaxed);
    stats.longest_ns.store (0, std::memory_order_relaxed);
  }
  trace_writer_atfork_child ();
  pthread_mutex_unlock (&setup_lock);
}

/* At load, before the host's own code runs: what the stderr of the
 * process's start is (a daemon may close fd 2 and open something else
 * there); the copy waits for the first call (copy_stderr). */
__attribute__ ((constructor)) void
trace_load (void)
{
  int saved_errno = errno;
  process_id = getpid ();
  stderr_at_start = trace_fd_identity (STDERR_FILENO, &trace_stderr_identity);
  pthread_atfork (atfork_prepare, atfork_parent, atfork_child);
  errno = saved_errno;
}

__attribute__ ((destructor)) void
trace_unload (void)
{
  int saved_errno = errno;
  trace_writer_flush_at_exit ();
  errno = saved_errno;
}

/* ---- what the tracer knows of the library's objects ---- */

/* A map: its number in the trace (in the order the tracer first saw it)
 * and its entries as the calls the tracer saw have set them. */
struct map_record {
  guint64 number;
  trace_entries *entries;
};

struct channel_record {
  guint number;  /* 0: never seen from ryn_channel_get */
  guint32 id;    /* 0: not known (the host has not asked) */
};

GHashTable *maps;      /* object → map_record */
GHashTable *channels;  /* object → channel_record */
guint64 next_map_number = 1;
std::atomic<guint> next_seq{0};

void
map_record_free (gpointer data)
{
  map_record *record = static_cast<map_record *> (data);
  trace_entries_unref (record->entries);
  g_free (record);
}

/* Call with trace_lock held. */
void
ensure_tables (void)
{
  if (maps == nullptr)
    maps = g_hash_table_new_full (g_direct_hash, g_direct_equal, nullptr, map_record_free);
  if (channels == nullptr)
    channels = g_hash_table_new_full (g_direct_hash, g_direct_equal, nullptr, g_free);
}

/* Weak-reference notifications: the object is being finalised; its address
 * may come back as a new object. */
void
map_finalized (gpointer, GObject *where_the_object_was) noexcept
{
  pthread_mutex_lock (&trace_lock);
  g_hash_table_remove (maps, where_the_object_was);
  pthread_mutex_unlock (&trace_lock);
}

void
channel_finalized (gpointer, GObject *where_the_object_was) noexcept
{
  pthread_mutex_lock (&trace_lock);
  g_hash_table_remove (channels, where_the_object_was);
  pthread_mutex_unlock (&trace_lock);
}

/* Outside trace_lock: GLib takes locks of its own here, and a finalisation
 * elsewhere calls back into the tables. The caller of the library holds a
 * reference to the object for the length of the call. */
void
watch (gpointer object, GWeakNotify notify)
{
  if (G_IS_OBJECT (object))
    g_object_weak_ref (G_OBJECT (object), notify, nullptr);
}

gsize
entry_bytes (const CallEntry *entry)
{
  return sizeof (CallEntry) + strlen (entry->key) + 1 + (entry->s != nullptr ? strlen (entry->s) + 1 : 0);
}

/* The entry of key, emptied for its new value, or a new one at the end, as
 * the record of a map keeps them (call_record_entries_slot); what an
 * emptied entry counted leaves the map's size, so that the size stays what
 * the entries hold however often a value is replaced. */
CallEntry *
entries_slot (trace_entries *entries, const gchar *key)
{
  CallEntry *entry = call_record_entries_find (entries->entries, key);
  if (entry == nullptr)
    return call_record_entries_append (entries->entries, key);
  entries->bytes -= entry_bytes (entry);
  call_record_entry_clear_value (entry);
  return entry;
}

/* The entries, to be changed: a copy when a record still holds them. */
trace_entries *
entries_for_change (map_record *record)
{
  trace_entries *current = record->entries;
  if (current->refs.load (std::memory_order_acquire) == 1)
    return current;
  trace_entries *copy = trace_entries_new (current->partial);
  const CallEntry *from = reinterpret_cast<const CallEntry *> (current->entries->data);
  /* The keys are distinct already: no look-up needed. */
  for (guint i = 0; i < current->entries->len; i++)
    call_record_entry_copy_value (call_record_entries_append (copy->entries, from[i].key),
                                  &from[i]);
  copy->bytes = current->bytes;
  trace_entries_unref (current);
  record->entries = copy;
  return copy;
}

/* Looks a map up, or adds it: as new and empty when the library has just
 * created it, as partly known otherwise. Call with trace_lock held; *added
 * says whether the caller must watch it. */
map_record *
map_lookup (gpointer map, gboolean created, gboolean *added)
{
  ensure_tables ();
  map_record *record = static_cast<map_record *> (g_hash_table_lookup (maps, map));
  *added = FALSE;
  if (record != nullptr && !created)
    return record;
  if (record == nullptr) {
    record = g_new0 (map_record, 1);
    g_hash_table_insert (maps, map, record);
    *added = TRUE;
  } else {
    /* An object at an address the tracer still knew: not one it could
     * watch. Start over. */
    trace_entries_unref (record->entries);
  }
  record->entries = trace_entries_new (!created);
  record->number = next_map_number++;
  return record;
}

/* ---- one call ---- */

gboolean
shown (CallOp op, gboolean failed)
{
  if (trace_config.filtered)
    return trace_config.ops[op];
  return trace_config.verbose || call_record_op_applies_map (op) || failed;
}

/* What a call learnt, filled by its trace_* function. */
struct outcome {
  gboolean failed;
  const gchar *error_message;  /* borrowed */
  gpointer map;
  gboolean map_created;
  const CallEntry *set;         /* the entry the call has just stored */
  gpointer channel;
  guint channel_number;        /* what this call has learnt; 0: nothing */
  guint32 channel_id;
  const gchar *key;
  gboolean answer;
  const gchar *profile_name;
  guint32 stream_format;
  trace_result_kind result_kind;
  gpointer result_object;
};

void
count (CallOp op, gboolean failed, gint64 duration_ns)
{
  trace_op_stats &stats = trace_stats[op];
  stats.calls.fetch_add (1, std::memory_order_relaxed);
  if (failed)
    stats.failed.fetch_add (1, std::memory_order_relaxed);
  stats.total_ns.fetch_add (duration_ns, std::memory_order_relaxed);
  gint64 longest = stats.longest_ns.load (std::memory_order_relaxed);
  while (duration_ns > longest
         && !stats.longest_ns.compare_exchange_weak (longest, duration_ns,
                                                     std::memory_order_relaxed))
    ;
}

/* The end of every call: the tables learn what it told, and a call that is
 * shown goes to the queue. */
void
finish (trace_call *call, const outcome &o)
{
  int saved_errno = call->missing ? call->saved_errno : errno;
  if (passive) {
    errno = saved_errno;
    return;
  }
  gint64 end_ns = trace_monotonic_ns ();
  gint64 duration_ns = end_ns - call->start_ns;
  gboolean failed = o.failed || call->missing;
  if (trace_config.summary)
    count (call->op, failed, duration_ns);
  gboolean show = shown (call->op, failed);

  trace_record *record = nullptr;
  if (show) {
    record = g_new0 (trace_record, 1);
    record->bytes = sizeof *record;
    record->pid = process_id;
    record->tid = trace_thread_id ();
    record->monotonic_ns = call->start_ns;
    record->realtime_us = trace_realtime_us () - duration_ns / 1000;
    record->duration_ns = duration_ns;
    CallRecord *c = &record->call;
    c->op = call->op;
    c->seq = call->seq;
    c->failed = failed;
    if (failed && o.error_message != nullptr) {
      c->error_message = g_strdup (o.error_message);
      record->bytes += strlen (o.error_message) + 1;
    }
    if (o.key != nullptr) {
      c->key = g_strdup (o.key);
      record->bytes += strlen (o.key) + 1;
    }
    if (o.profile_name != nullptr) {
      c->profile_name = g_strdup (o.profile_name);
      record->bytes += strlen (o.profile_name) + 1;
    }
    c->stream_format = o.stream_format;
    c->result = o.answer;
    /* ryn_channel_get shows the number asked for, also when it failed. */
    if (call->op == CALL_OP_CHANNEL_GET)
      c->channel_number = o.channel_number;
    if (call->missing && c->error_message == nullptr)
      c->error_message = g_strdup_printf ("%s: the video library has no %s@%s",
                                          trace_identifier, call_record_op_name (call->op),
                                          call_record_op_version (call->op));
    if (!failed) {
      record->result_kind = o.result_kind;
      record->result_object = o.result_object;
    }
  }

  gboolean map_added = FALSE, channel_added = FALSE;
  if (o.map != nullptr || o.channel != nullptr) {
    pthread_mutex_lock (&trace_lock);
    if (o.map != nullptr) {
      map_record *map = map_lookup (o.map, o.map_created, &map_added);
      if (o.set != nullptr && !call->missing) {
        trace_entries *entries = entries_for_change (map);
        CallEntry *entry = entries_slot (entries, o.set->key);
        call_record_entry_copy_value (entry, o.set);
        entries->bytes += entry_bytes (entry);
      }
      if (record != nullptr) {
        record->call.map_id = map->number;
        record->shown = trace_entries_ref (map->entries);
        record->call.entries = reinterpret_cast<CallEntry *> (record->shown->entries->data);
        record->call.n_entries = record->shown->entries->len;
        record->call.entries_partial = record->shown->partial;
      }
    }
    if (o.channel != nullptr) {
      ensure_tables ();
      channel_record *channel
        = static_cast<channel_record *> (g_hash_table_lookup (channels, o.channel));
      if (channel == nullptr) {
        channel = g_new0 (channel_record, 1);
        g_hash_table_insert (channels, o.channel, channel);
        channel_added = TRUE;
      }
      if (o.channel_number != 0)
        channel->number = o.channel_number;
      if (o.channel_id != 0)
        channel->id = o.channel_id;
      if (record != nullptr) {
        record->call.channel_number = channel->number;
        record->call.channel_id = channel->id;
      }
    }
    pthread_mutex_unlock (&trace_lock);
  }
  if (map_added)
    watch (o.map, map_finalized);
  if (channel_added)
    watch (o.channel, channel_finalized);
  if (record != nullptr)
    trace_queue_push (record);
  errno = saved_errno;
}

/* A fallible call: failed when the library said so, with the message of
 * the error it stored (an error that was in the slot before the call is
 * not this call's). */
void
fallible (outcome *o, gboolean ok, GError **error, const GError *before)
{
  const GError *now = error != nullptr ? *error : nullptr;
  o->failed = !ok;
  if (!ok && now != nullptr && now != before)
    o->error_message = now->message;
}

CallEntry
value_entry (const gchar *key, CallValueType type)
{
  CallEntry entry = {};
  entry.key = const_cast<gchar *> (key);
  entry.type = type;
  return entry;
}

/* A set call of the map. stored: whether the library can have stored the
 * entry (a key, and for a string a value, were given). */
void
map_set (trace_call *call, gpointer map, const gchar *key, const CallEntry &entry,
         gboolean stored)
{
  outcome o = {};
  o.key = key;
  o.map = map;
  o.set = stored && key != nullptr ? &entry : nullptr;
  finish (call, o);
}

void
map_query (trace_call *call, gpointer map, const gchar *key, gboolean result)
{
  outcome o = {};
  o.key = key;
  o.answer = result;
  o.map = map;
  finish (call, o);
}

/* A fallible call that returns an object of the library's, or none. */
void
object_call (trace_call *call, gpointer object, GError **error, const GError *before)
{
  outcome o = {};
  fallible (&o, object != nullptr, error, before);
  o.result_kind = TRACE_RESULT_OBJECT;
  o.result_object = object;
  finish (call, o);
}

/* A fallible call that is handed a map (on a channel, or none) and answers
 * TRUE or FALSE. */
void
map_call_with_boolean (trace_call *call, gpointer channel, gpointer map, gboolean result,
                       GError **error, const GError *before)
{
  outcome o = {};
  fallible (&o, result, error, before);
  o.channel = channel;
  o.map = map;
  o.result_kind = TRACE_RESULT_BOOLEAN;
  finish (call, o);
}

}  // namespace

gboolean
trace_fd_identity (int fd, trace_file_identity *identity)
{
  struct statx st;
  if (statx (fd, "", AT_EMPTY_PATH, STATX_INO, &st) != 0)
    return FALSE;
  identity->device_major = st.stx_dev_major;
  identity->device_minor = st.stx_dev_minor;
  identity->inode = st.stx_ino;
  return TRUE;
}

pid_t
trace_thread_id (void)
{
  if (thread_id == 0)
    thread_id = static_cast<pid_t> (syscall (SYS_gettid));
  return thread_id;
}

gint64
trace_monotonic_ns (void)
{
  struct timespec now;
  clock_gettime (CLOCK_MONOTONIC, &now);
  return static_cast<gint64> (now.tv_sec) * 1000000000 + now.tv_nsec;
}

gint64
trace_realtime_us (void)
{
  struct timespec now;
  clock_gettime (CLOCK_REALTIME, &now);
  return static_cast<gint64> (now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

gboolean
trace_fd_is (int fd, const trace_file_identity *identity)
{
  trace_file_identity now;
  return fd >= 0 && trace_fd_identity (fd, &now) && now.device_major == identity->device_major
         && now.device_minor == identity->device_minor && now.inode == identity->inode;
}

int
trace_stderr (void)
{
  return trace_fd_is (trace_stderr_fd, &trace_stderr_identity) ? trace_stderr_fd : -1;
}

trace_entries *
trace_entries_new (gboolean partial)
{
  trace_entries *entries = g_new0 (trace_entries, 1);
  entries->refs.store (1, std::memory_order_relaxed);
  entries->bytes = sizeof *entries;
  entries->partial = partial;
  entries->entries = call_record_entries_new ();
  return entries;
}

trace_entries *
trace_entries_ref (trace_entries *entries)
{
  entries->refs.fetch_add (1, std::memory_order_relaxed);
  return entries;
}

void
trace_entries_unref (trace_entries *entries)
{
  if (entries != nullptr && entries->refs.fetch_sub (1, std::memory_order_acq_rel) == 1) {
    g_array_unref (entries->entries);
    g_free (entries);
  }
}

void
trace_record_free (trace_record *record)
{
  g_free (record->note);
  /* The entries are shown's. */
  record->call.entries = nullptr;
  record->call.n_entries = 0;
  call_record_clear (&record->call);
  trace_entries_unref (record->shown);
  g_free (record);
}

gpointer
trace_begin (trace_call *call, CallOp op)
{
  int saved_errno = errno;
  if (!set_up.load (std::memory_order_acquire))
    set_up_tracer ();
  call->op = op;
  call->seq = next_seq.fetch_add (1, std::memory_order_relaxed);
  call->saved_errno = saved_errno;
  call->missing = real_ops[op] == nullptr;
  call->start_ns = trace_monotonic_ns ();
  errno = saved_errno;
  return real_ops[op];
}

void
trace_missing (trace_call *call, GError **error)
{
  if (call_record_op_is_fallible (call->op))
    g_set_error (error, g_quark_from_static_string ("ryn-trace-error-quark"), 0,
                 "%s: the video library has no %s@%s", trace_identifier,
                 call_record_op_name (call->op), call_record_op_version (call->op));
  errno = call->saved_errno;
}

void
trace_system_new (trace_call *call, gpointer system, GError **error, const GError *before)
{
  object_call (call, system, error, before);
}

void
trace_system_get_caps (trace_call *call, gpointer caps, gpointer, GError **error,
                       const GError *before)
{
  outcome o = {};
  fallible (&o, caps != nullptr, error, before);
  /* The library fills the capabilities map itself: its entries are unknown. */
  o.map = caps;
  finish (call, o);
}

void
trace_map_new (trace_call *call, gpointer map)
{
  outcome o = {};
  o.map = map;
  o.map_created = TRUE;
  finish (call, o);
}

void
trace_map_get_boolean (trace_call *call, gboolean result, gpointer map, const gchar *key,
                       gboolean)
{
  map_query (call, map, key, result);
}

void
trace_map_contains (trace_call *call, gboolean result, gpointer map, const gchar *key)
{
  map_query (call, map, key, result);
}

void
trace_map_set_uint32 (trace_call *call, gpointer map, const gchar *key, guint32 value)
{
  CallEntry entry = value_entry (key, CALL_VALUE_UINT32);
  entry.u = value;
  map_set (call, map, key, entry, TRUE);
}

void
trace_map_set_boolean (trace_call *call, gpointer map, const gchar *key, gboolean value)
{
  CallEntry entry = value_entry (key, CALL_VALUE_BOOLEAN);
  entry.b = value ? TRUE : FALSE;
  map_set (call, map, key, entry, TRUE);
}

void
trace_map_set_string (trace_call *call, gpointer map, const gchar *key, const gchar *value)
{
  CallEntry entry = value_entry (key, CALL_VALUE_STRING);
  entry.s = const_cast<gchar *> (value);
  map_set (call, map, key, entry, value != nullptr);
}

void
trace_map_set_double (trace_call *call, gpointer map, const gchar *key, gdouble value)
{
  CallEntry entry = value_entry (key, CALL_VALUE_DOUBLE);
  entry.d = value;
  map_set (call, map, key, entry, TRUE);
}

void
trace_channel_get (trace_call *call, gpointer channel, guint number, GError **error,
                   const GError *before)
{
  outcome o = {};
  /* The library's promise here is the error slot: a channel with an error
   * stored is a failure too. */
  const GError *now = error != nullptr ? *error : nullptr;
  fallible (&o, channel != nullptr && (now == nullptr || now == before), error, before);
  o.channel = channel;
  o.channel_number = number;
  o.result_kind = TRACE_RESULT_OBJECT;
  o.result_object = channel;
  finish (call, o);
}

void
trace_channel_get_id (trace_call *call, guint32 id, gpointer channel)
{
  outcome o = {};
  o.channel = channel;
  o.channel_id = id;
  finish (call, o);
}

void
trace_channel_set_settings (trace_call *call, gboolean result, gpointer channel, gpointer map,
                            GError **error, const GError *before)
{
  map_call_with_boolean (call, channel, map, result, error, before);
}

void
trace_channel_set_stream_profile (trace_call *call, gboolean result, gpointer channel,
                                  const gchar *profile_name, guint32 stream_format, gpointer map,
                                  GError **error, const GError *before)
{
  outcome o = {};
  fallible (&o, result, error, before);
  o.profile_name = profile_name;
  o.stream_format = stream_format;
  o.channel = channel;
  o.map = map;
  o.result_kind = TRACE_RESULT_BOOLEAN;
  finish (call, o);
}

void
trace_mode_new (trace_call *call, gpointer mode, GError **error, const GError *before)
{
  object_call (call, mode, error, before);
}

void
trace_mode_apply (trace_call *call, gboolean result, gpointer, gpointer map, GError **error,
                  const GError *before)
{
  map_call_with_boolean (call, nullptr, map, result, error, before);
}

void
trace_stream_set_limit (trace_call *call, gboolean result, gpointer map, GError **error,
                        const GError *before)
{
  map_call_with_boolean (call, nullptr, map, result, error, before);
}
