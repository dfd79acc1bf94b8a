/* Reading the stand-in library's journal in tests. */
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ryn-control.h"

/* The operations of every record, in order. */
std::vector<CallOp> journal_ops ();
/* The records of one operation, in order. */
std::vector<const CallRecord *> journal_calls (CallOp op);

/* The short text of a call that the tests compare journals by:
 * "system_new", "get_caps", "limit", "map_new", "get 2", "get_id 2",
 * "profile 2 default 0" (channel, profile, format), "settings 2",
 * "mode_new", "mode_apply 2" (the channel whose id the mode's map carries,
 * "mode_apply" when it carries none), any other operation by its name;
 * " !" marks a call that failed. */
std::string call_line (CallOp op, guint channel, const std::string &profile, guint32 format, bool failed);
std::string call_line (const CallRecord *call);

/* The entry under key in a call's map snapshot, or NULL. */
const CallEntry *call_entry (const CallRecord *call, const char *key);
/* The library channel number of a channel id, 0 if none has it. */
guint channel_number_of_id (guint32 id);

/* GoogleTest prints an operation by its name. */
void PrintTo (CallOp op, std::ostream *os);
