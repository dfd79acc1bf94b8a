#include "test-journal.h"

std::vector<CallOp>
journal_ops ()
{
  std::vector<CallOp> ops;
  for (guint i = 0; i < ryn_control_journal_length (); i++)
    ops.push_back (ryn_control_journal_get (i)->op);
  return ops;
}

// The result holds the journal's own record pointers, not copies.
std::vector<const CallRecord *>
journal_calls (CallOp op)
{
  std::vector<const CallRecord *> calls;
  for (guint i = 0; i < ryn_control_journal_length (); i++)
    if (ryn_control_journal_get (i)->op == op)
      calls.push_back (ryn_control_journal_get (i));
  return calls;
}

std::string
call_line (CallOp op, guint channel, const std::string &profile, guint32 format, bool failed)
{
  std::string text;
  const std::string n = std::to_string (channel);
  switch (op) {
    case CALL_OP_SYSTEM_NEW: text = "system_new"; break;
    case CALL_OP_SYSTEM_GET_CAPS: text = "get_caps"; break;
    case CALL_OP_STREAM_SET_LIMIT: text = "limit"; break;
    case CALL_OP_MAP_NEW: text = "map_new"; break;
    case CALL_OP_CHANNEL_GET: text = "get " + n; break;
    case CALL_OP_CHANNEL_GET_ID: text = "get_id " + n; break;
    case CALL_OP_CHANNEL_SET_STREAM_PROFILE:
      text = "profile " + n + " " + profile + " " + std::to_string (format);
      break;
    case CALL_OP_CHANNEL_SET_SETTINGS: text = "settings " + n; break;
    case CALL_OP_MODE_NEW: text = "mode_new"; break;
    case CALL_OP_MODE_APPLY: text = channel != 0 ? "mode_apply " + n : "mode_apply"; break;
    default: text = ryn_control_op_name (op); break;
  }
  return failed ? text + " !" : text;
}

std::string
call_line (const CallRecord *call)
{
  guint channel = call->channel_number;
  // The channel of a mode application is read from its map, not from the record. A missing entry,
  // or one that is not a uint32, gives 0, which prints as plain "mode_apply".
  if (call->op == CALL_OP_MODE_APPLY) {
    const CallEntry *id = call_entry (call, "channel");
    channel = id != nullptr && id->type == CALL_VALUE_UINT32 ? channel_number_of_id (id->u) : 0;
  }
  return call_line (call->op, channel, call->profile_name != nullptr ? call->profile_name : "",
                    call->stream_format, call->failed);
}

const CallEntry *
call_entry (const CallRecord *call, const char *key)
{
  for (guint i = 0; i < call->n_entries; i++)
    if (g_strcmp0 (call->entries[i].key, key) == 0)
      return &call->entries[i];
  return nullptr;
}

guint
channel_number_of_id (guint32 id)
{
  // The library maps only number to id, so the reverse is a search over 1 to 1024.
  for (guint n = 1; n <= 1024; n++)
    if (ryn_control_channel_id_for_number (n) == id)
      return n;
  return 0;
}

void
PrintTo (CallOp op, std::ostream *os)
{
  const char *name = ryn_control_op_name (op);
  *os << (name != nullptr ? name : "(not an operation)");
}
