/* Control interface of the stand-in video library, for tests, tools and
 * benchmarks only. The plug-in never includes or links against it. The
 * journal's records (CallRecord) and their text form are call-record.h's. */
#pragma once

#include "call-record.h"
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

/* "ryn_system_new", ... ; NULL for an out-of-range op. */
const gchar *ryn_control_op_name (CallOp op);
/* Inverse of ryn_control_op_name; returns FALSE for an unknown name. */
gboolean ryn_control_op_from_name (const gchar *name, CallOp *op);
/* TRUE for the eight operations that take an error slot. */
gboolean ryn_control_op_is_fallible (CallOp op);

/* Back to the initial state: journal empty, no faults, capability "channel"
 * TRUE, channels 1..1024, call counters zero, not quiet, observer removed.
 * Live counts are not reset (objects may still be alive), nor are map
 * identities reused. */
void ryn_control_reset (void);

/* Quiet mode: no journal records and no observer calls (for benchmarks). */
void ryn_control_set_quiet (gboolean quiet);

typedef enum {
  CONTROL_CAP_TRUE,
  CONTROL_CAP_FALSE,
  CONTROL_CAP_ABSENT,
} ControlCapState;
/* What the capabilities map holds under "channel". */
void ryn_control_set_channel_cap (ControlCapState state);

/* Channels 1..max exist; ryn_channel_get fails for 0 and above max. Default 1024. */
void ryn_control_set_max_channels (guint max);
/* With TRUE, a ryn_channel_get that fails by an injected fault
 * (ryn_control_fail_call) returns a new channel object all the same, beside
 * the error, as a library may: the caller owns both. Default FALSE. */
void ryn_control_set_channel_with_error (gboolean with_error);
/* The id a channel number gets: ids differ from numbers. */
guint32 ryn_control_channel_id_for_number (guint channel_number);

/* Make the nth call (from 1, counted since reset) of a fallible op fail with
 * the message (error RYN_ERROR_FAILED). nth == 0 makes every call of op fail.
 * Several faults may be set; where two match one call, the one set first
 * gives the message. Returns FALSE for an op that is not fallible. */
gboolean ryn_control_fail_call (CallOp op, guint nth, const gchar *message);
/* Calls of op since reset (counted in quiet mode too). */
guint ryn_control_call_count (CallOp op);

/* Journal. */
guint ryn_control_journal_length (void);
const CallRecord *ryn_control_journal_get (guint index);
/* Drops the records but keeps faults, counters and capabilities. */
void ryn_control_journal_clear (void);

/* Called synchronously for each new journal record, after it is in the
 * journal and outside the journal's lock. */
typedef void (*ControlObserver) (const CallRecord *call, gpointer user_data);
void ryn_control_set_observer (ControlObserver observer, gpointer user_data);

typedef enum {
  CONTROL_OBJECT_SYSTEM,
  CONTROL_OBJECT_MAP,
  CONTROL_OBJECT_CHANNEL,
  CONTROL_OBJECT_MODE,
  CONTROL_N_OBJECT_TYPES
} ControlObjectType;
/* Objects of the type alive right now. */
guint ryn_control_live_count (ControlObjectType type);

/* Direct inspection of a map, without journal records. */
guint64 ryn_control_map_id (RynMap *map);
guint ryn_control_map_size (RynMap *map);
/* Returns the entry under key or NULL; valid while the map is unchanged. */
const CallEntry *ryn_control_map_lookup (RynMap *map, const gchar *key);
/* Entry i in insertion order, or NULL. */
const CallEntry *ryn_control_map_entry (RynMap *map, guint index);

/* The text forms of call-record.h (call_record_format_entry,
 * call_record_format_entries, call_record_format), for the stand-in's users. */
gchar *ryn_control_format_entry (const CallEntry *entry);
gchar *ryn_control_format_entries (const CallEntry *entries, guint n_entries);
gchar *ryn_control_format_call (const CallRecord *call);

G_END_DECLS
