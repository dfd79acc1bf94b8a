/* The text form of the video library's calls, shared by the stand-in
 * library, host-sim and ryn-trace so that a desk run and a device trace
 * read the same. */
#include "call-record.h"

#include <string.h>

namespace {

/* One row of call-ops.h. */
struct OpRow {
  // A string literal made by the preprocessor from the operation's identifier, so lookups hand out
  // a borrowed pointer that callers must not free.
  const gchar *name;
  const gchar *version;
  CallOpKind kind;
  CallOpReturns returns;
  gboolean fallible;
  gboolean channel;
};

// The enum CallOp and this table both expand CALL_OPS, so row i describes the operation whose enum
// value is i. Indexing by op relies on that shared order.
const OpRow kOpRows[CALL_N_OPS] = {
#define CALL_OP_ROW(ID, NAME, VERSION, KIND, RETURNS, FALLIBLE, CHANNEL) \
  {#NAME, VERSION, CALL_KIND_##KIND, CALL_RETURNS_##RETURNS, FALLIBLE, CHANNEL},
  CALL_OPS (CALL_OP_ROW)
#undef CALL_OP_ROW
};

/* The operation's row, or NULL for an out-of-range op. */
const OpRow *
op_row (CallOp op)
{
  // The cast to unsigned turns a negative op into a huge number, so one comparison rejects values
  // on both sides of the range.
  return static_cast<guint> (op) < CALL_N_OPS ? &kOpRows[op] : nullptr;
}

// GArray passes a pointer to the element inside its own storage, so only the two strings are freed
// here, never the entry itself.
void
entry_clear (gpointer data)
{
  CallEntry *entry = static_cast<CallEntry *> (data);
  g_clear_pointer (&entry->key, g_free);
  g_clear_pointer (&entry->s, g_free);
}

/* Escapes a backslash and the control bytes (a newline as \n, a tab as
 * \t, others as \xNN), and inside a quoted string the quote too, so that
 * no text of the host's or the library's can end a line or a value early;
 * other bytes, UTF-8 included, stay as they are. */
void
append_escaped (GString *out, const gchar *text, gboolean quoted)
{
  for (const gchar *p = text; *p != '\0'; p++) {
    guchar c = static_cast<guchar> (*p);
    switch (c) {
    case '"':
      g_string_append (out, quoted ? "\\\"" : "\"");
      break;
    case '\\':
      g_string_append (out, "\\\\");
      break;
    case '\n':
      g_string_append (out, "\\n");
      break;
    case '\t':
      g_string_append (out, "\\t");
      break;
    default:
      // c is unsigned so that UTF-8 bytes, 0x80 and up, fail this test. As a signed char, 0xc3
      // would be negative, count as below 0x20 and be escaped. Byte 0x1b comes out as \x1b.
      if (c < 0x20 || c == 0x7f)
        g_string_append_printf (out, "\\x%02x", c);
      else
        g_string_append_c (out, static_cast<gchar> (c));
    }
  }
}

/* A string value: in quotes, escaped. */
void
append_quoted (GString *out, const gchar *text)
{
  g_string_append_c (out, '"');
  append_escaped (out, text, TRUE);
  g_string_append_c (out, '"');
}

void
append_entry (GString *out, const CallEntry *entry)
{
  append_escaped (out, entry->key != nullptr ? entry->key : "", FALSE);
  switch (entry->type) {
  case CALL_VALUE_UINT32:
    g_string_append_printf (out, "=u:%" G_GUINT32_FORMAT, entry->u);
    break;
  case CALL_VALUE_BOOLEAN:
    g_string_append (out, entry->b ? "=b:true" : "=b:false");
    break;
  case CALL_VALUE_STRING:
    g_string_append (out, "=s:");
    append_quoted (out, entry->s != nullptr ? entry->s : "");
    break;
  case CALL_VALUE_DOUBLE: {
    /* "%f" of the largest double needs some 320 characters. */
    gchar buffer[400];
    // g_ascii_formatd writes a point as the decimal mark in every locale, so 25 reads as
    // "=d:25.000000" wherever the tool runs.
    g_string_append (out, "=d:");
    g_string_append (out, g_ascii_formatd (buffer, sizeof buffer, "%f", entry->d));
    break;
  }
  // A type outside the enum is still printed, as its number: type 7 gives "=?:7". None of the
  // value fields is read, since nothing says which one holds.
  default:
    g_string_append_printf (out, "=?:%d", static_cast<int> (entry->type));
  }
}

void
append_entries (GString *out, const CallEntry *entries, guint n_entries, gboolean partial)
{
  g_string_append_c (out, '{');
  if (partial)
    g_string_append (out, n_entries > 0 ? "..., " : "...");
  // The separator goes before each entry but the first. The "..., " written for a partial list
  // brings its own, so a partial list with one entry reads "{..., a=u:1}" and an empty one
  // "{...}".
  for (guint i = 0; i < n_entries; i++) {
    if (i > 0)
      g_string_append (out, ", ");
    append_entry (out, &entries[i]);
  }
  g_string_append_c (out, '}');
}

}  // namespace

const gchar *
call_record_op_name (CallOp op)
{
  const OpRow *row = op_row (op);
  return row != nullptr ? row->name : nullptr;
}

gboolean
call_record_op_from_name (const gchar *name, CallOp *op)
{
  if (name == nullptr)
    return FALSE;
  // The match is exact and case-sensitive. The row index found is itself the op value, because the
  // rows stand in enum order.
  for (guint i = 0; i < CALL_N_OPS; i++) {
    if (strcmp (kOpRows[i].name, name) == 0) {
      // A caller that only wants to know whether the name exists may pass NULL. On failure *op is
      // left as it was.
      if (op != nullptr)
        *op = static_cast<CallOp> (i);
      return TRUE;
    }
  }
  return FALSE;
}

const gchar *
call_record_op_version (CallOp op)
{
  const OpRow *row = op_row (op);
  return row != nullptr ? row->version : nullptr;
}

CallOpKind
call_record_op_kind (CallOp op)
{
  const OpRow *row = op_row (op);
  // The fallback is also a real kind, so a caller that must tell an unknown op from an object
  // operation has to check call_record_op_name for NULL.
  return row != nullptr ? row->kind : CALL_KIND_OBJECT;
}

CallOpReturns
call_record_op_returns (CallOp op)
{
  const OpRow *row = op_row (op);
  return row != nullptr ? row->returns : CALL_RETURNS_NOTHING;
}

gboolean
call_record_op_is_fallible (CallOp op)
{
  const OpRow *row = op_row (op);
  return row != nullptr && row->fallible;
}

gboolean
call_record_op_builds_map (CallOp op)
{
  const OpRow *row = op_row (op);
  return row != nullptr && row->kind == CALL_KIND_MAP_BUILDING;
}

gboolean
call_record_op_applies_map (CallOp op)
{
  const OpRow *row = op_row (op);
  return row != nullptr && row->kind == CALL_KIND_APPLYING;
}

gboolean
call_record_op_takes_channel (CallOp op)
{
  const OpRow *row = op_row (op);
  return row != nullptr && row->channel;
}

const gchar *
call_record_value_type_name (CallValueType type)
{
  switch (type) {
  case CALL_VALUE_UINT32:
    return "uint32";
  case CALL_VALUE_BOOLEAN:
    return "boolean";
  case CALL_VALUE_STRING:
    return "string";
  case CALL_VALUE_DOUBLE:
    return "double";
  }
  // Reached only by a value outside the enum. With no default case above, a compiler can warn when
  // a new enumerator is not handled.
  return "unknown";
}

GArray *
call_record_entries_new (void)
{
  // The second argument has new elements zeroed. The clear function then runs for each element
  // that is removed and for those left when the array is freed with its data, so callers don't
  // free the strings themselves.
  GArray *entries = g_array_new (FALSE, TRUE, sizeof (CallEntry));
  g_array_set_clear_func (entries, entry_clear);
  return entries;
}

CallEntry *
call_record_entries_find (GArray *entries, const gchar *key)
{
  // Keys are compared without a NULL check, so each entry and the caller must supply one. The
  // pointer returned points into the array and holds only until the array next grows or loses an
  // element.
  for (guint i = 0; i < entries->len; i++) {
    CallEntry *entry = &g_array_index (entries, CallEntry, i);
    if (strcmp (entry->key, key) == 0)
      return entry;
  }
  return nullptr;
}

void
call_record_entry_clear_value (CallEntry *entry)
{
  // The key and type stay. Zeroing all the value fields means that an entry that changes from a
  // string to a number keeps nothing of the old string.
  g_clear_pointer (&entry->s, g_free);
  entry->u = 0;
  entry->b = FALSE;
  entry->d = 0.0;
}

void
call_record_entry_copy_value (CallEntry *entry, const CallEntry *from)
{
  entry->type = from->type;
  entry->u = from->u;
  entry->b = from->b;
  // The old pointer is overwritten, not freed, which is why entry must have been emptied first.
  // g_strdup gives NULL for NULL, so entries without a string need no special case.
  entry->s = g_strdup (from->s);
  entry->d = from->d;
}

CallEntry *
call_record_entries_append (GArray *entries, const gchar *key)
{
  // Zeroed, the entry reads as CALL_VALUE_UINT32 with value 0 until the caller sets it. No search
  // for key is made here, so appending a key twice gives two entries; call_record_entries_slot
  // looks first.
  CallEntry fresh = {};
  fresh.key = g_strdup (key);
  // The struct is copied bit by bit, which hands the key string over to the array; freeing
  // fresh.key here would leave the element dangling.
  g_array_append_val (entries, fresh);
  // The address is taken after the append because growing may move the storage. Entry pointers
  // obtained earlier are no longer valid.
  return &g_array_index (entries, CallEntry, entries->len - 1);
}

CallEntry *
call_record_entries_slot (GArray *entries, const gchar *key)
{
  CallEntry *entry = call_record_entries_find (entries, key);
  if (entry == nullptr)
    return call_record_entries_append (entries, key);
  call_record_entry_clear_value (entry);
  return entry;
}

CallEntry *
call_record_entries_copy (const CallEntry *entries, guint n_entries)
{
  if (n_entries == 0)
    return nullptr;
  // A plain block, not a GArray: it carries no length, so the caller must keep n_entries and pass
  // the same count to call_record_entries_free.
  CallEntry *copy = g_new0 (CallEntry, n_entries);
  for (guint i = 0; i < n_entries; i++) {
    copy[i].key = g_strdup (entries[i].key);
    call_record_entry_copy_value (&copy[i], &entries[i]);
  }
  return copy;
}

void
call_record_entries_free (CallEntry *entries, guint n_entries)
{
  // NULL with a count of 0, which is what copying an empty list gives, passes through harmlessly.
  for (guint i = 0; i < n_entries; i++) {
    g_free (entries[i].key);
    g_free (entries[i].s);
  }
  g_free (entries);
}

void
call_record_clear (CallRecord *call)
{
  g_clear_pointer (&call->error_message, g_free);
  g_clear_pointer (&call->profile_name, g_free);
  g_clear_pointer (&call->key, g_free);
  call_record_entries_free (call->entries, call->n_entries);
  // Resetting both pointer and count lets the record be cleared again, or filled anew, without a
  // double free.
  call->entries = nullptr;
  call->n_entries = 0;
}

void
call_record_free (CallRecord *call)
{
  if (call == nullptr)
    return;
  call_record_clear (call);
  g_free (call);
}

gchar *
call_record_format_entry (const CallEntry *entry)
{
  g_return_val_if_fail (entry != nullptr, nullptr);
  GString *out = g_string_new (nullptr);
  append_entry (out, entry);
  // FALSE frees only the GString wrapper and returns its character buffer, which the caller
  // releases with g_free.
  return g_string_free (out, FALSE);
}

gchar *
call_record_format_entries (const CallEntry *entries, guint n_entries)
{
  // NULL is accepted for an empty list, as call_record_entries_copy returns it, and prints as
  // "{}".
  g_return_val_if_fail (entries != nullptr || n_entries == 0, nullptr);
  GString *out = g_string_new (nullptr);
  append_entries (out, entries, n_entries, FALSE);
  return g_string_free (out, FALSE);
}

gchar *
call_record_format (const CallRecord *call)
{
  g_return_val_if_fail (call != nullptr, nullptr);
  GString *out = g_string_new (nullptr);
  call_record_append (out, call);
  return g_string_free (out, FALSE);
}

void
call_record_append (GString *out, const CallRecord *call)
{
  g_return_if_fail (out != nullptr && call != nullptr);
  const gchar *name = call_record_op_name (call->op);
  // An out-of-range op still yields a line. It matches none of the op tests below, so only its
  // key, map and failure can follow the name.
  g_string_append (out, name != nullptr ? name : "ryn_unknown_op");
  if (call_record_op_takes_channel (call->op)) {
    /* ryn_channel_get shows the number it was asked for, 0 included; the
     * other operations the number of a channel object, which starts at 1. */
    if (call->channel_number == 0 && call->op != CALL_OP_CHANNEL_GET)
      g_string_append (out, " channel=?");
    else
      g_string_append_printf (out, " channel=%u", call->channel_number);
    if (call->channel_id != 0)
      g_string_append_printf (out, " id=%" G_GUINT32_FORMAT, call->channel_id);
  }
  /* The texts after "profile=", "key=" and "failed: " are the caller's and
   * the library's: escaped as string values are, without the quotes, so
   * that ordinary text reads as it is and a newline cannot start a line
   * that looks like another call. */
  if (call->op == CALL_OP_CHANNEL_SET_STREAM_PROFILE) {
    g_string_append (out, " profile=");
    append_escaped (out, call->profile_name != nullptr ? call->profile_name : "", FALSE);
    g_string_append_printf (out, " format=%" G_GUINT32_FORMAT, call->stream_format);
  }
  if (call->key != nullptr) {
    g_string_append (out, " key=");
    append_escaped (out, call->key, FALSE);
  }
  // The id decides whether a map is shown, not the entry count: an empty map 7 prints " map#7 {}",
  // while entries under id 0 are not printed.
  if (call->map_id != 0) {
    g_string_append_printf (out, " map#%" G_GUINT64_FORMAT " ", call->map_id);
    append_entries (out, call->entries, call->n_entries, call->entries_partial);
  }
  // The op is tested because a FALSE result alone can't tell a "false" answer from a call that has
  // no answer.
  if (call->op == CALL_OP_MAP_GET_BOOLEAN || call->op == CALL_OP_MAP_CONTAINS)
    g_string_append (out, call->result ? " -> true" : " -> false");
  if (call->failed) {
    if (call->error_message != nullptr) {
      g_string_append (out, " failed: ");
      append_escaped (out, call->error_message, FALSE);
    } else
      g_string_append (out, " failed");
  }
}
