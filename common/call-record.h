/* One call of the video library as our tools see it: which operation, with
 * what channel, key and map entries, and how it ended; and the one text form
 * that every tool prints it in. The stand-in library's journal records calls
 * in this form, host-sim prints them, and ryn-trace records the calls that
 * pass through it on the device. Plain data and GLib only: nothing here
 * needs either library. */
#pragma once

#include <glib.h>

#include "call-ops.h"

G_BEGIN_DECLS

/* The library's 16 operations, in the order of its header (call-ops.h). */
typedef enum {
#define CALL_OP_ENUM(ID, NAME, VERSION, KIND, RETURNS, FALLIBLE, CHANNEL) CALL_OP_##ID,
  CALL_OPS (CALL_OP_ENUM)
#undef CALL_OP_ENUM
  CALL_N_OPS
} CallOp;

/* What an operation does with what it is handed (call-ops.h). */
typedef enum {
  CALL_KIND_OBJECT,
  CALL_KIND_MAP_BUILDING,
  CALL_KIND_APPLYING,
} CallOpKind;

/* What an operation returns. */
typedef enum {
  CALL_RETURNS_OBJECT,
  CALL_RETURNS_BOOLEAN,
  CALL_RETURNS_UINT32,
  CALL_RETURNS_NOTHING,
} CallOpReturns;

typedef enum {
  CALL_VALUE_UINT32,
  CALL_VALUE_BOOLEAN,
  CALL_VALUE_STRING,
  CALL_VALUE_DOUBLE,
} CallValueType;

typedef struct {
  gchar *key;
  CallValueType type;
  guint32 u;    /* CALL_VALUE_UINT32 */
  gboolean b;   /* CALL_VALUE_BOOLEAN */
  gchar *s;     /* CALL_VALUE_STRING */
  gdouble d;    /* CALL_VALUE_DOUBLE */
} CallEntry;

typedef struct {
  guint seq;               /* position among the calls recorded, from 0 */
  CallOp op;
  gboolean failed;         /* a fallible call that returned failure */
  gchar *error_message;    /* the message stored in the error slot, or NULL */
  guint64 map_id;          /* identity of the map handed in or returned; 0 if none */
  guint channel_number;    /* channel ops: the channel's number (from 1); 0 if none or unknown */
  guint32 channel_id;      /* channel ops: the channel's id; 0 if none or unknown */
  gchar *profile_name;     /* set_stream_profile only */
  guint32 stream_format;   /* set_stream_profile only */
  gchar *key;              /* map get/contains/set: the key */
  gboolean result;         /* get_boolean / contains: the answer */
  CallEntry *entries;       /* the map's entries at call time, in insertion order */
  guint n_entries;         /* (for map_set_*: the map after the set) */
  gboolean entries_partial; /* the map held entries before these that nobody saw set */
} CallRecord;

/* "ryn_system_new", ... ; NULL for an out-of-range op. */
const gchar *call_record_op_name (CallOp op);
/* Inverse of call_record_op_name; returns FALSE for an unknown name. */
gboolean call_record_op_from_name (const gchar *name, CallOp *op);
/* The symbol version the plug-in imports the operation under: "RYN_1.876",
 * "RYN_6.6"; NULL for an out-of-range op. */
const gchar *call_record_op_version (CallOp op);
/* The operation's kind and return; CALL_KIND_OBJECT and
 * CALL_RETURNS_NOTHING for an out-of-range op. */
CallOpKind call_record_op_kind (CallOp op);
CallOpReturns call_record_op_returns (CallOp op);
/* TRUE for the eight operations that take an error slot. */
gboolean call_record_op_is_fallible (CallOp op);
/* ryn_map_new and the four ryn_map_set_* (CALL_KIND_MAP_BUILDING). */
gboolean call_record_op_builds_map (CallOp op);
/* The four operations that hand a map to the library to act on:
 * set_settings, set_stream_profile, mode_apply, stream_set_limit
 * (CALL_KIND_APPLYING). */
gboolean call_record_op_applies_map (CallOp op);
/* The four operations that name a channel. */
gboolean call_record_op_takes_channel (CallOp op);
/* "uint32", "boolean", "string", "double". */
const gchar *call_record_value_type_name (CallValueType type);

/* Entry lists: a GArray of CallEntry in insertion order, made by
 * call_record_entries_new, whose elements own their key and string. */
GArray *call_record_entries_new (void);
/* The entry under key, emptied of its old value (a replaced entry keeps its
 * place in the order), or a new entry with a copy of key at the end. The
 * caller sets type and value. */
CallEntry *call_record_entries_slot (GArray *entries, const gchar *key);
/* The two halves of call_record_entries_slot, for a caller that looks at the
 * old value before it goes: the entry under key or NULL; an entry emptied of
 * its value; a new entry with a copy of key at the end. */
CallEntry *call_record_entries_find (GArray *entries, const gchar *key);
void call_record_entry_clear_value (CallEntry *entry);
/* An emptied entry takes the value of another (its string copied). */
void call_record_entry_copy_value (CallEntry *entry, const CallEntry *from);
CallEntry *call_record_entries_append (GArray *entries, const gchar *key);
/* Deep copy of n entries (NULL for none), and its free. */
CallEntry *call_record_entries_copy (const CallEntry *entries, guint n_entries);
void call_record_entries_free (CallEntry *entries, guint n_entries);
/* Frees what one call record owns (the record itself stays: one inside
 * another struct), and leaves it empty. */
void call_record_clear (CallRecord *call);
/* Frees what one call record owns, and the record. */
void call_record_free (CallRecord *call);

/* "key=u:30", "key=b:true", "key=s:\"auto\"", "key=d:25.000000" */
gchar *call_record_format_entry (const CallEntry *entry);
/* Entries joined with ", " inside braces: "{a=u:1, b=b:false}". */
gchar *call_record_format_entries (const CallEntry *entries, guint n_entries);
/* One line: "ryn_channel_set_stream_profile channel=2 id=258 profile=default format=2 map#7 {...}"
 * The op name, then what the record holds, in this order: " channel=N" (channel
 * ops; "?" when the channel is unknown) and " id=I" (when known),
 * " profile=P format=F" (set_stream_profile), " key=K", " map#M {entries}"
 * ("{..., a=u:1}" when earlier entries are unknown), " -> true|false"
 * (get_boolean, contains), " failed: MESSAGE" (" failed" without one).
 * P, K, MESSAGE and the entries' keys are escaped as a string value is,
 * without its quotes:
 * a backslash as \\, a newline as \n, a tab as \t, another control byte
 * as \xNN; so the line is always one line, and ordinary text reads as is. */
gchar *call_record_format (const CallRecord *call);
/* The same line, appended to out: only GLib's string functions, on the C
 * library's allocator. */
void call_record_append (GString *out, const CallRecord *call);

G_END_DECLS
