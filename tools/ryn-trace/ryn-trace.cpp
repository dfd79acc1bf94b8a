/* libryn-trace.so's recorder: it keeps its own record of the library's maps
 * and channels (the library offers no way to list a map's entries), turns
 * each call into a call record, and writes the calls that are shown to the
 * destination that RYN_TRACE names, in host-sim's text or JSON form.
 *
 * Inside the host's process it stays out of the way: it never logs through
 * GLib's log functions (the host's writer and log settings stay untouched)
 * and never waits for the journal (an entry the journal has no room for is
 * dropped and counted),
 * keeps errno and the dynamic linker's error state as it found them, holds
 * its one lock only around its own tables, and frees nothing at exit, so
 * that a thread still calling the library while the process ends finds
 * everything in place. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-object.h>

#include <atomic>

#include "call-record-json.h"
#include "call-record.h"
#include "ryn-trace.h"

namespace {

const gchar kIdentifier[] = "ryn-trace";
const gchar kLibrary[] = "libryn.so.1";

/* ---- where the trace goes ---- */

struct trace_output {
  gboolean journal;  /* structured entries to the journal */
  int fd;            /* otherwise lines to this descriptor */
  gboolean json;
  gboolean verbose;
};

trace_output output;
gsize output_ready;
std::atomic<bool> journal_missing_noted{false};

/* Writes all of text, retrying after signals; a failing destination is
 * not the host's problem. */
void
write_all (int fd, const gchar *text, gsize length)
{
  while (length > 0) {
    ssize_t written = write (fd, text, length);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;
    text += written;
    length -= (gsize) written;
  }
}

/* One line about the tracer itself, on stderr. */
void
note (const gchar *what, const gchar *detail)
{
  g_autofree gchar *line = g_strdup_printf ("%s: %s%s%s\n", kIdentifier, what,
                                            detail != NULL ? ": " : "",
                                            detail != NULL ? detail : "");
  write_all (STDERR_FILENO, line, strlen (line));
}

gboolean
env_true (const gchar *name)
{
  const gchar *value = g_getenv (name);
  return value != NULL && value[0] != '\0' && strcmp (value, "0") != 0;
}

/* RYN_TRACE: unset, empty or "journal" for the journal; "stderr"; or a file
 * that lines are appended to. RYN_TRACE_FORMAT: "text" (default) or "json".
 * RYN_TRACE_VERBOSE: anything but empty or 0 shows every call. Read once,
 * at the first call. */
const trace_output &
configured_output (void)
{
  if (g_once_init_enter (&output_ready)) {
    output.journal = FALSE;
    output.fd = STDERR_FILENO;
    const gchar *destination = g_getenv ("RYN_TRACE");
    if (destination == NULL || destination[0] == '\0' || strcmp (destination, "journal") == 0) {
      output.journal = TRUE;
    } else if (strcmp (destination, "stderr") != 0) {
      int fd = open (destination, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        output.fd = fd;
      } else {
        g_autofree gchar *reason = g_strdup_printf ("cannot open %s (%s), tracing to stderr",
                                                    destination, g_strerror (errno));
        note ("RYN_TRACE", reason);
      }
    }
    const gchar *format = g_getenv ("RYN_TRACE_FORMAT");
    output.json = g_strcmp0 (format, "json") == 0;
    if (format != NULL && format[0] != '\0' && !output.json && strcmp (format, "text") != 0)
      note ("RYN_TRACE_FORMAT is neither text nor json, tracing as text", format);
    output.verbose = env_true ("RYN_TRACE_VERBOSE");
    g_once_init_leave (&output_ready, 1);
  }
  return output;
}

/* host-sim --json's object: {"event":"call","monotonic_us":..., the call}. */
gchar *
call_json (const RynCall *call)
{
  g_autoptr (JsonBuilder) builder = json_builder_new ();
  json_builder_begin_object (builder);
  json_builder_set_member_name (builder, "event");
  json_builder_add_string_value (builder, "call");
  json_builder_set_member_name (builder, "monotonic_us");
  json_builder_add_int_value (builder, g_get_monotonic_time ());
  call_record_json_add (builder, call);
  json_builder_end_object (builder);
  g_autoptr (JsonNode) root = json_builder_get_root (builder);
  return json_to_string (root, FALSE);
}

/* The time of day in UTC, to the microsecond, at the start of a text line. */
gchar *
line_time (void)
{
  g_autoptr (GDateTime) now = g_date_time_new_now_utc ();
  return g_date_time_format (now, "%Y-%m-%dT%H:%M:%S.%fZ");
}

/* The journal's own socket, written in its native protocol: KEY=VALUE
 * lines, or for a value with a line break KEY, a line break, the length as
 * 64-bit little-endian and the value. Non-blocking: GLib's journal writer
 * waits while the journal's queue is full, and the host must not. */
const gchar kJournalSocket[] = "/run/systemd/journal/socket";
std::atomic<int> journal_fd{-1};
std::atomic<guint> journal_dropped{0};

enum class journal_result { sent, dropped, unreachable };

journal_result
journal_send (const GLogField *fields, gsize n_fields)
{
  int fd = journal_fd.load ();
  if (fd < 0) {
    int created = socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (created < 0)
      return journal_result::unreachable;
    if (journal_fd.compare_exchange_strong (fd, created))
      fd = created;
    else
      close (created);
  }
  g_autoptr (GString) entry = g_string_new (NULL);
  for (gsize i = 0; i < n_fields; i++) {
    const gchar *value = static_cast<const gchar *> (fields[i].value);
    gsize length = strlen (value);
    g_string_append (entry, fields[i].key);
    if (memchr (value, '\n', length) == NULL) {
      g_string_append_c (entry, '=');
    } else {
      g_string_append_c (entry, '\n');
      guint64 little = GUINT64_TO_LE ((guint64) length);
      g_string_append_len (entry, reinterpret_cast<const gchar *> (&little), sizeof little);
    }
    g_string_append_len (entry, value, (gssize) length);
    g_string_append_c (entry, '\n');
  }
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  memcpy (address.sun_path, kJournalSocket, sizeof kJournalSocket);
  ssize_t sent = sendto (fd, entry->str, entry->len, MSG_DONTWAIT | MSG_NOSIGNAL,
                         reinterpret_cast<const struct sockaddr *> (&address), sizeof address);
  if (sent >= 0)
    return journal_result::sent;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
    return journal_result::dropped;
  return journal_result::unreachable;
}

/* A journal entry of its own: the call's text (or JSON) as the message,
 * the tracer's identifier, and the call's parts as fields to filter by;
 * RYN_TRACE_DROPPED counts the entries dropped since the last one sent. */
journal_result
send_to_journal (const RynCall *call, const gchar *message)
{
  g_autofree gchar *seq = g_strdup_printf ("%u", call->seq);
  g_autofree gchar *channel = NULL;
  g_autofree gchar *channel_id = NULL;
  g_autofree gchar *map = NULL;
  g_autofree gchar *dropped_text = NULL;
  GLogField fields[10];
  gsize n = 0;
  fields[n++] = {"MESSAGE", message, -1};
  fields[n++] = {"PRIORITY", call->failed ? "4" : "6", -1};
  fields[n++] = {"SYSLOG_IDENTIFIER", kIdentifier, -1};
  fields[n++] = {"RYN_TRACE_OP", call_record_op_name (call->op), -1};
  fields[n++] = {"RYN_TRACE_SEQ", seq, -1};
  if (call->channel_number != 0) {
    channel = g_strdup_printf ("%u", call->channel_number);
    fields[n++] = {"RYN_TRACE_CHANNEL", channel, -1};
  }
  if (call->channel_id != 0) {
    channel_id = g_strdup_printf ("%" G_GUINT32_FORMAT, call->channel_id);
    fields[n++] = {"RYN_TRACE_CHANNEL_ID", channel_id, -1};
  }
  if (call->map_id != 0) {
    map = g_strdup_printf ("%" G_GUINT64_FORMAT, call->map_id);
    fields[n++] = {"RYN_TRACE_MAP", map, -1};
  }
  if (call->error_message != NULL)
    fields[n++] = {"RYN_TRACE_ERROR", call->error_message, -1};
  guint dropped = journal_dropped.exchange (0);
  if (dropped > 0) {
    dropped_text = g_strdup_printf ("%u", dropped);
    fields[n++] = {"RYN_TRACE_DROPPED", dropped_text, -1};
  }
  journal_result result = journal_send (fields, n);
  if (result != journal_result::sent)
    journal_dropped.fetch_add (dropped + (result == journal_result::dropped ? 1 : 0));
  return result;
}

/* By default the calls that hand a map to the library, and every call that
 * failed; with RYN_TRACE_VERBOSE every call. */
gboolean
shown (const RynCall *call)
{
  return configured_output ().verbose || call_record_op_applies_map (call->op) || call->failed;
}

void
emit (const RynCall *call)
{
  const trace_output &out = configured_output ();
  g_autofree gchar *body = out.json ? call_json (call) : call_record_format (call);
  if (out.journal) {
    journal_result result = send_to_journal (call, body);
    if (result != journal_result::unreachable)
      return;
    if (!journal_missing_noted.exchange (true))
      note ("the journal is not reachable, tracing to stderr", NULL);
  }
  g_autofree gchar *line = NULL;
  if (out.json) {
    line = g_strconcat (body, "\n", NULL);
  } else {
    g_autofree gchar *time = line_time ();
    line = g_strconcat (time, " ", body, "\n", NULL);
  }
  write_all (out.journal ? STDERR_FILENO : out.fd, line, strlen (line));
}

/* ---- what the tracer knows of the library's objects ---- */

/* A map: its number in the trace (in the order the tracer first saw it)
 * and its entries as the calls the tracer saw have set them. */
struct map_record {
  guint64 number;
  GArray *entries;   /* RynEntry */
  gboolean partial;  /* first seen after its creation: earlier entries unknown */
};

struct channel_record {
  guint number;  /* 0: never seen from ryn_channel_get */
  guint32 id;    /* 0: not known */
};

GMutex registry_lock;
GHashTable *maps;      /* object → map_record */
GHashTable *channels;  /* object → channel_record */
guint64 next_map_number = 1;
std::atomic<guint> next_seq{0};

void
map_record_free (gpointer data)
{
  map_record *record = static_cast<map_record *> (data);
  g_array_unref (record->entries);
  g_free (record);
}

/* Call with registry_lock held. */
void
ensure_tables (void)
{
  if (maps == NULL)
    maps = g_hash_table_new_full (g_direct_hash, g_direct_equal, NULL, map_record_free);
  if (channels == NULL)
    channels = g_hash_table_new_full (g_direct_hash, g_direct_equal, NULL, g_free);
}

/* Weak-reference notifications: the object is being finalised; its address
 * may come back as a new object. */
void
map_finalized (gpointer, GObject *where_the_object_was) noexcept
{
  g_mutex_lock (&registry_lock);
  g_hash_table_remove (maps, where_the_object_was);
  g_mutex_unlock (&registry_lock);
}

void
channel_finalized (gpointer, GObject *where_the_object_was) noexcept
{
  g_mutex_lock (&registry_lock);
  g_hash_table_remove (channels, where_the_object_was);
  g_mutex_unlock (&registry_lock);
}

/* Outside registry_lock: GLib takes locks of its own here, and a
 * finalisation elsewhere calls back into the tables. The caller of the
 * library holds a reference to the object for the length of the call. */
void
watch (gpointer object, GWeakNotify notify)
{
  if (G_IS_OBJECT (object))
    g_object_weak_ref (G_OBJECT (object), notify, NULL);
}

/* Looks a map up, or adds it: as new and empty when the library has just
 * created it, as partly known otherwise. Call with registry_lock held;
 * *added says whether the caller must watch it. */
map_record *
map_lookup (gpointer map, gboolean created, gboolean *added)
{
  ensure_tables ();
  map_record *record = static_cast<map_record *> (g_hash_table_lookup (maps, map));
  *added = FALSE;
  if (record != NULL && !created)
    return record;
  if (record == NULL) {
    record = g_new0 (map_record, 1);
    record->entries = call_record_entries_new ();
    g_hash_table_insert (maps, map, record);
    *added = TRUE;
  } else {
    /* An object at an address the tracer still knew: not one it could
     * watch. Start over. */
    g_array_set_size (record->entries, 0);
  }
  record->number = next_map_number++;
  record->partial = !created;
  return record;
}

/* The call names the map: its number and, if the call is to be shown, its
 * entries as they are now. set: the entry the call has just stored. */
void
note_map (RynCall *call, gpointer map, gboolean created, const RynEntry *set)
{
  if (map == NULL)
    return;
  gboolean added = FALSE;
  g_mutex_lock (&registry_lock);
  map_record *record = map_lookup (map, created, &added);
  if (set != NULL) {
    RynEntry *entry = call_record_entries_slot (record->entries, set->key);
    entry->type = set->type;
    entry->u = set->u;
    entry->b = set->b;
    entry->s = g_strdup (set->s);
    entry->d = set->d;
  }
  call->map_id = record->number;
  if (shown (call)) {
    call->entries = call_record_entries_copy (reinterpret_cast<const RynEntry *> (record->entries->data),
                                              record->entries->len);
    call->n_entries = record->entries->len;
    call->entries_partial = record->partial;
  }
  g_mutex_unlock (&registry_lock);
  if (added)
    watch (map, map_finalized);
}

/* The call names the channel object: its number and id as far as known.
 * number/id: what this call has learnt (0: nothing). */
void
note_channel (RynCall *call, gpointer channel, guint number, guint32 id)
{
  if (channel == NULL)
    return;
  gboolean added = FALSE;
  g_mutex_lock (&registry_lock);
  ensure_tables ();
  channel_record *record = static_cast<channel_record *> (g_hash_table_lookup (channels, channel));
  if (record == NULL) {
    record = g_new0 (channel_record, 1);
    g_hash_table_insert (channels, channel, record);
    added = TRUE;
  }
  if (number != 0)
    record->number = number;
  if (id != 0)
    record->id = id;
  call->channel_number = record->number;
  call->channel_id = record->id;
  g_mutex_unlock (&registry_lock);
  if (added)
    watch (channel, channel_finalized);
}

/* ---- one call ---- */

/* A record being filled; shown and freed when it goes. */
class traced_call {
 public:
  explicit traced_call (RynOp op) : saved_errno_ (errno), call_ ()
  {
    call_.op = op;
    call_.seq = next_seq.fetch_add (1);
  }
  ~traced_call ()
  {
    if (shown (&call_))
      emit (&call_);
    g_free (call_.error_message);
    g_free (call_.profile_name);
    g_free (call_.key);
    call_record_entries_free (call_.entries, call_.n_entries);
    errno = saved_errno_;
  }
  traced_call (const traced_call &) = delete;
  traced_call &operator= (const traced_call &) = delete;

  RynCall *
  operator->()
  {
    return &call_;
  }
  RynCall *
  get ()
  {
    return &call_;
  }

  /* A fallible call: failed when the library said so, with the message of
   * the error it stored (an error that was in the slot before the call is
   * not this call's). Before the map is noted: it decides what is shown. */
  void
  outcome (gboolean ok, GError **error, const GError *before)
  {
    const GError *now = error != NULL ? *error : NULL;
    gboolean fresh = now != NULL && now != before;
    call_.failed = !ok;
    if (fresh && !ok)
      call_.error_message = g_strdup (now->message);
  }

 private:
  int saved_errno_;
  RynCall call_;
};

RynEntry
value_entry (const gchar *key, RynValueType type)
{
  RynEntry entry = {};
  entry.key = const_cast<gchar *> (key);
  entry.type = type;
  return entry;
}

/* A set call of the map. stored: whether the library can have stored the
 * entry (a key, and for a string a value, were given). */
void
map_set (traced_call &call, gpointer map, const gchar *key, const RynEntry &entry,
         gboolean stored)
{
  call->key = g_strdup (key);
  note_map (call.get (), map, FALSE, stored && key != NULL ? &entry : NULL);
}

/* A question to the map: its key and the library's answer. */
void
map_query (RynOp op, gpointer map, const gchar *key, gboolean result)
{
  traced_call call (op);
  call->key = g_strdup (key);
  call->result = result;
  note_map (call.get (), map, FALSE, NULL);
}

}  // namespace

gpointer
trace_resolve (const gchar *name, const gchar *version)
{
  int saved_errno = errno;
  gpointer fn = dlvsym (RTLD_NEXT, name, version);
  if (fn == NULL) {
    /* A host that loads the plug-in with RTLD_LOCAL keeps the library out
     * of the global scope: find it among the loaded objects, never load it. */
    static std::atomic<void *> library{nullptr};
    void *handle = library.load ();
    if (handle == nullptr) {
      /* Kept open: the plug-in's calls go there from now on. */
      handle = dlopen (kLibrary, RTLD_NOW | RTLD_NOLOAD);
      void *expected = nullptr;
      if (handle != nullptr && !library.compare_exchange_strong (expected, handle)) {
        dlclose (handle);
        handle = expected;
      }
    }
    if (handle != nullptr)
      fn = dlvsym (handle, name, version);
  }
  /* The host's next dlerror () is about its own calls, not these. */
  dlerror ();
  errno = saved_errno;
  return fn;
}

void
trace_set_missing (GError **error, const gchar *name, const gchar *version)
{
  g_set_error (error, g_quark_from_static_string ("ryn-trace-error-quark"), 0,
               "%s: the video library has no %s@%s", kIdentifier, name, version);
}

void
trace_system_new (gpointer system, GError **error, const GError *before)
{
  traced_call call (RYN_OP_SYSTEM_NEW);
  call.outcome (system != NULL, error, before);
}

void
trace_system_get_caps (gpointer, gpointer caps, GError **error, const GError *before)
{
  traced_call call (RYN_OP_SYSTEM_GET_CAPS);
  call.outcome (caps != NULL, error, before);
  /* The library fills the capabilities map itself: its entries are unknown. */
  note_map (call.get (), caps, FALSE, NULL);
}

void
trace_map_new (gpointer map)
{
  traced_call call (RYN_OP_MAP_NEW);
  note_map (call.get (), map, TRUE, NULL);
}

void
trace_map_get_boolean (gpointer map, const gchar *key, gboolean result)
{
  map_query (RYN_OP_MAP_GET_BOOLEAN, map, key, result);
}

void
trace_map_contains (gpointer map, const gchar *key, gboolean result)
{
  map_query (RYN_OP_MAP_CONTAINS, map, key, result);
}

void
trace_map_set_uint32 (gpointer map, const gchar *key, guint32 value)
{
  traced_call call (RYN_OP_MAP_SET_UINT32);
  RynEntry entry = value_entry (key, RYN_VALUE_UINT32);
  entry.u = value;
  map_set (call, map, key, entry, TRUE);
}

void
trace_map_set_boolean (gpointer map, const gchar *key, gboolean value)
{
  traced_call call (RYN_OP_MAP_SET_BOOLEAN);
  RynEntry entry = value_entry (key, RYN_VALUE_BOOLEAN);
  entry.b = value ? TRUE : FALSE;
  map_set (call, map, key, entry, TRUE);
}

void
trace_map_set_string (gpointer map, const gchar *key, const gchar *value)
{
  traced_call call (RYN_OP_MAP_SET_STRING);
  RynEntry entry = value_entry (key, RYN_VALUE_STRING);
  entry.s = const_cast<gchar *> (value);
  map_set (call, map, key, entry, value != NULL);
}

void
trace_map_set_double (gpointer map, const gchar *key, gdouble value)
{
  traced_call call (RYN_OP_MAP_SET_DOUBLE);
  RynEntry entry = value_entry (key, RYN_VALUE_DOUBLE);
  entry.d = value;
  map_set (call, map, key, entry, TRUE);
}

gboolean
trace_channel_known (gpointer channel)
{
  g_mutex_lock (&registry_lock);
  ensure_tables ();
  const channel_record *record
    = static_cast<const channel_record *> (g_hash_table_lookup (channels, channel));
  gboolean known = record != NULL && record->number != 0 && record->id != 0;
  g_mutex_unlock (&registry_lock);
  return known;
}

void
trace_channel_get (guint number, gpointer channel, guint32 id, GError **error,
                   const GError *before)
{
  traced_call call (RYN_OP_CHANNEL_GET);
  /* The library's promise here is the error slot: a channel with an error
   * stored is a failure too. */
  const GError *now = error != NULL ? *error : NULL;
  call.outcome (channel != NULL && (now == NULL || now == before), error, before);
  call->channel_number = number;
  note_channel (call.get (), channel, number, id);
}

void
trace_channel_get_id (gpointer channel, guint32 id)
{
  traced_call call (RYN_OP_CHANNEL_GET_ID);
  note_channel (call.get (), channel, 0, id);
}

void
trace_channel_set_settings (gpointer channel, gpointer map, gboolean result, GError **error,
                            const GError *before)
{
  traced_call call (RYN_OP_CHANNEL_SET_SETTINGS);
  call.outcome (result, error, before);
  note_channel (call.get (), channel, 0, 0);
  note_map (call.get (), map, FALSE, NULL);
}

void
trace_channel_set_stream_profile (gpointer channel, const gchar *profile_name,
                                  guint32 stream_format, gpointer map, gboolean result,
                                  GError **error, const GError *before)
{
  traced_call call (RYN_OP_CHANNEL_SET_STREAM_PROFILE);
  call.outcome (result, error, before);
  call->profile_name = g_strdup (profile_name);
  call->stream_format = stream_format;
  note_channel (call.get (), channel, 0, 0);
  note_map (call.get (), map, FALSE, NULL);
}

void
trace_mode_new (gpointer mode, GError **error, const GError *before)
{
  traced_call call (RYN_OP_MODE_NEW);
  call.outcome (mode != NULL, error, before);
}

void
trace_mode_apply (gpointer, gpointer map, gboolean result, GError **error, const GError *before)
{
  traced_call call (RYN_OP_MODE_APPLY);
  call.outcome (result, error, before);
  note_map (call.get (), map, FALSE, NULL);
}

void
trace_stream_set_limit (gpointer map, gboolean result, GError **error, const GError *before)
{
  traced_call call (RYN_OP_STREAM_SET_LIMIT);
  call.outcome (result, error, before);
  note_map (call.get (), map, FALSE, NULL);
}
