/* The stand-in video library's control interface: the journal of calls,
 * injected faults, the capabilities and channel range it reports, live
 * counts and the text forms of entries and calls. */
#include "ryn-private.h"

#include <string.h>

#include <atomic>

namespace {

const guint kDefaultMaxChannels = 1024;

struct Fault {
  CallOp op;
  guint nth; /* 0: every call */
  gchar *message;
};

void
fault_clear (gpointer data)
{
  g_free (static_cast<Fault *> (data)->message);
}

void
call_free (gpointer data)
{
  call_record_free (static_cast<CallRecord *> (data));
}

/* Counters, the quiet flag and the fault count are atomics so that quiet
 * runs (benchmarks) never take the lock unless a fault is set. The lock
 * guards the journal, the fault list, the observer and the configuration. */
GMutex state_lock;
std::atomic<guint> call_counts[CALL_N_OPS];
std::atomic<guint> live_counts[CONTROL_N_OBJECT_TYPES];
std::atomic<bool> quiet{false};
std::atomic<guint> n_faults{0};
GPtrArray *journal;  /* CallRecord */
GArray *faults;      /* Fault, in the order they were set */
ControlObserver observer;
gpointer observer_data;
ControlCapState channel_cap = CONTROL_CAP_TRUE;
guint max_channels = kDefaultMaxChannels;
gboolean channel_with_error = FALSE;

/* Call with state_lock held. */
void
ensure_containers (void)
{
  if (journal == nullptr)
    journal = g_ptr_array_new_with_free_func (call_free);
  if (faults == nullptr) {
    faults = g_array_new (FALSE, TRUE, sizeof (Fault));
    g_array_set_clear_func (faults, fault_clear);
  }
}

/* The message of the first fault set for this call, copied; NULL if none. */
gchar *
fault_for (CallOp op, guint nth)
{
  if (n_faults.load () == 0)
    return nullptr;
  gchar *message = nullptr;
  g_mutex_lock (&state_lock);
  ensure_containers ();
  for (guint i = 0; i < faults->len && message == nullptr; i++) {
    const Fault *fault = &g_array_index (faults, Fault, i);
    if (fault->op == op && (fault->nth == 0 || fault->nth == nth))
      message = g_strdup (fault->message);
  }
  g_mutex_unlock (&state_lock);
  return message;
}

}  // namespace

/* ---- shared with the operations ---- */

void
ryn_live_inc (ControlObjectType type)
{
  live_counts[type].fetch_add (1);
}

void
ryn_live_dec (ControlObjectType type)
{
  live_counts[type].fetch_sub (1);
}

ControlCapState
ryn_state_channel_cap (void)
{
  g_mutex_lock (&state_lock);
  ControlCapState state = channel_cap;
  g_mutex_unlock (&state_lock);
  return state;
}

guint
ryn_state_max_channels (void)
{
  g_mutex_lock (&state_lock);
  guint max = max_channels;
  g_mutex_unlock (&state_lock);
  return max;
}

gboolean
ryn_state_channel_with_error (void)
{
  g_mutex_lock (&state_lock);
  gboolean with_error = channel_with_error;
  g_mutex_unlock (&state_lock);
  return with_error;
}

JournalCall::JournalCall (CallOp op) : call_ (nullptr), fault_message_ (nullptr)
{
  /* Counting starts at 1 and wraps like any unsigned counter. */
  guint nth = call_counts[op].fetch_add (1) + 1u;
  if (ryn_control_op_is_fallible (op))
    fault_message_ = fault_for (op, nth);
  if (!quiet.load ()) {
    call_ = g_new0 (CallRecord, 1);
    call_->op = op;
  }
}

JournalCall::~JournalCall ()
{
  g_free (fault_message_);
  if (call_ == nullptr)
    return;
  g_mutex_lock (&state_lock);
  ensure_containers ();
  call_->seq = journal->len;
  g_ptr_array_add (journal, call_);
  ControlObserver notify = observer;
  gpointer notify_data = observer_data;
  g_mutex_unlock (&state_lock);
  /* Outside the lock: the observer may read the journal. */
  if (notify != nullptr)
    notify (call_, notify_data);
}

void
JournalCall::set_map (guint64 map_id, const CallEntry *entries, guint n_entries)
{
  if (call_ == nullptr)
    return;
  call_record_entries_free (call_->entries, call_->n_entries);
  call_->map_id = map_id;
  call_->entries = call_record_entries_copy (entries, n_entries);
  call_->n_entries = n_entries;
}

void
JournalCall::set_channel (guint number, guint32 id)
{
  if (call_ == nullptr)
    return;
  call_->channel_number = number;
  call_->channel_id = id;
}

void
JournalCall::set_profile (const gchar *profile_name, guint32 stream_format)
{
  if (call_ == nullptr)
    return;
  g_free (call_->profile_name);
  call_->profile_name = g_strdup (profile_name);
  call_->stream_format = stream_format;
}

void
JournalCall::set_key (const gchar *key)
{
  if (call_ == nullptr)
    return;
  g_free (call_->key);
  call_->key = g_strdup (key);
}

void
JournalCall::set_result (gboolean result)
{
  if (call_ != nullptr)
    call_->result = result;
}

gboolean
JournalCall::fail_if_injected (GError **error)
{
  if (fault_message_ == nullptr)
    return FALSE;
  fail (error, RYN_ERROR_FAILED, fault_message_);
  return TRUE;
}

void
JournalCall::fail (GError **error, RynErrorCode code, const gchar *message)
{
  g_set_error (error, RYN_ERROR, code, "%s", message);
  if (call_ == nullptr)
    return;
  call_->failed = TRUE;
  g_free (call_->error_message);
  call_->error_message = g_strdup (message);
}

/* ---- the control interface ---- */

const gchar *
ryn_control_op_name (CallOp op)
{
  return call_record_op_name (op);
}

gboolean
ryn_control_op_from_name (const gchar *name, CallOp *op)
{
  return call_record_op_from_name (name, op);
}

gboolean
ryn_control_op_is_fallible (CallOp op)
{
  return call_record_op_is_fallible (op);
}

void
ryn_control_reset (void)
{
  g_mutex_lock (&state_lock);
  ensure_containers ();
  g_ptr_array_set_size (journal, 0);
  g_array_set_size (faults, 0);
  n_faults.store (0);
  for (auto &count : call_counts)
    count.store (0);
  quiet.store (false);
  channel_cap = CONTROL_CAP_TRUE;
  max_channels = kDefaultMaxChannels;
  channel_with_error = FALSE;
  observer = nullptr;
  observer_data = nullptr;
  g_mutex_unlock (&state_lock);
}

void
ryn_control_set_quiet (gboolean on)
{
  quiet.store (on != FALSE);
}

void
ryn_control_set_channel_cap (ControlCapState state)
{
  g_return_if_fail (state == CONTROL_CAP_TRUE || state == CONTROL_CAP_FALSE || state == CONTROL_CAP_ABSENT);
  g_mutex_lock (&state_lock);
  channel_cap = state;
  g_mutex_unlock (&state_lock);
}

void
ryn_control_set_max_channels (guint max)
{
  g_mutex_lock (&state_lock);
  max_channels = max;
  g_mutex_unlock (&state_lock);
}

void
ryn_control_set_channel_with_error (gboolean with_error)
{
  g_mutex_lock (&state_lock);
  channel_with_error = with_error != FALSE;
  g_mutex_unlock (&state_lock);
}

guint32
ryn_control_channel_id_for_number (guint channel_number)
{
  return 0x100u + static_cast<guint32> (channel_number);
}

gboolean
ryn_control_fail_call (CallOp op, guint nth, const gchar *message)
{
  if (!ryn_control_op_is_fallible (op))
    return FALSE;
  Fault fault = {op, nth, g_strdup (message != nullptr ? message : "injected failure")};
  g_mutex_lock (&state_lock);
  ensure_containers ();
  g_array_append_val (faults, fault);
  n_faults.store (faults->len);
  g_mutex_unlock (&state_lock);
  return TRUE;
}

guint
ryn_control_call_count (CallOp op)
{
  g_return_val_if_fail (call_record_op_name (op) != nullptr, 0);
  return call_counts[op].load ();
}

guint
ryn_control_journal_length (void)
{
  g_mutex_lock (&state_lock);
  guint length = journal != nullptr ? journal->len : 0;
  g_mutex_unlock (&state_lock);
  return length;
}

const CallRecord *
ryn_control_journal_get (guint index)
{
  const CallRecord *call = nullptr;
  g_mutex_lock (&state_lock);
  if (journal != nullptr && index < journal->len)
    call = static_cast<const CallRecord *> (g_ptr_array_index (journal, index));
  g_mutex_unlock (&state_lock);
  return call;
}

void
ryn_control_journal_clear (void)
{
  g_mutex_lock (&state_lock);
  if (journal != nullptr)
    g_ptr_array_set_size (journal, 0);
  g_mutex_unlock (&state_lock);
}

void
ryn_control_set_observer (ControlObserver new_observer, gpointer user_data)
{
  g_mutex_lock (&state_lock);
  observer = new_observer;
  observer_data = new_observer != nullptr ? user_data : nullptr;
  g_mutex_unlock (&state_lock);
}

guint
ryn_control_live_count (ControlObjectType type)
{
  if (static_cast<guint> (type) >= CONTROL_N_OBJECT_TYPES)
    return 0;
  return live_counts[type].load ();
}

gchar *
ryn_control_format_entry (const CallEntry *entry)
{
  return call_record_format_entry (entry);
}

gchar *
ryn_control_format_entries (const CallEntry *entries, guint n_entries)
{
  return call_record_format_entries (entries, n_entries);
}

gchar *
ryn_control_format_call (const CallRecord *call)
{
  return call_record_format (call);
}
