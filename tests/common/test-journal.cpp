#include "test-journal.h"

std::vector<RynOp>
journal_ops ()
{
  std::vector<RynOp> ops;
  for (guint i = 0; i < ryn_control_journal_length (); i++)
    ops.push_back (ryn_control_journal_get (i)->op);
  return ops;
}

std::vector<const RynCall *>
journal_calls (RynOp op)
{
  std::vector<const RynCall *> calls;
  for (guint i = 0; i < ryn_control_journal_length (); i++)
    if (ryn_control_journal_get (i)->op == op)
      calls.push_back (ryn_control_journal_get (i));
  return calls;
}
