/* The words of the tracer's settings, checked in one place: the library
 * reads them from RYN_TRACE and its companions, the ryn-trace command from
 * its options, and both refuse the same words with the same reasons.
 *
 * Each check returns TRUE for a word it takes; for any other it returns
 * FALSE and sets *reason to a sentence that says why and what is taken
 * (free it with g_free). Plain GLib, no C++ runtime: the preloaded tracer
 * links it. */
#pragma once

#include <glib.h>

#include "call-record.h"

G_BEGIN_DECLS

/* 1/0, yes/no, true/false, on/off, in any case. */
gboolean trace_word_boolean (const gchar *word, gboolean *value, gchar **reason);

/* One of choices (exactly as written); *index is its place in them. */
gboolean trace_word_choice (const gchar *word, const gchar *const *choices, guint n_choices,
                            guint *index, gchar **reason);

/* Where the trace goes: "journal", "stderr" or an absolute path. */
typedef enum {
  TRACE_WORD_JOURNAL,
  TRACE_WORD_STDERR,
  TRACE_WORD_FILE,
} TraceWordDestination;
gboolean trace_word_destination (const gchar *word, TraceWordDestination *destination,
                                 gchar **reason);

/* Operation names, comma-separated, blanks around a name allowed. Every
 * name that is an operation is set in ops (which the caller clears); the
 * list is taken only when it names at least one and every name is one.
 * Refused: an unknown name (with the nearest names and the list), and a
 * list that names nothing (empty, blanks, commas). */
gboolean trace_word_ops (const gchar *word, gboolean ops[CALL_N_OPS], gchar **reason);

G_END_DECLS
