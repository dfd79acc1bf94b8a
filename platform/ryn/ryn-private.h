/* Inside the stand-in video library: what the operations (ryn.cpp) take
 * from the control interface (ryn-control.cpp), its state and its journal.
 * The dependency goes one way: the control interface calls nothing of the
 * operations, and the maps' inside stays in ryn.cpp. Nothing here is
 * exported. */
#pragma once

#include <glib-object.h>

/* The public headers' functions are the library's ABI: give them default
 * visibility while the rest of the library stays hidden. */
#pragma GCC visibility push(default)
#include "ryn-control.h"
#pragma GCC visibility pop

#define RYN_IS_SYSTEM(obj) G_TYPE_CHECK_INSTANCE_TYPE ((obj), ryn_system_get_type ())
#define RYN_IS_MAP(obj) G_TYPE_CHECK_INSTANCE_TYPE ((obj), ryn_map_get_type ())
#define RYN_IS_CHANNEL(obj) G_TYPE_CHECK_INSTANCE_TYPE ((obj), ryn_channel_get_type ())
#define RYN_IS_MODE(obj) G_TYPE_CHECK_INSTANCE_TYPE ((obj), ryn_mode_get_type ())

/* Live-object bookkeeping, called from the types' init and finalize. */
void ryn_live_inc (ControlObjectType type);
void ryn_live_dec (ControlObjectType type);

/* What the configuration asks of the operations. */
ControlCapState ryn_state_channel_cap (void);
guint ryn_state_max_channels (void);
gboolean ryn_state_channel_with_error (void);

/* One call of an operation, from entry to return. Construction counts the
 * call and looks up an injected fault; the setters fill the journal record
 * (they do nothing in quiet mode); destruction hands the record to the
 * journal and the observer, so every return path is journaled. */
class JournalCall {
 public:
  explicit JournalCall (CallOp op);
  ~JournalCall ();
  JournalCall (const JournalCall &) = delete;
  JournalCall &operator= (const JournalCall &) = delete;

  /* The map's identity and a copy of its entries as they are now. */
  void set_map (guint64 map_id, const CallEntry *entries, guint n_entries);
  void set_channel (guint number, guint32 id);
  void set_profile (const gchar *profile_name, guint32 stream_format);
  void set_key (const gchar *key);
  void set_result (gboolean result);

  /* If a fault is set for this call: stores its message in the error slot,
   * marks the record failed and returns TRUE. */
  gboolean fail_if_injected (GError **error);
  /* A failure of the library itself. */
  void fail (GError **error, RynErrorCode code, const gchar *message);

 private:
  CallRecord *call_;        /* NULL in quiet mode */
  gchar *fault_message_; /* the injected failure for this call, or NULL */
};
