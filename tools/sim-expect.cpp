/* Reading and checking expectations. */

#include "sim-expect.h"

#include <cmath>
#include <cstring>

#include "call-record.h"
#include "log-level.h"
#include "sim-describe.h"
#include "sim-ops.h"
#include "sim-error.h"

namespace {

// Sets the error and returns FALSE, so that a refusal in sim_expect_parse is a single return
// statement. The message carries the origin and the whole line, since "what" names just the part
// that was refused.
gboolean
fail_parse (GError **error, const gchar *origin, const gchar *what, const std::string &text)
{
  g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT, "%s: %s in the expectation '%s'", origin, what,
               text.c_str ());
  return FALSE;
}

/* Splits the inside of "{...}" into its entries, at ", " outside quoted
 * strings (a string value prints as s:"..." with \" and \\ escaped). */
std::vector<std::string>
split_entries (const std::string &inside)
{
  std::vector<std::string> out;
  std::string current;
  gboolean quoted = FALSE;
  for (std::size_t i = 0; i < inside.size (); i++) {
    const char c = inside[i];
    // Inside quotes a backslash and the character after it are copied as a pair, so that an
    // escaped quote does not end the string: in s:"a\"b, c" the comma stays part of the value.
    if (quoted && c == '\\' && i + 1 < inside.size ()) {
      current += c;
      current += inside[++i];
      continue;
    }
    if (c == '"')
      quoted = !quoted;
    // The comma ends the entry and the spaces after it are skipped, so "a=u:1, b=u:2" gives
    // "a=u:1" and "b=u:2". Two commas in a row give an empty entry, which sim_expect_parse refuses
    // for want of a '='.
    if (!quoted && c == ',') {
      out.push_back (current);
      current.clear ();
      while (i + 1 < inside.size () && inside[i + 1] == ' ')
        i++;
      continue;
    }
    current += c;
  }
  // The last entry has no comma after it. Nothing is added when it is empty, so the inside of "{}"
  // gives an empty list, which differences () takes as a demand for an empty map.
  if (!current.empty ())
    out.push_back (current);
  return out;
}

/* The end of "{...}" starting at open, or npos. */
std::size_t
closing_brace (const std::string &text, std::size_t open)
{
  gboolean quoted = FALSE;
  for (std::size_t i = open + 1; i < text.size (); i++) {
    // The same quoting rules as in split_entries: a '}' inside a string value does not close the
    // map, and an escaped character is stepped over. After a quote that is never closed the answer
    // is npos.
    if (quoted && text[i] == '\\') {
      i++;
      continue;
    }
    if (text[i] == '"')
      quoted = !quoted;
    else if (!quoted && text[i] == '}')
      return i;
  }
  return std::string::npos;
}

/* The index of the quote that closes the one at 0 (\" and \\ escaped), or npos. */
std::size_t
closing_quote (const std::string &text)
{
  for (std::size_t i = 1; i < text.size (); i++) {
    if (text[i] == '\\')
      i++;
    else if (text[i] == '"')
      return i;
  }
  return std::string::npos;
}

/* The text of a quoted value as the trace prints it: "..." with \" and \\. */
std::string
unquoted (const std::string &quoted)
{
  std::string out;
  for (std::size_t i = 1; i + 1 < quoted.size (); i++) {
    if (quoted[i] == '\\' && i + 2 < quoted.size ())
      i++;
    out += quoted[i];
  }
  return out;
}

// GLib's reader takes digits alone: an empty text, a sign, a blank, trailing letters or a value
// above max make it fail. No error is passed back, since the caller words its own message with the
// whole part quoted.
gboolean
parse_unsigned (const std::string &text, guint64 max, guint64 *out)
{
  return g_ascii_string_to_unsigned (text.c_str (), 10, 0, max, out, nullptr);
}

// Cuts at the first '=', so that a '=' inside a string value stays with the value. Without a '='
// the whole entry comes back.
std::string
entry_key (const std::string &entry)
{
  return entry.substr (0, entry.find ('='));
}

/* The value of a pattern entry: TYPE:VALUE, TYPE:* (any value of that
 * type) or * (any value). The types are those the trace prints. A value is
 * read as the trace prints it: u: a decimal number of 32 bits (written with
 * leading zeros it means the same number), b:true or b:false, s: a quoted
 * text, d: a number, which matches the value the trace prints with six
 * decimals ("d:25" is "d:25.000000"). *value becomes the printed form; on
 * refusal *why says what the trace prints instead. */
gboolean
entry_value_read (std::string *value, std::string *why)
{
  if (*value == "*")
    return TRUE;
  if (value->size () < 2 || (*value)[1] != ':' || strchr ("ubsd", (*value)[0]) == nullptr
      || (*value)[0] == '\0') {
    *why = "is not KEY=TYPE:VALUE (TYPE u, b, s or d), KEY=TYPE:* or KEY=* (any value)";
    return FALSE;
  }
  const std::string text = value->substr (2);
  if (text == "*")
    return TRUE;
  switch ((*value)[0]) {
  case 'u': {
    guint64 number = 0;
    if (text.empty () || text.find_first_not_of ("0123456789") != std::string::npos
        || !g_ascii_string_to_unsigned (text.c_str (), 10, 0, G_MAXUINT32, &number, nullptr)) {
      *why = "has a value the trace never prints: u: is a decimal number from 0 to 4294967295";
      return FALSE;
    }
    *value = "u:" + std::to_string (number);
    return TRUE;
  }
  case 'b':
    if (text != "true" && text != "false") {
      *why = "has a value the trace never prints: b: is b:true or b:false";
      return FALSE;
    }
    return TRUE;
  case 's':
    if (text.size () < 2 || text.front () != '"' || text.back () != '"'
        || closing_quote (text) != text.size () - 1) {
      *why = "has a value the trace never prints: s: is a text in double quotes (s:\""
             + text + "\")";
      return FALSE;
    }
    return TRUE;
  default: {
    gchar *end = nullptr;
    const gdouble number = g_ascii_strtod (text.c_str (), &end);
    if (text.empty () || end == nullptr || *end != '\0' || !std::isfinite (number)) {
      *why = "has a value the trace never prints: d: is a number, printed with six decimals "
             "(d:25.000000)";
      return FALSE;
    }
    gchar buffer[400];
    *value = std::string ("d:") + g_ascii_formatd (buffer, sizeof buffer, "%f", number);
    return TRUE;
  }
  }
}

/* Whether an entry as printed ("KEY=u:4") meets the value of a pattern entry. */
gboolean
entry_value_matches (const std::string &wanted, const std::string &got)
{
  if (wanted == "*")
    return TRUE;
  // For "u:*" just the first two characters are compared, so "u:4" meets it and "b:..." does not.
  // A string value that really is a star prints in quotes, as s:"*", and is not taken for the
  // wildcard.
  if (wanted.size () == 3 && wanted.compare (1, 2, ":*") == 0)
    return got.compare (0, 2, wanted, 0, 2) == 0;
  return got == wanted;
}

/* What differs between the expectation and the event; empty when it matches. */
std::vector<std::string>
differences (const sim_expectation &e, const sim_event &event)
{
  std::vector<std::string> out;
  auto differ = [&out] (const gchar *part, const std::string &expected, const std::string &got) {
    out.push_back (std::string (part) + ": expected " + expected + ", got " + got);
  };

  if (!e.is_call) {
    if (event.is_call) {
      out.push_back ("a call, not a log line");
      return out;
    }
    if (event.level_name != e.level)
      differ ("severity", e.level, event.level_name);
    /* A final '*' stands for any rest of the message. */
    gboolean prefix = !e.message.empty () && e.message.back () == '*';
    gboolean same = prefix ? event.message.compare (0, e.message.size () - 1, e.message, 0,
                                                    e.message.size () - 1)
                               == 0
                           : event.message == e.message;
    if (!same)
      differ ("message", "'" + e.message + "'", "'" + event.message + "'");
    return out;
  }

  if (!event.is_call) {
    out.push_back ("a log line, not a call");
    return out;
  }
  const CallRecord *call = event.call;
  if (call->op != e.op) {
    differ ("operation", ryn_control_op_name (e.op), ryn_control_op_name (call->op));
    return out;
  }
  /* The mode's calls name no channel: they concern the one being wired or changed. */
  const guint channel = call->channel_number != 0 ? call->channel_number : event.channel;
  if (e.has_channel && channel != e.channel)
    differ ("channel", std::to_string (e.channel), std::to_string (channel));
  if (e.has_id && call->channel_id != e.id)
    differ ("id", std::to_string (e.id), std::to_string (call->channel_id));
  if (e.has_profile && g_strcmp0 (call->profile_name, e.profile.c_str ()) != 0)
    differ ("profile", e.profile, call->profile_name != nullptr ? call->profile_name : "(none)");
  if (e.has_format && call->stream_format != e.format)
    differ ("format", std::to_string (e.format), std::to_string (call->stream_format));
  if (e.has_key && g_strcmp0 (call->key, e.key.c_str ()) != 0)
    differ ("key", e.key, call->key != nullptr ? call->key : "(none)");
  if (e.has_map && call->map_id != e.map_id)
    differ ("map", "#" + std::to_string (e.map_id), "#" + std::to_string (call->map_id));
  /* "{}", as a map sent empty is printed, asks for exactly that: it would
   * otherwise name no entry and match every map. */
  if (e.has_entries && e.entries.empty () && call->n_entries != 0)
    out.push_back ("map: expected {} (empty), got " + std::to_string (call->n_entries)
                   + (call->n_entries == 1 ? " entry" : " entries"));
  if (e.has_entries) {
    for (const std::string &wanted : e.entries) {
      const std::string key = entry_key (wanted);
      std::string got;
      for (guint i = 0; i < call->n_entries; i++) {
        if (g_strcmp0 (call->entries[i].key, key.c_str ()) == 0) {
          g_autofree gchar *text = ryn_control_format_entry (&call->entries[i]);
          got = text;
        }
      }
      const std::string wanted_value = wanted.substr (key.size () + 1);
      if (got.empty ())
        out.push_back (key + ": not in the map (expected " + wanted + ")");
      else if (!entry_value_matches (wanted_value, got.substr (key.size () + 1)))
        differ (key.c_str (), wanted_value, got.substr (key.size () + 1));
    }
  }
  if (e.has_result && call->result != e.result)
    differ ("result", e.result ? "true" : "false", call->result ? "true" : "false");
  if (e.has_failed && !call->failed)
    out.push_back ("failed: expected a failure, the call succeeded");
  /* A pattern without "failed" is a call that did what it was asked. */
  if (!e.has_failed && call->failed)
    out.push_back ("failed: expected a call that succeeded, it failed"
                   + std::string (call->error_message != nullptr
                                    ? std::string (": ") + call->error_message
                                    : ""));
  if (e.has_error && call->failed && g_strcmp0 (call->error_message, e.error.c_str ()) != 0)
    differ ("error", "'" + e.error + "'",
            "'" + std::string (call->error_message != nullptr ? call->error_message : "") + "'");
  return out;
}

std::string
event_line (const sim_event &event)
{
  return event.is_call ? sim_output_format_call (event.call) : sim_output_format_log (event);
}

/* The step's events, one per line, as the trace shows them; the calls
 * that build maps only when the expectation is about one. Of a long step
 * only those near the event at center (marked with '>' if mark), context on each
 * side, and how many more there are before and after. */
std::string
listing (const sim_expectation &e, const std::vector<sim_event> &events, gsize center,
         gboolean mark, guint context)
{
  gboolean with_map_building = e.is_call && sim_output_is_map_building (e.op);
  std::vector<gsize> shown;
  gsize center_at = 0; /* the first shown at or after center */
  for (gsize i = 0; i < events.size (); i++) {
    const sim_event &event = events[i];
    if (event.is_call && sim_output_is_map_building (event.call->op) && !with_map_building)
      continue;
    // center counts events, center_at counts shown ones. If the event at center is hidden,
    // center_at ends up at the next shown event; past the end it is pulled back to the last one
    // below.
    if (i < center)
      center_at = shown.size () + 1;
    shown.push_back (i);
  }
  if (shown.empty ())
    return "    (nothing)\n";
  if (center_at >= shown.size ())
    center_at = shown.size () - 1;

  gsize first = 0, last = shown.size () - 1;
  if (shown.size () > 2 * (gsize) context + 1) {
    // A window of 2 * context + 1 lines that keeps its size at both ends. With context 3 and 20
    // shown events, a centre at 10 gives 7 to 13; a centre at 19 gives first 16 and last 19, and
    // the third line then moves first back to 13.
    first = center_at > context ? center_at - context : 0;
    last = MIN (first + 2 * (gsize) context, shown.size () - 1);
    first = last - MIN (last, 2 * (gsize) context);
  }
  std::string out;
  if (first > 0)
    out += "    ... " + std::to_string (first) + " before (--context N shows more)\n";
  // The mark compares event indexes, so when the event at center is itself hidden no line is
  // marked, although the window still lies around its place.
  for (gsize k = first; k <= last; k++)
    out += (mark && shown[k] == center ? "  > " : "    ") + event_line (events[shown[k]]) + "\n";
  if (last + 1 < shown.size ())
    out += "    ... " + std::to_string (shown.size () - 1 - last) + " after\n";
  return out;
}

/* The first part that a pattern names and a call of its operation never
 * has, as the trace prints the calls: id= for the channel's operations,
 * profile= and format= for a stream profile, key= for the map lookups and
 * setters, map# and {entries} for a call that takes or gives a map, -> for
 * a lookup, failed for an operation with an error slot. channel= is the
 * channel a call concerns: the channel's own operations and every call
 * made while a channel is wired or changed, but never the system probe
 * and the stream limit. Empty when every part can occur. */
std::string
absent_part (const sim_expectation &e)
{
  const CallOp op = e.op;
  const gboolean lookup = op == CALL_OP_MAP_GET_BOOLEAN || op == CALL_OP_MAP_CONTAINS;
  const gboolean keyed = lookup || (call_record_op_builds_map (op) && op != CALL_OP_MAP_NEW);
  const gboolean has_map = op == CALL_OP_SYSTEM_GET_CAPS || call_record_op_builds_map (op)
                           || lookup || call_record_op_applies_map (op);
  const gboolean no_channel = op == CALL_OP_SYSTEM_NEW || op == CALL_OP_SYSTEM_GET_CAPS
                              || op == CALL_OP_STREAM_SET_LIMIT;
  if (e.has_channel && no_channel)
    return "channel=";
  if (e.has_id && !call_record_op_takes_channel (op))
    return "id=";
  if (e.has_profile && op != CALL_OP_CHANNEL_SET_STREAM_PROFILE)
    return "profile=";
  if (e.has_format && op != CALL_OP_CHANNEL_SET_STREAM_PROFILE)
    return "format=";
  if (e.has_key && !keyed)
    return "key=";
  if (e.has_map && !has_map)
    return "map#";
  if (e.has_entries && !has_map)
    return "{entries}";
  if (e.has_result && !lookup)
    return "-> (a result)";
  if (e.has_failed && !call_record_op_is_fallible (op))
    return "failed (it has no error slot)";
  return "";
}

}  // namespace

gboolean
sim_expect_parse (const gchar *text, gboolean negated, const gchar *origin,
                  sim_expectation *out, GError **error)
{
  *out = sim_expectation ();
  out->negated = negated;
  g_autofree gchar *stripped = g_strstrip (g_strdup (text));
  const std::string line = stripped;
  out->text = line;
  if (line.empty ())
    return fail_parse (error, origin, "nothing to expect: give a call or a log line", line);

  if (line[0] == '[') {
    std::size_t close = line.find ("] ");
    if (close == std::string::npos)
      return fail_parse (error, origin, "a log line reads '[LEVEL] MESSAGE'", line);
    out->is_call = FALSE;
    out->level = line.substr (1, close - 1);
    out->message = line.substr (close + 2);
    const std::size_t space = out->level.find (' ');
    std::string level_word = out->level.substr (0, space);
    if (log_level_rank (level_word.c_str ()) < 0)
      return fail_parse (error, origin, "an unknown severity", line);
    /* The plug-in logs without a domain; a domain shows only on the
     * lines of GLib and its libraries (GLib, GLib-GIO, GLib-GObject). */
    if (space != std::string::npos) {
      const std::string domain = out->level.substr (space + 1);
      if (domain != "GLib" && domain.compare (0, 5, "GLib-") != 0)
        return fail_parse (
          error, origin,
          ("'" + domain + "' is a log domain that never shows: the plug-in logs without one "
           "(its lines read '[" + level_word + "] plugin-ryn: ...'), GLib's libraries as GLib, "
           "GLib-GIO or GLib-GObject").c_str (),
          line);
    }
    /* A scenario line's '#' comment cannot follow a pattern: it would be
     * part of the message, which no log line of the plug-in has. */
    for (std::size_t at = out->message.find ('#'); at != std::string::npos;
         at = out->message.find ('#', at + 1)) {
      if (at > 0 && g_ascii_isspace (out->message[at - 1]))
        return fail_parse (error, origin,
                           "a '#' comment after a pattern would be part of the message: put "
                           "the comment on a line of its own",
                           line);
    }
    return TRUE;
  }

  std::size_t pos = line.find (' ');
  const std::string op_name = line.substr (0, pos);
  if (!ryn_control_op_from_name (op_name.c_str (), &out->op))
    return fail_parse (error, origin,
                       ("'" + op_name + "' is not an operation of the library"
                        + sim_op_hint (op_name.c_str (), FALSE))
                         .c_str (),
                       line);
  while (pos != std::string::npos && pos < line.size ()) {
    while (pos < line.size () && line[pos] == ' ')
      pos++;
    if (pos >= line.size ())
      break;
    if (line[pos] == '{') {
      std::size_t close = closing_brace (line, pos);
      if (close == std::string::npos)
        return fail_parse (error, origin, "a '{' without its '}'", line);
      out->has_entries = TRUE;
      out->entries = split_entries (line.substr (pos + 1, close - pos - 1));
      for (std::string &entry : out->entries) {
        const std::size_t eq = entry.find ('=');
        std::string value = eq == std::string::npos ? "" : entry.substr (eq + 1), why;
        if (eq == std::string::npos || eq == 0)
          why = "is not KEY=TYPE:VALUE (TYPE u, b, s or d), KEY=TYPE:* or KEY=* (any value)";
        if (!why.empty () || !entry_value_read (&value, &why))
          return fail_parse (error, origin, ("the entry '" + entry + "' " + why).c_str (), line);
        entry = entry.substr (0, eq + 1) + value;
        const std::string unknown = sim_describe_unknown_key (entry.substr (0, eq));
        if (!unknown.empty ())
          return fail_parse (error, origin, unknown.c_str (), line);
        /* A key the plug-in writes, but never into the map this operation
         * applies, or never in this type: the entry could never match. */
        const std::string unmatchable = sim_describe_unmatchable_entry (
            out->op, entry.substr (0, eq), value == "*" ? '\0' : value[0]);
        if (!unmatchable.empty ())
          return fail_parse (error, origin, unmatchable.c_str (), line);
        if (value.size () > 3 && value[0] == 's' && value[2] == '"') {
          const std::string text = sim_describe_unmatchable_text (
            entry.substr (0, eq), unquoted (value.substr (2)));
          if (!text.empty ())
            return fail_parse (error, origin, text.c_str (), line);
        }
      }
      pos = close + 1;
      continue;
    }
    if (line.compare (pos, 7, "failed:") == 0) {
      out->has_failed = TRUE;
      out->has_error = TRUE;
      std::size_t start = pos + 7;
      while (start < line.size () && line[start] == ' ')
        start++;
      out->error = line.substr (start);
      break;
    }
    std::size_t end = line.find (' ', pos);
    const std::string word = line.substr (pos, end == std::string::npos ? end : end - pos);
    pos = end;
    if (word == "failed") {
      out->has_failed = TRUE;
      continue;
    }
    if (word == "->") {
      while (pos != std::string::npos && pos < line.size () && line[pos] == ' ')
        pos++;
      std::size_t value_end = pos == std::string::npos ? pos : line.find (' ', pos);
      const std::string value = pos == std::string::npos
                                  ? ""
                                  : line.substr (pos, value_end == std::string::npos
                                                        ? value_end
                                                        : value_end - pos);
      if (value != "true" && value != "false")
        return fail_parse (error, origin, "'->' takes true or false", line);
      out->has_result = TRUE;
      out->result = value == "true";
      pos = value_end;
      continue;
    }
    guint64 number = 0;
    if (word.compare (0, 4, "map#") == 0) {
      if (!parse_unsigned (word.substr (4), G_MAXUINT64, &number))
        return fail_parse (error, origin, ("'" + word + "' is not map#NUMBER").c_str (), line);
      out->has_map = TRUE;
      out->map_id = number;
      continue;
    }
    std::size_t eq = word.find ('=');
    const std::string name = word.substr (0, eq);
    const std::string value = eq == std::string::npos ? "" : word.substr (eq + 1);
    if (eq == std::string::npos) {
      return fail_parse (error, origin, ("'" + word + "' is not a part of a call line").c_str (),
                         line);
    } else if (name == "channel" || name == "id" || name == "format") {
      if (!parse_unsigned (value, G_MAXUINT32, &number))
        return fail_parse (error, origin, ("'" + word + "' needs a number").c_str (), line);
      if (name == "channel") {
        out->has_channel = TRUE;
        out->channel = (guint) number;
      } else if (name == "id") {
        out->has_id = TRUE;
        out->id = (guint32) number;
      } else {
        out->has_format = TRUE;
        out->format = (guint32) number;
      }
    } else if (name == "profile") {
      out->has_profile = TRUE;
      out->profile = value;
    } else if (name == "key") {
      const std::string unknown = sim_describe_unknown_key (value);
      if (!unknown.empty ())
        return fail_parse (error, origin, unknown.c_str (), line);
      out->has_key = TRUE;
      out->key = value;
    } else {
      return fail_parse (error, origin,
                         ("'" + name + "' is not a part of a call line (channel, id, profile, "
                          "format, key, map#, {entries}, ->, failed)")
                           .c_str (),
                         line);
    }
  }
  const std::string absent = absent_part (*out);
  if (!absent.empty ())
    return fail_parse (error, origin,
                       ("a call of " + op_name + " never has " + absent
                        + ": the pattern could never match")
                         .c_str (),
                       line);
  return TRUE;
}

// *cursor moves only on a match, so an expectation that is not met leaves the next one the same
// events to search. The report is emptied first and stays empty on success.
gboolean
sim_expect_check (const sim_expectation &e, const std::vector<sim_event> &events, gsize *cursor,
                  guint context, std::string *report)
{
  report->clear ();
  if (e.negated) {
    // An expect-not line looks at all the events it is given, whatever *cursor says, and leaves
    // *cursor alone, so its place among the expect lines does not matter.
    for (const sim_event &event : events) {
      if (differences (e, event).empty ()) {
        *report = "  expected no " + std::string (e.is_call ? "call" : "log line")
                  + " like: " + e.text + "\n  got:                  " + event_line (event)
                  + "\n";
        return FALSE;
      }
    }
    return TRUE;
  }

  // The first match is taken, and the events passed over on the way are out of reach for later
  // expect lines: after a match at index 4 the next search starts at 5.
  for (gsize i = *cursor; i < events.size (); i++) {
    if (differences (e, events[i]).empty ()) {
      *cursor = i + 1;
      return TRUE;
    }
  }

  *report = "  expected: " + e.text + "\n";
  /* The nearest event: the same operation (or a log line), fewest differences. */
  /* The listing centres on the nearest event, else on an earlier match,
   * else on where this expectation began to look. */
  const sim_event *nearest = nullptr;
  std::vector<std::string> nearest_diffs;
  gboolean earlier_match = FALSE;
  gsize center = *cursor, earlier_at = 0, nearest_at = 0;
  // This pass starts at 0, not at *cursor. The loop above found nothing from *cursor on, so a full
  // match here lies before it: the event did happen, but out of the order of the expect lines.
  for (gsize i = 0; i < events.size (); i++) {
    const sim_event &event = events[i];
    std::vector<std::string> diffs = differences (e, event);
    if (diffs.empty ()) {
      if (!earlier_match)
        earlier_at = i;
      earlier_match = TRUE;
      continue;
    }
    gboolean same_kind = e.is_call ? (event.is_call && event.call->op == e.op) : !event.is_call;
    // An event of another kind or operation has exactly one difference, because the comparison
    // stops there, and would look closer than it is; hence same_kind. Of equally near events the
    // first stays.
    if (same_kind && (nearest == nullptr || diffs.size () < nearest_diffs.size ())) {
      nearest = &event;
      nearest_at = i;
      nearest_diffs = diffs;
    }
  }
  if (earlier_match)
    center = earlier_at;
  else if (nearest != nullptr)
    center = nearest_at;
  if (earlier_match) {
    *report += "  it matches only before the previous expectation's match: the expect lines "
               "of a step are matched in order\n";
  } else if (nearest != nullptr) {
    *report += "  nearest:  " + event_line (*nearest) + "\n";
    for (const std::string &diff : nearest_diffs)
      *report += "            " + diff + "\n";
  } else if (e.is_call) {
    *report += "  no call of " + std::string (ryn_control_op_name (e.op)) + " at all\n";
  } else {
    *report += "  no log line at all\n";
  }
  *report += "  what it produced:\n" + listing (e, events, center, earlier_match || nearest != nullptr, context);
  return FALSE;
}
