/* Reading the stand-in library's journal in tests. */
#pragma once

#include <vector>

#include "ryn-control.h"

/* The operations of every record, in order. */
std::vector<RynOp> journal_ops ();
/* The records of one operation, in order. */
std::vector<const RynCall *> journal_calls (RynOp op);
