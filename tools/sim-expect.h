/* Expectations of a scenario: the calls and log lines that the start-up or
 * a step must (expect) or must not (expect-not) have produced, written in
 * the line format that host-sim prints. A call line matches a call of the
 * same operation when every part it names is the same; parts it leaves
 * out, and map entries it does not list, may be anything ("{}" alone asks
 * for a map sent empty); an entry KEY=*
 * stands for any value of KEY and KEY=u:* for any value of that type; a
 * KEY that the plug-in never writes, or never into the map that the
 * operation applies, or never in the type named, is refused when the line
 * is read. A log line
 * "[LEVEL] MESSAGE" matches a log line of that severity with that whole
 * message. */
#pragma once

#include <glib.h>

#include <string>
#include <vector>

#include "ryn-control.h"
#include "sim-output.h"

struct sim_expectation {
  gboolean negated = FALSE;   /* expect-not */
  std::string text;           /* as written, without "expect" */
  gboolean is_call = TRUE;

  /* A call: the operation and the parts named; has_* tell which. */
  CallOp op = CALL_OP_SYSTEM_NEW;
  gboolean has_channel = FALSE, has_id = FALSE, has_profile = FALSE, has_format = FALSE,
           has_key = FALSE, has_map = FALSE, has_entries = FALSE, has_result = FALSE,
           has_failed = FALSE, has_error = FALSE;
  guint channel = 0;
  guint32 id = 0;
  std::string profile;
  guint32 format = 0;
  std::string key;
  guint64 map_id = 0;
  std::vector<std::string> entries;  /* "key=u:4", as printed */
  gboolean result = FALSE;
  std::string error;                 /* "failed: MESSAGE" */

  /* A log line. */
  std::string level;
  std::string message;
};

/* Reads the text after "expect" or "expect-not". */
gboolean sim_expect_parse (const gchar *text, gboolean negated, const gchar *origin,
                           sim_expectation *out, GError **error);

/* Checks one expectation against the events of a start-up or step. Met
 * expect lines of one step are matched in their order: *cursor is the
 * first event that the next one may match, and moves past the match.
 * When not met, *report says what differs, readably, and lists the events
 * near the nearest one: context before it and context after it. */
gboolean sim_expect_check (const sim_expectation &expectation,
                           const std::vector<sim_event> &events, gsize *cursor, guint context,
                           std::string *report);
/* The events listed before and after the nearest one, unless --context. */
const guint sim_expect_default_context = 3;
