/* Control interface of the stand-in video library, for tests, tools and
 * benchmarks only. The plug-in never includes or links against it. */
#pragma once

#include "ryn.h"

G_BEGIN_DECLS

/* The stand-in's object types and error domain, for tests and tools: the
 * device's header does not promise them, so the plug-in uses none of them. */
GType ryn_system_get_type (void);
GType ryn_map_get_type (void);
GType ryn_channel_get_type (void);
GType ryn_mode_get_type (void);

#define RYN_ERROR (ryn_error_quark ())
GQuark ryn_error_quark (void);

typedef enum {
  RYN_ERROR_FAILED,
  RYN_ERROR_NO_CHANNEL,
  RYN_ERROR_INVALID,
} RynErrorCode;

/* For tests and tools that hold the library's objects in g_autoptr. */
G_DEFINE_AUTOPTR_CLEANUP_FUNC (RynSystem, g_object_unref)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (RynMap, g_object_unref)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (RynChannel, g_object_unref)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (RynMode, g_object_unref)

/* Every operation of ryn.h, in header order. */
typedef enum {
  RYN_OP_SYSTEM_NEW,
  RYN_OP_SYSTEM_GET_CAPS,
  RYN_OP_MAP_NEW,
  RYN_OP_MAP_GET_BOOLEAN,
  RYN_OP_MAP_CONTAINS,
  RYN_OP_MAP_SET_UINT32,
  RYN_OP_MAP_SET_BOOLEAN,
  RYN_OP_MAP_SET_STRING,
  RYN_OP_MAP_SET_DOUBLE,
  RYN_OP_CHANNEL_GET,
  RYN_OP_CHANNEL_GET_ID,
  RYN_OP_CHANNEL_SET_SETTINGS,
  RYN_OP_CHANNEL_SET_STREAM_PROFILE,
  RYN_OP_MODE_NEW,
  RYN_OP_MODE_APPLY,
  RYN_OP_STREAM_SET_LIMIT,
  RYN_N_OPS
} RynOp;

/* "ryn_system_new", ... ; NULL for an out-of-range op. */
const gchar *ryn_control_op_name (RynOp op);
/* Inverse of ryn_control_op_name; returns FALSE for an unknown name. */
gboolean ryn_control_op_from_name (const gchar *name, RynOp *op);
/* TRUE for the eight operations that take an error slot. */
gboolean ryn_control_op_is_fallible (RynOp op);

typedef enum {
  RYN_VALUE_UINT32,
  RYN_VALUE_BOOLEAN,
  RYN_VALUE_STRING,
  RYN_VALUE_DOUBLE,
} RynValueType;

typedef struct {
  gchar *key;
  RynValueType type;
  guint32 u;    /* RYN_VALUE_UINT32 */
  gboolean b;   /* RYN_VALUE_BOOLEAN */
  gchar *s;     /* RYN_VALUE_STRING */
  gdouble d;    /* RYN_VALUE_DOUBLE */
} RynEntry;

/* One journal record. Pointers stay valid until the next ryn_control_reset. */
typedef struct {
  guint seq;               /* position in the journal, from 0 */
  RynOp op;
  gboolean failed;         /* a fallible call that returned failure (injected or real) */
  gchar *error_message;    /* the message stored in the error slot, or NULL */
  guint64 map_id;          /* identity of the map handed in or returned; 0 if none */
  guint channel_number;    /* channel ops: the channel's number (from 1); 0 if none */
  guint32 channel_id;      /* channel ops: the channel's id; 0 if none */
  gchar *profile_name;     /* set_stream_profile only */
  guint32 stream_format;   /* set_stream_profile only */
  gchar *key;              /* map get/contains/set: the key */
  gboolean result;         /* get_boolean / contains: the answer */
  RynEntry *entries;       /* snapshot of the map's entries at call time, in insertion order */
  guint n_entries;         /* (for map_set_*: the map after the set) */
} RynCall;

/* Back to the initial state: journal empty, no faults, capability "channel"
 * TRUE, channels 1..1024, call counters zero, not quiet, observer removed.
 * Live counts are not reset (objects may still be alive), nor are map
 * identities reused. */
void ryn_control_reset (void);

/* Quiet mode: no journal records and no observer calls (for benchmarks). */
void ryn_control_set_quiet (gboolean quiet);

typedef enum {
  RYN_CAP_TRUE,
  RYN_CAP_FALSE,
  RYN_CAP_ABSENT,
} RynCapState;
/* What the capabilities map holds under "channel". */
void ryn_control_set_channel_cap (RynCapState state);

/* Channels 1..max exist; ryn_channel_get fails for 0 and above max. Default 1024. */
void ryn_control_set_max_channels (guint max);
/* The id a channel number gets: ids differ from numbers. */
guint32 ryn_control_channel_id_for_number (guint channel_number);

/* Make the nth call (from 1, counted since reset) of a fallible op fail with
 * the message (error RYN_ERROR_FAILED). nth == 0 makes every call of op fail.
 * Several faults may be set; where two match one call, the one set first
 * gives the message. Returns FALSE for an op that is not fallible. */
gboolean ryn_control_fail_call (RynOp op, guint nth, const gchar *message);
/* Calls of op since reset (counted in quiet mode too). */
guint ryn_control_call_count (RynOp op);

/* Journal. */
guint ryn_control_journal_length (void);
const RynCall *ryn_control_journal_get (guint index);
/* Drops the records but keeps faults, counters and capabilities. */
void ryn_control_journal_clear (void);

/* Called synchronously for each new journal record, after it is in the
 * journal and outside the journal's lock. */
typedef void (*RynObserver) (const RynCall *call, gpointer user_data);
void ryn_control_set_observer (RynObserver observer, gpointer user_data);

typedef enum {
  RYN_TYPE_SYSTEM,
  RYN_TYPE_MAP,
  RYN_TYPE_CHANNEL,
  RYN_TYPE_MODE,
  RYN_N_TYPES
} RynObjectType;
/* Objects of the type alive right now. */
guint ryn_control_live_count (RynObjectType type);

/* Direct inspection of a map, without journal records. */
guint64 ryn_control_map_id (RynMap *map);
guint ryn_control_map_size (RynMap *map);
/* Returns the entry under key or NULL; valid while the map is unchanged. */
const RynEntry *ryn_control_map_lookup (RynMap *map, const gchar *key);
/* Entry i in insertion order, or NULL. */
const RynEntry *ryn_control_map_entry (RynMap *map, guint index);

/* "key=u:30", "key=b:true", "key=s:\"auto\"", "key=d:25.000000" */
gchar *ryn_control_format_entry (const RynEntry *entry);
/* Entries joined with ", " inside braces: "{a=u:1, b=b:false}". */
gchar *ryn_control_format_entries (const RynEntry *entries, guint n_entries);
/* One line: "ryn_channel_set_stream_profile channel=2 id=258 profile=default format=2 map#7 {...}"
 * The op name, then what the record holds, in this order: " channel=N" (channel
 * ops) and " id=I" (when known), " profile=P format=F" (set_stream_profile),
 * " key=K", " map#M {entries}", " -> true|false" (get_boolean, contains),
 * " failed: MESSAGE". */
gchar *ryn_control_format_call (const RynCall *call);


G_END_DECLS
