/* The words of the tracer's settings: see ryn-trace-words.h. */

#include "ryn-trace-words.h"

#include <string.h>

#include "nearest-name.h"

namespace {

/* The words of a yes and of a no, each yes beside its no. */
const gchar *const kYes[] = {"1", "yes", "true", "on"};
// trace_word_boolean indexes both arrays with kYes's length as its bound, so a word added to one
// needs its counterpart at the same place in the other.
const gchar *const kNo[] = {"0", "no", "false", "off"};
/* The destinations that are words (the others are absolute paths). */
const gchar *const kDestinations[] = {"journal", "stderr"};

/* " (did you mean A or B?)" for the candidates nearest to word, or "". */
gchar *
did_you_mean (const gchar *word, const gchar *const *candidates, guint n_candidates)
{
  // Only the array is freed on return; the strings it points to stay the candidates' own.
  g_autofree const gchar **found = g_new0 (const gchar *, n_candidates);
  const gsize n = nearest_names (word, candidates, n_candidates, found);
  GString *text = g_string_new (nullptr);
  // For two names A and B this builds " (did you mean A or B", which the step after the loop
  // closes with "?)".
  for (gsize i = 0; i < n; i++)
    g_string_append_printf (text, "%s%s", i == 0 ? " (did you mean " : " or ", found[i]);
  if (n > 0)
    g_string_append (text, "?)");
  // With nothing near, this is an empty string rather than NULL, so callers can put it straight
  // into a %s.
  return g_string_free (text, FALSE);
}

/* "a, b or c" */
gchar *
alternatives (const gchar *const *words, guint n_words, const gchar *last_joint)
{
  GString *text = g_string_new (nullptr);
  for (guint i = 0; i < n_words; i++) {
    // The joint goes before each word but the first: a, b and c with " or " as last_joint give "a,
    // b or c", while trace_word_ops passes ", " for a plain list.
    if (i > 0)
      g_string_append (text, i + 1 == n_words ? last_joint : ", ");
    g_string_append (text, words[i]);
  }
  return g_string_free (text, FALSE);
}

const gchar *
op_names (guint i)
{
  return call_record_op_name (static_cast<CallOp> (i));
}

}  // namespace

gboolean
trace_word_boolean (const gchar *word, gboolean *value, gchar **reason)
{
  for (guint i = 0; i < G_N_ELEMENTS (kYes); i++) {
    if (g_ascii_strcasecmp (word, kYes[i]) == 0) {
      *value = TRUE;
      return TRUE;
    }
    if (g_ascii_strcasecmp (word, kNo[i]) == 0) {
      *value = FALSE;
      return TRUE;
    }
  }
  *reason = g_strdup_printf ("\"%s\" is not a yes or a no: 1, yes, true or on, "
                             "0, no, false or off", word);
  return FALSE;
}

gboolean
trace_word_choice (const gchar *word, const gchar *const *choices, guint n_choices,
                   guint *index, gchar **reason)
{
  for (guint i = 0; i < n_choices; i++) {
    if (strcmp (word, choices[i]) == 0) {
      *index = i;
      return TRUE;
    }
  }
  // A hint brings its own leading space, so the format below joins it to the list without one.
  g_autofree gchar *hint = did_you_mean (word, choices, n_choices);
  g_autofree gchar *list = alternatives (choices, n_choices, " or ");
  *reason = g_strdup_printf ("\"%s\" is none of %s%s", word, list, hint);
  return FALSE;
}

gboolean
trace_word_destination (const gchar *word, TraceWordDestination *destination, gchar **reason)
{
  // These literals decide what is accepted; kDestinations only feeds the hint, so a new word has
  // to be added in both places.
  if (strcmp (word, "journal") == 0) {
    *destination = TRACE_WORD_JOURNAL;
    return TRUE;
  }
  if (strcmp (word, "stderr") == 0) {
    *destination = TRACE_WORD_STDERR;
    return TRUE;
  }
  // Only the form of the path is checked here, not whether the file exists or can be opened.
  if (g_path_is_absolute (word)) {
    *destination = TRACE_WORD_FILE;
    return TRUE;
  }
  /* A relative path would depend on the host's working directory, which a
   * service does not choose, and a slip of "stderr" would become a file. */
  g_autofree gchar *hint = did_you_mean (word, kDestinations, G_N_ELEMENTS (kDestinations));
  *reason = g_strdup_printf ("\"%s\" is neither journal, stderr nor an absolute path "
                             "(a relative one would depend on the process's working "
                             "directory)%s", word, hint);
  return FALSE;
}

gboolean
trace_word_ops (const gchar *word, gboolean ops[CALL_N_OPS], gchar **reason)
{
  const gchar *names[CALL_N_OPS];
  for (guint i = 0; i < CALL_N_OPS; i++)
    names[i] = op_names (i);
  g_auto (GStrv) parts = g_strsplit (word, ",", -1);
  g_autoptr (GString) unknown = g_string_new (nullptr);
  guint named = 0, n_unknown = 0;
  for (gchar **part = parts; *part != nullptr; part++) {
    // Strips in place, so the pointer in parts stays the one that g_strfreev later frees.
    g_strstrip (*part);
    if ((*part)[0] == '\0')
      continue;
    CallOp op;
    if (call_record_op_from_name (*part, &op)) {
      // Set at once, so a list refused for a later unknown name still leaves its known names
      // marked in ops. A repeated name only raises named again, which is compared with zero alone.
      ops[op] = TRUE;
      named++;
      continue;
    }
    g_autofree gchar *hint = did_you_mean (*part, names, CALL_N_OPS);
    g_string_append_printf (unknown, "%s%s%s", n_unknown == 0 ? "" : ", ", *part, hint);
    n_unknown++;
  }
  g_autofree gchar *list = alternatives (names, CALL_N_OPS, ", ");
  // Unknown names come first: "foo" alone also leaves named at 0, but the reason should say which
  // name was wrong.
  if (n_unknown > 0)
    *reason = g_strdup_printf ("no such operation%s: %s; the operations: %s",
                               n_unknown == 1 ? "" : "s", unknown->str, list);
  else if (named == 0)
    *reason = g_strdup_printf ("\"%s\" names no operation: name one or more, "
                               "comma-separated, of %s", word, list);
  return n_unknown == 0 && named > 0;
}
