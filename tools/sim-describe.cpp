/* Walks the production prop_maps table and reads what each row does with a
 * value from the row's own data, the very data its converter takes its
 * word lists, factors and keys from. The host property's type, range and
 * default come from the stand-in host's property descriptions, the
 * function names from the plug-in's header. */

#include "sim-describe.h"

#include <json-glib/json-glib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "call-record-json.h"
#include "host.h"
#include "property_maps.h"
#include "sim-nearest.h"
#include "sim-error.h"
#include "sim-output.h"

namespace {

/* One property as described: a row of the channel table, or the global
 * stream limit. */
struct described {
  gint index = -1;             /* the row's place; -1 for the global property */
  const gchar *name = nullptr;
  const gchar *key = nullptr;  /* may be null or empty */
  std::vector<std::string> destinations;
  // The name of the row's set function. The global row leaves it null, since no converter of the
  // table handles it, so callers test it or skip that row.
  const gchar *converter = nullptr;
  // Compared by address with the entries of prop_support_tests when the gates are filled in, so it
  // has to point at such an entry and not at a copy. Null, or an entry without a property, means
  // that forwarding is unconditional.
  const prop_support_test *support = nullptr;
  prop_values values{};
  // Borrowed from the object's class, so it must not be unreferenced here.
  GParamSpec *pspec = nullptr; /* the host's; null if the host lacks it */
  // Borrowed from the table that holds this row; it is not to be used once that table is gone.
  GObject *object = nullptr;   /* a fresh host object that has the property */
};

// Adds the quotes and escapes nothing. The text must not be null, because a std::string cannot
// append a null pointer; callers with an optional text test it first.
std::string
quoted (const gchar *text)
{
  return std::string ("\"") + text + "\"";
}

// G_TYPE_INVALID stands for a property that the host lacks. It equals none of the types the
// callers compare with, so such a row ends in their last case.
GType
host_type (const described &d)
{
  return d.pspec != nullptr ? G_PARAM_SPEC_VALUE_TYPE (d.pspec) : G_TYPE_INVALID;
}

/* ---- The host property ---- */

/* In the words of gst-inspect-1.0. */
std::string
type_text (const described &d)
{
  const GType type = host_type (d);
  if (type == G_TYPE_BOOLEAN)
    return "Boolean";
  if (type == G_TYPE_INT)
    return "Integer";
  if (type == G_TYPE_UINT)
    return "Unsigned Integer";
  if (type == G_TYPE_DOUBLE)
    return "Double";
  if (type == G_TYPE_STRING)
    return "String";
  if (type == G_TYPE_ARRAY)
    return "Array of unsigned integers (GArray)";
  // A type without a word of its own is shown under its GType name. The invalid type is caught
  // first, as it has no name to show.
  return type == G_TYPE_INVALID ? "(the host has no such property)" : g_type_name (type);
}

std::string
number_text (gdouble value)
{
  if (std::isinf (value))
    return value < 0 ? "-inf" : "inf";
  // Seventeen significant digits are enough to tell any two doubles apart, at the price of texts
  // such as 0.10000000000000001 for 0.1.
  g_autofree gchar *text = g_strdup_printf ("%.17g", value);
  return text;
}

/* "MIN - MAX" as the host declares it, or empty for a type without one. */
std::string
range_text (const described &d)
{
  if (d.pspec == nullptr)
    return "";
  // These macros test the kind of the description itself, so the casts below them hold. A property
  // with minimum 0 and maximum 100 gives "0 - 100"; booleans, strings and arrays reach the empty
  // text at the end, and callers then leave the range out.
  if (G_IS_PARAM_SPEC_INT (d.pspec)) {
    const GParamSpecInt *p = G_PARAM_SPEC_INT (d.pspec);
    return std::to_string (p->minimum) + " - " + std::to_string (p->maximum);
  }
  if (G_IS_PARAM_SPEC_UINT (d.pspec)) {
    const GParamSpecUInt *p = G_PARAM_SPEC_UINT (d.pspec);
    return std::to_string (p->minimum) + " - " + std::to_string (p->maximum);
  }
  if (G_IS_PARAM_SPEC_DOUBLE (d.pspec)) {
    const GParamSpecDouble *p = G_PARAM_SPEC_DOUBLE (d.pspec);
    return number_text (p->minimum) + " - " + number_text (p->maximum);
  }
  return "";
}

/* The default as a scenario file writes the value. A description of an
 * array declares none: the value that the host's object starts with is
 * its default. */
std::string
default_text (const described &d)
{
  if (d.pspec == nullptr)
    return "";
  // The value belongs to the property description and stays valid as long as that does, so it is
  // not freed here.
  const GValue *value = g_param_spec_get_default_value (d.pspec);
  const GType type = G_VALUE_TYPE (value);
  if (type == G_TYPE_BOOLEAN)
    return g_value_get_boolean (value) ? "true" : "false";
  if (type == G_TYPE_INT)
    return std::to_string (g_value_get_int (value));
  if (type == G_TYPE_UINT)
    return std::to_string (g_value_get_uint (value));
  if (type == G_TYPE_DOUBLE)
    return number_text (g_value_get_double (value));
  // A set text is quoted and an unset one is not, which keeps the text "null" apart from no text
  // at all.
  if (type == G_TYPE_STRING)
    return g_value_get_string (value) != nullptr ? quoted (g_value_get_string (value)) : "null";
  // Reached by types without a case above, such as the array. It reads the live object, so it
  // gives the default only while nobody has set the property on that object; the code here only
  // reads from it.
  g_autofree gchar *text = host_object_get_as_string (d.object, d.name);
  return text != nullptr ? text : "(none)";
}

/* ---- The library side ---- */

std::string
key_text (const described &d)
{
  // Null and empty are kept apart on purpose of the reader: null prints (none), empty prints two
  // quotes, anything else prints bare.
  return d.key == nullptr ? "(none)" : d.key[0] == '\0' ? "\"\"" : d.key;
}

/* The type of the entries written, as the trace prints it. */
const gchar *
library_type (const described &d)
{
  // The single letter matters beyond display: key_uses and sim_describe_unmatchable_text take its
  // first character as the entry type, so each result must start with one of u, b, s or d.
  switch (d.values.kind) {
  case prop_value_kind::as_is: {
    // Only a value passed on unchanged depends on the host's type. A signed integer counts as "u"
    // because its 32 bits are stored as they are; a property that the host lacks also ends there.
    const GType type = host_type (d);
    return type == G_TYPE_BOOLEAN  ? "b"
           : type == G_TYPE_DOUBLE ? "d"
           : type == G_TYPE_STRING ? "s"
                                   : "u";
  }
  case prop_value_kind::inverted:
    return "b";
  case prop_value_kind::boolean_text:
  case prop_value_kind::layout:
    return "s";
  // The remaining kinds (scaled, offset, fixed, both word kinds and pair) end in unsigned numbers.
  // A new kind that writes something else needs a case of its own, or it is listed as "u" without
  // notice.
  default:
    return "u";
  }
}

/* The feature flag that the plug-in core asks, besides the row's support
 * test, before it forwards a property: at start-up and at each change. */
const gchar *
feature_flag_of (const described &d)
{
  // Tied to the property's name and not to the table's data, so a renamed row or a second flag has
  // to be followed here by hand. g_strcmp0 accepts a null name.
  return g_strcmp0 (d.name, "signed-video-enabled") == 0 ? "pass_signed_video_default" : nullptr;
}

std::string
support_text (const described &d)
{
  // A missing test and a test without a property mean the same thing: nothing is asked before
  // forwarding.
  if (d.support == nullptr || d.support->property == nullptr)
    return "always";
  const gchar *flag = feature_flag_of (d);
  // A channel test on property P gives "channel P"; with a feature flag F the text becomes
  // "channel P, flag F".
  return std::string (d.support->on_channel ? "channel" : "global") + " " + d.support->property
         + (flag != nullptr ? std::string (", flag ") + flag : "");
}

std::string
warning_text (const prop_word_list &list)
{
  // The warning's format takes two texts, the list's noun and the rejected text. Passing a literal
  // "%s" for the second keeps the placeholder visible, as no actual text has been rejected here.
  g_autofree gchar *text = g_strdup_printf (PROPERTY_MAPS_WORD_WARNING, list.noun, "%s");
  return text;
}

std::string
hex (guint32 value)
{
  // Padded to eight digits, so 255 gives 0x000000FF.
  g_autofree gchar *text = g_strdup_printf ("0x%08" G_GINT32_MODIFIER "X", value);
  return text;
}

/* What happens to a text on no list. */
std::string
otherwise_text (const described &d)
{
  // With words_or the row's number is the code for unlisted texts, so 255 gives "255
  // (0x000000FF)".
  if (d.values.kind == prop_value_kind::words_or)
    return std::to_string (d.values.number) + " (" + hex (d.values.number) + ")";
  // Any other kind is treated as plain words and has its list looked up for the warning, so
  // callers come here only for the two word kinds.
  return "nothing, and the warning " + quoted (warning_text (prop_word_list_of (d.values.words)).c_str ());
}

/* The layout example, from the row's number. */
std::string
layout_example (guint32 plus)
{
  // The sums are made in guint32, so they wrap at 32 bits. With plus 1 the result is "1,2:3"; with
  // plus 4294967295 the first number is 4294967295 and the second is 0.
  std::string out = "\"0,1:2\" → \"";
  out += std::to_string (0 + plus) + "," + std::to_string (1 + plus) + ":" + std::to_string (2 + plus);
  return out + "\"";
}

/* The value mapping in one line. */
std::string
rule_text (const described &d)
{
  const prop_values &v = d.values;
  // Used by the as_is case alone; the other kinds are described from the row's data without asking
  // the host.
  const GType type = host_type (d);
  switch (v.kind) {
  case prop_value_kind::as_is:
    if (type == G_TYPE_BOOLEAN)
      return "the boolean as it is";
    if (type == G_TYPE_DOUBLE)
      return "the number as it is, as a double";
    if (type == G_TYPE_STRING)
      return "the text as it is";
    // For example, -1 reaches the library as 4294967295.
    if (type == G_TYPE_INT)
      return "the number's 32 bits as they are";
    return "the number as it is";
  case prop_value_kind::inverted:
    return "false → true, true → false";
  // With a factor of 1000, the value 5000000 gives 5000000000 - 4294967296 = 705032704.
  case prop_value_kind::scaled:
    return "value × " + std::to_string (v.number) + ", in 32-bit arithmetic that wraps";
  // This kind names the first fixed key in its text, because the entry goes under that key and not
  // under the row's own.
  case prop_value_kind::offset:
    return "value + " + std::to_string (v.number) + ", in 32-bit arithmetic that wraps, under "
           + quoted (prop_fixed_keys_of (v.keys).first);
  case prop_value_kind::fixed:
    return "always " + std::to_string (v.number) + ", whatever the property holds";
  case prop_value_kind::words:
  case prop_value_kind::words_or: {
    // Both word kinds share the listing and differ just in the tail that otherwise_text adds: a
    // fallback code, or nothing written and a warning.
    const prop_word_list &list = prop_word_list_of (v.words);
    std::string out;
    for (guint i = 0; i < list.n_words; i++) {
      if (!out.empty ())
        out += ", ";
      out += quoted (list.words[i].text) + " " + std::to_string (list.words[i].code);
    }
    return out + "; any other text: " + otherwise_text (d);
  }
  case prop_value_kind::boolean_text: {
    // The list is read backwards compared with the word kinds: the code is the input, nonzero for
    // true and zero for false, and the text is what gets written.
    const prop_word_list &list = prop_word_list_of (v.words);
    std::string out;
    for (guint i = 0; i < list.n_words; i++) {
      if (!out.empty ())
        out += ", ";
      out += std::string (list.words[i].code != 0 ? "true" : "false") + " → "
             + quoted (list.words[i].text);
    }
    return out;
  }
  case prop_value_kind::pair:
    return "element 0 → " + quoted (prop_fixed_keys_of (v.keys).first) + ", element 1 → "
           + quoted (prop_fixed_keys_of (v.keys).second) + "; further elements are not read";
  case prop_value_kind::layout:
    return "each number between ',' and ':' + " + std::to_string (v.number) + ": "
           + layout_example (v.number);
  }
  // Each kind above returns, so this serves a value outside the enumeration and keeps the function
  // from ending without a result.
  return "";
}

/* ---- The properties ---- */

/* A host property that decides whether a channel forwards rows: one of a
 * support test. The host has it; the plug-in reads it and forwards it to
 * nowhere. */
struct gate {
  // Only name, pspec and object are filled in. The index stays -1 even for a channel property, so
  // the owner of a gate is told by test->on_channel and never by the index.
  described d;                     /* its name, the host's description and object */
  const prop_support_test *test = nullptr;
  // Pointers into table::rows. They hold only while that vector neither grows nor moves.
  std::vector<const described *> gated; /* the rows it decides, in table order */
};

// Everything the descriptions are made from, collected once: two fresh host objects, the rows that
// borrow them, and the gates that point into the rows. It must outlive each described or gate
// pointer taken from it.
struct table {
  GObject *conf = nullptr;
  GObject *channel = nullptr;
  std::vector<described> rows;  /* the global property first, then the channel rows */
  std::vector<gate> gates;      /* the support tests' properties, in their order */

  // The order is fixed by what depends on what: objects first, as the descriptions are looked up
  // in their classes, then the rows, then the gates, and last the links from gates to rows.
  table ()
  {
    conf = G_OBJECT (host_video_conf_new (0));
    channel = G_OBJECT (host_channel_new ());
    // Its index, converter and support test keep their defaults, which is how later code
    // recognises the global property and why it is listed as always forwarded.
    described global;
    global.name = property_maps_max_viewers_name;
    global.key = property_maps_max_viewers_key;
    global.destinations = {"stream-limit"};
    /* The plug-in core hands the value on unchanged. */
    global.values = prop_values{prop_value_kind::as_is, prop_words::none, prop_keys::none, 0};
    global.object = conf;
    global.pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (conf), global.name);
    // Has to be the first row: describe_markdown takes rows[0] as the global property and starts
    // the channel table at rows[1].
    rows.push_back (global);
    for (gint32 i = 0; i < n_prop_maps; i++) {
      const prop_map &row = prop_maps[i];
      described d;
      d.index = i;
      d.name = row.name;
      d.key = row.key;
      // A row may have several destinations. They are added in this order, which is the order of
      // display and not the order in which the plug-in applies them.
      if (row.in_settings)
        d.destinations.emplace_back ("settings");
      if (row.in_stream_profile)
        d.destinations.emplace_back ("stream-profile");
      if (row.in_mode)
        d.destinations.emplace_back ("mode");
      d.converter = property_maps_converter_name (row.set);
      // The result is kept as a pointer for the comparison at the end of this constructor.
      d.support = property_maps_support_test (prop_map_support_fn (row));
      d.values = row.values;
      d.object = channel;
      d.pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (channel), row.name);
      rows.push_back (d);
    }
    // Iterating by reference matters: &test must be the address of the entry itself. With a copy,
    // no row's support pointer would match and the gates would stay empty.
    for (const prop_support_test &test : prop_support_tests) {
      // An entry without a property stands for unconditional forwarding, so there is no host
      // property to describe.
      if (test.property == nullptr)
        continue;
      gate g;
      g.test = &test;
      g.d.name = test.property;
      // The property is looked up on the object that the test reads. Asking the other object's
      // class would find no description, or one of a different property.
      g.d.object = test.on_channel ? channel : conf;
      g.d.pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (g.d.object), test.property);
      gates.push_back (g);
    }
    /* After the rows are in place: the gates point into them. */
    for (gate &g : gates)
      for (const described &d : rows)
        if (d.support == g.test)
          g.gated.push_back (&d);
  }
  // Drops the references taken in the constructor. The object pointers held by rows and gates are
  // borrowed and need no release of their own.
  ~table ()
  {
    g_clear_object (&channel);
    g_clear_object (&conf);
  }
  // A copy would release the same two objects twice, and its gates would still point into the rows
  // of the first table.
  table (const table &) = delete;
  table &operator= (const table &) = delete;
};

std::string
joined (const std::vector<std::string> &parts, const gchar *separator)
{
  std::string out;
  for (const std::string &part : parts) {
    // The separator depends on what has been written so far and not on the position, so empty
    // parts at the front leave no separator behind: "" and "a" give "a".
    if (!out.empty ())
      out += separator;
    out += part;
  }
  return out;
}

/* ---- JSON ---- */

void
add_values_json (JsonBuilder *b, const described &d)
{
  const prop_values &v = d.values;
  // Indexed by the numeric value of the kind, so the order has to be that of the enumeration.
  static const gchar *const kKindNames[] = {"as_is", "inverted", "scaled", "offset", "fixed",
                                            "words", "words_or", "boolean_text", "pair", "layout"};
  // A kind inserted before layout stops the build here until it has a name. The check counts names
  // and cannot see their order, and a kind added after layout needs the check itself moved on.
  static_assert (G_N_ELEMENTS (kKindNames) == static_cast<gsize> (prop_value_kind::layout) + 1,
                 "a name for each kind of prop_value_kind, in its order");
  json_builder_set_member_name (b, "values");
  json_builder_begin_object (b);
  json_builder_set_member_name (b, "kind");
  json_builder_add_string_value (b, kKindNames[static_cast<guint8> (v.kind)]);
  json_builder_set_member_name (b, "rule");
  json_builder_add_string_value (b, rule_text (d).c_str ());
  // Depends on the list and not on the kind, so the texts of a boolean_text row are written out
  // here as well.
  if (v.words != prop_words::none) {
    const prop_word_list &list = prop_word_list_of (v.words);
    json_builder_set_member_name (b, "words");
    json_builder_begin_array (b);
    for (guint i = 0; i < list.n_words; i++) {
      json_builder_begin_object (b);
      json_builder_set_member_name (b, "text");
      json_builder_add_string_value (b, list.words[i].text);
      json_builder_set_member_name (b, "code");
      json_builder_add_int_value (b, list.words[i].code);
      json_builder_end_object (b);
    }
    json_builder_end_array (b);
  }
  // Exactly one of the two members carries a value: words_or gives a code and a null warning,
  // words gives a null code and the warning.
  if (v.kind == prop_value_kind::words || v.kind == prop_value_kind::words_or) {
    json_builder_set_member_name (b, "otherwise");
    json_builder_begin_object (b);
    json_builder_set_member_name (b, "code");
    if (v.kind == prop_value_kind::words_or)
      json_builder_add_int_value (b, v.number);
    else
      json_builder_add_null_value (b);
    // The temporary string behind c_str() lives until the end of the whole call expression, so the
    // pointer is valid while the function runs.
    call_record_json_add_string_or_null (b, "warning",
                                         v.kind == prop_value_kind::words
                                           ? warning_text (prop_word_list_of (v.words)).c_str ()
                                           : nullptr);
    json_builder_end_object (b);
  }
  // Three kinds in one form, value × factor + offset. With the number 7, scaled gives 7 and 0,
  // offset gives 1 and 7, and fixed gives 0 and 7, which makes the result 7 for any value.
  if (v.kind == prop_value_kind::scaled || v.kind == prop_value_kind::offset
      || v.kind == prop_value_kind::fixed) {
    json_builder_set_member_name (b, "factor");
    json_builder_add_int_value (b, v.kind == prop_value_kind::scaled   ? v.number
                                   : v.kind == prop_value_kind::offset ? 1
                                                                       : 0);
    json_builder_set_member_name (b, "offset");
    json_builder_add_int_value (b, v.kind == prop_value_kind::scaled ? 0 : v.number);
  }
  // Here the offset applies to each number inside the text, so no factor is written beside it.
  if (v.kind == prop_value_kind::layout) {
    json_builder_set_member_name (b, "offset");
    json_builder_add_int_value (b, v.number);
  }
  if (v.keys != prop_keys::none) {
    const prop_fixed_keys &keys = prop_fixed_keys_of (v.keys);
    json_builder_set_member_name (b, "written_keys");
    json_builder_begin_array (b);
    json_builder_add_string_value (b, keys.first);
    // An empty second key marks a converter that writes one key; the array then has one element.
    if (keys.second[0] != '\0')
      json_builder_add_string_value (b, keys.second);
    json_builder_end_array (b);
  }
  json_builder_end_object (b);
}

/* The default as a JSON value of its type; an array as its text. */
void
add_default_json (JsonBuilder *b, const described &d)
{
  const GValue *value = d.pspec != nullptr ? g_param_spec_get_default_value (d.pspec) : nullptr;
  const GType type = value != nullptr ? G_VALUE_TYPE (value) : G_TYPE_INVALID;
  // An infinite double fails the isfinite test and falls through to the last branch, where it
  // becomes a text such as "inf", because JSON has no number for it. A missing property and an
  // unset string both become null.
  if (type == G_TYPE_BOOLEAN)
    json_builder_add_boolean_value (b, g_value_get_boolean (value));
  else if (type == G_TYPE_INT)
    json_builder_add_int_value (b, g_value_get_int (value));
  else if (type == G_TYPE_UINT)
    json_builder_add_int_value (b, g_value_get_uint (value));
  else if (type == G_TYPE_DOUBLE && std::isfinite (g_value_get_double (value)))
    json_builder_add_double_value (b, g_value_get_double (value));
  else if (type == G_TYPE_STRING && g_value_get_string (value) != nullptr)
    json_builder_add_string_value (b, g_value_get_string (value));
  else if (type == G_TYPE_INVALID || type == G_TYPE_STRING)
    json_builder_add_null_value (b);
  else
    json_builder_add_string_value (b, default_text (d).c_str ());
}

void
add_row_json (JsonBuilder *b, const described &d)
{
  json_builder_begin_object (b);
  json_builder_set_member_name (b, "index");
  // Only the global property has a negative index, so the index also decides the "object" member
  // below.
  if (d.index >= 0)
    json_builder_add_int_value (b, d.index);
  else
    json_builder_add_null_value (b);
  json_builder_set_member_name (b, "name");
  json_builder_add_string_value (b, d.name);
  json_builder_set_member_name (b, "object");
  json_builder_add_string_value (b, d.index >= 0 ? "channel" : "global");
  json_builder_set_member_name (b, "type");
  json_builder_add_string_value (b, type_text (d).c_str ());
  call_record_json_add_string_or_null (b, "value_type",
                                       d.pspec != nullptr ? g_type_name (host_type (d)) : nullptr);
  // Kept in a variable because the next call uses its c_str(). An empty range is passed as null,
  // so a reader can tell "no range" from a text.
  const std::string range = range_text (d);
  call_record_json_add_string_or_null (b, "range", range.empty () ? nullptr : range.c_str ());
  json_builder_set_member_name (b, "default");
  add_default_json (b, d);
  call_record_json_add_string_or_null (b, "key", d.key);
  json_builder_set_member_name (b, "destinations");
  json_builder_begin_array (b);
  for (const std::string &destination : d.destinations)
    json_builder_add_string_value (b, destination.c_str ());
  json_builder_end_array (b);
  json_builder_set_member_name (b, "library_type");
  json_builder_add_string_value (b, library_type (d));
  call_record_json_add_string_or_null (b, "converter", d.converter);
  json_builder_set_member_name (b, "support");
  // The same test for unconditional forwarding as in support_text; here it leads to null in place
  // of an object.
  if (d.support != nullptr && d.support->property != nullptr) {
    json_builder_begin_object (b);
    json_builder_set_member_name (b, "object");
    json_builder_add_string_value (b, d.support->on_channel ? "channel" : "global");
    json_builder_set_member_name (b, "property");
    json_builder_add_string_value (b, d.support->property);
    json_builder_end_object (b);
  } else {
    json_builder_add_null_value (b);
  }
  call_record_json_add_string_or_null (b, "feature_flag", feature_flag_of (d));
  add_values_json (b, d);
  json_builder_end_object (b);
}

// The owner is taken from the test, as the described part of a gate has no index to tell it by.
const gchar *
object_word (const gate &g)
{
  return g.test->on_channel ? "channel" : "global";
}

void
add_gate_json (JsonBuilder *b, const gate &g)
{
  json_builder_begin_object (b);
  json_builder_set_member_name (b, "name");
  json_builder_add_string_value (b, g.d.name);
  json_builder_set_member_name (b, "object");
  json_builder_add_string_value (b, object_word (g));
  json_builder_set_member_name (b, "type");
  json_builder_add_string_value (b, type_text (g.d).c_str ());
  json_builder_set_member_name (b, "default");
  add_default_json (b, g.d);
  json_builder_set_member_name (b, "gates");
  json_builder_begin_array (b);
  // A gate that decides no row still appears, with an empty array.
  for (const described *d : g.gated)
    json_builder_add_string_value (b, d->name);
  json_builder_end_array (b);
  json_builder_set_member_name (b, "support_test");
  json_builder_add_string_value (b, g.test->function);
  json_builder_end_object (b);
}

/* The rows, and the host properties that decide forwarding apart from
 * them: they are no row of the table. The document carries the version of
 * the format as the run's events do. */
std::string
describe_json (const std::vector<const described *> &rows, const std::vector<const gate *> &gates)
{
  g_autoptr (JsonBuilder) b = json_builder_new ();
  json_builder_begin_object (b);
  json_builder_set_member_name (b, "schema");
  json_builder_add_int_value (b, sim_output_json_schema);
  json_builder_set_member_name (b, "rows");
  json_builder_begin_array (b);
  for (const described *d : rows)
    add_row_json (b, *d);
  json_builder_end_array (b);
  json_builder_set_member_name (b, "support_properties");
  json_builder_begin_array (b);
  for (const gate *g : gates)
    add_gate_json (b, *g);
  json_builder_end_array (b);
  json_builder_end_object (b);
  // The builder hands over a reference of its own, and the text is a new allocation; both are
  // released when the function returns, after the text has been copied into the result.
  g_autoptr (JsonNode) root = json_builder_get_root (b);
  g_autofree gchar *text = json_to_string (root, TRUE);
  return std::string (text) + "\n";
}

/* ---- One property, as gst-inspect-1.0 shows one ---- */

std::string
describe_one (const described &d)
{
  std::string out = d.name;
  // The table row number is shown for channel properties only, since the global one is no row of
  // prop_maps.
  out += d.index >= 0 ? ": channel property, row " + std::to_string (d.index) + " of the table\n"
                      : ": property of the global object\n";
  // Texts start in the same column: two spaces, then the label padded to 15. A label may have at
  // most 15 characters, because the subtraction is unsigned and would wrap to a huge count. An
  // empty label gives 15 spaces, which is how continuation lines are aligned.
  auto line = [&out] (const gchar *label, const std::string &text) {
    out += "  ";
    out += label;
    out += std::string (15 - strlen (label), ' ') + text + "\n";
  };
  line ("Type:", type_text (d));
  const std::string range = range_text (d);
  if (!range.empty ())
    line ("Range:", range);
  line ("Default:", default_text (d));
  line ("Destinations:", joined (d.destinations, ", "));
  line ("Library key:", key_text (d));
  if (d.values.keys != prop_keys::none) {
    const prop_fixed_keys &keys = prop_fixed_keys_of (d.values.keys);
    line ("Written keys:", std::string (keys.first) + (keys.second[0] != '\0' ? std::string (", ") + keys.second : ""));
  }
  // Held as a std::string so that the comparisons below look at the text; on the plain pointers,
  // == would compare addresses.
  const std::string type = library_type (d);
  line ("Library type:", type + (type == "u"   ? " (unsigned 32-bit integer)"
                                 : type == "b" ? " (boolean)"
                                 : type == "s" ? " (string)"
                                               : " (double)"));
  line ("Forwarded:", d.support == nullptr || d.support->property == nullptr
                        ? "always"
                        : std::string ("when the ") + (d.support->on_channel ? "channel's" : "global object's")
                            + " " + quoted (d.support->property) + " is true at start-up"
                            + (feature_flag_of (d) != nullptr
                                 ? std::string (", and the feature flag ") + quoted (feature_flag_of (d))
                                     + " is true when the channel is wired or the property changes"
                                 : std::string ()));
  const prop_values &v = d.values;
  if (v.kind == prop_value_kind::words || v.kind == prop_value_kind::words_or) {
    const prop_word_list &list = prop_word_list_of (v.words);
    std::size_t width = 0;
    // The 2 is for the quotes added below. strlen and size() both count bytes, so the padding
    // never goes below zero: with the words a and bcd the width is 5, and "a" in quotes takes 3
    // and gets 2 spaces.
    for (guint i = 0; i < list.n_words; i++)
      width = MAX (width, strlen (list.words[i].text) + 2);
    for (guint i = 0; i < list.n_words; i++) {
      const std::string word = quoted (list.words[i].text);
      // The label goes on the first word alone, so the other words line up beneath it.
      line (i == 0 ? "Values:" : "", word + std::string (width - word.size (), ' ') + " → "
                                        + std::to_string (list.words[i].code));
    }
    line ("", "any other text → " + otherwise_text (d));
  } else {
    // The other kinds fit on one line, so the short rule of the listings serves here too.
    line ("Values:", rule_text (d));
  }
  if (d.converter != nullptr)
    line ("Converter:", d.converter);
  return out;
}

std::string
gated_text (const gate &g)
{
  std::vector<std::string> names;
  // The index is a real row number here: the global property has no support test and so can be in
  // no gate.
  for (const described *d : g.gated)
    names.push_back (std::string (d->name) + " (row " + std::to_string (d->index) + ")");
  return names.empty () ? "(no row)" : joined (names, ", ");
}

/* A host property that no map receives: what it decides. */
std::string
describe_gate (const gate &g)
{
  std::string out = g.d.name;
  out += std::string (": ") + (g.test->on_channel ? "channel" : "global")
         + " property of the host that decides forwarding; it is not forwarded itself\n";
  // The same layout as in describe_one, with the same limit of 15 characters for a label.
  auto line = [&out] (const gchar *label, const std::string &text) {
    out += "  ";
    out += label;
    out += std::string (15 - strlen (label), ' ') + text + "\n";
  };
  line ("Type:", type_text (g.d));
  line ("Default:", default_text (g.d));
  line ("Gates:", gated_text (g));
  // The test's owner sets the reach: a channel's property decides for that channel, a global one
  // for each channel.
  line ("Decides:", g.test->on_channel
                      ? "read when the channel is wired at start-up: while it is false the "
                        "channel forwards none of these rows; a later change of it changes nothing"
                      : "read when each channel is wired at start-up: while it is false no "
                        "channel forwards these rows; a later change of it changes nothing");
  line ("Support test:", g.test->function);
  return out;
}

/* ---- The whole table ---- */

const gchar kMarkdownHead[] =
  "# Property map\n"
  "\n"
  "How the host's properties reach the video library `libryn.so.1`: for each\n"
  "one the host's type, range and default, the maps it goes into, the library\n"
  "key it becomes, what becomes of the value (the texts an enumeration accepts\n"
  "with the code each one gives, the scaling of numbers, fixed values and\n"
  "keys), and the host property that decides at start-up whether a channel\n"
  "forwards it.\n"
  "\n"
  "- *stream-limit*: applied with `ryn_stream_set_limit`, at start-up and at\n"
  "  each change.\n"
  "- *settings*: applied with `ryn_channel_set_settings`.\n"
  "- *stream-profile*: applied with `ryn_channel_set_stream_profile` as the\n"
  "  profile \"default\" of the stream formats 2, 0 and 1.\n"
  "- *mode*: applied with `ryn_mode_apply`; at start-up the mode map also\n"
  "  holds \"view\" = \"auto\", and a mode map that holds \"layout\" gets the\n"
  "  library channel's id under \"channel\".\n"
  "\n"
  "A key shown as (none) is null and one shown as \"\" is empty: the converter\n"
  "writes fixed keys of its own. At start-up each channel fills one map per\n"
  "destination; a later change fills one map and applies it to each\n"
  "destination of its row, stream profiles first, then settings, then mode.\n"
  "The type column is the type of the entries written, as host-sim's trace\n"
  "prints it (u, b, s, d).\n"
  "\n"
  "Types and defaults are those of the stand-in host. The values column is\n"
  "read from the table's own data, the data the converters take their word\n"
  "lists, factors and keys from.\n"
  "\n"
  "This file is generated from the compiled table by\n"
  "`host-sim --describe --markdown` (`ninja update-docs` in a build\n"
  "directory); a test fails when it is out of date.\n";

std::string
markdown_cell (const std::string &text)
{
  std::string out;
  // A bare | would end the cell and shift the rest of the row. Going byte by byte is fine for
  // UTF-8, where no byte of a longer character equals |.
  for (char c : text)
    out += c == '|' ? std::string ("\\|") : std::string (1, c);
  return out;
}

// The parameter is a std::string, so a null pointer must not be passed in. The converter is given
// to it for channel rows only, as the global row has none.
std::string
code (const std::string &text)
{
  return "`" + text + "`";
}

std::string
describe_markdown (const table &t)
{
  std::string out = kMarkdownHead;
  // It does not count the cells. Each row has to have as many as its heading and the line of
  // dashes under it: seven, ten and five in the tables below.
  auto md_row = [&out] (const std::vector<std::string> &cells) {
    out += "|";
    for (const std::string &cell : cells)
      out += " " + markdown_cell (cell) + " |";
    out += "\n";
  };
  auto md_key = [] (const described &d) {
    // A real key is set as code, while (none) and the two quotes stay plain, so that they do not
    // read as keys.
    return d.key != nullptr && d.key[0] != '\0' ? code (d.key) : key_text (d);
  };
  auto md_type = [] (const described &d) {
    const std::string range = range_text (d);
    return type_text (d) + (range.empty () ? "" : ", " + range);
  };
  out += "\n## The global object\n\n";
  md_row ({"Host property", "Type", "Default", "Destination", "Library key", "Library type",
           "Values"});
  out += "|---|---|---|---|---|---|---|\n";
  const described &global = t.rows[0];
  md_row ({code (global.name), md_type (global), default_text (global),
           joined (global.destinations, ", "), md_key (global), library_type (global),
           rule_text (global)});

  out += "\n## The channel objects\n\n";
  md_row ({"#", "Host property", "Type", "Default", "Destinations", "Library key", "Library type",
           "Forwarded", "Converter", "Values"});
  out += "|---|---|---|---|---|---|---|---|---|---|\n";
  // Starts at 1 because row 0 is the global property, already written above.
  for (std::size_t i = 1; i < t.rows.size (); i++) {
    const described &d = t.rows[i];
    md_row ({std::to_string (d.index), code (d.name), md_type (d), default_text (d),
             joined (d.destinations, ", "), md_key (d), library_type (d),
             d.support == nullptr || d.support->property == nullptr
               ? std::string ("always")
               : std::string ("if the ") + (d.support->on_channel ? "channel's " : "global object's ")
                   + code (d.support->property)
                   + (feature_flag_of (d) != nullptr
                        ? std::string (" and the feature flag ") + code (feature_flag_of (d))
                        : std::string ()),
             code (d.converter), rule_text (d)});
  }

  out += "\n## The properties that decide forwarding\n\n"
         "The host has these, and no map receives them: the support tests read them\n"
         "when a channel is wired at start-up, and while one is false the channel\n"
         "forwards none of the rows it gates. A later change of one changes nothing.\n\n";
  md_row ({"Host property", "Object", "Type", "Default", "Gates"});
  out += "|---|---|---|---|---|\n";
  for (const gate &g : t.gates) {
    std::vector<std::string> gated;
    for (const described *d : g.gated)
      gated.push_back (code (d->name));
    md_row ({code (g.d.name), object_word (g), type_text (g.d), default_text (g.d),
             joined (gated, ", ")});
  }
  return out;
}

/* Display width of a text: its characters. */
std::size_t
width_of (const std::string &text)
{
  // Counts characters and not bytes, as the texts contain arrows and "…", each three bytes long
  // and one column wide. The text has to be valid UTF-8; a character that a terminal draws two
  // columns wide still counts as one.
  return static_cast<std::size_t> (g_utf8_strlen (text.c_str (), -1));
}

/* The first width characters of text, the last of them "…" when it is
 * cut. */
std::string
cut (const std::string &text, std::size_t width)
{
  if (width_of (text) <= width)
    return text;
  // Without this, width - 1 below would wrap around and the offset would be meaningless.
  if (width == 0)
    return "";
  // The offset is in characters, so a multibyte character is never split. Cutting "abcdef" to 4
  // gives "abc…", which is 4 characters again.
  const gchar *end = g_utf8_offset_to_pointer (text.c_str (), static_cast<glong> (width - 1));
  return std::string (text.c_str (), end) + "…";
}

// Shrinking stops here. A column that is already this narrow or narrower keeps its width.
const std::size_t kNarrowest = 6;

/* The widths of the columns of cells, the first n_fixed of them whole,
 * with the gaps of two spaces. */
std::vector<std::size_t>
column_widths (const std::vector<std::vector<std::string>> &cells)
{
  // The first row sets the number of columns, and the others are read up to it without a check, so
  // no row may be shorter than the heading.
  const std::size_t n = cells.empty () ? 0 : cells[0].size ();
  std::vector<std::size_t> width (n, 0);
  for (const auto &row : cells)
    for (std::size_t c = 0; c < n; c++)
      width[c] = MAX (width[c], width_of (row[c]));
  return width;
}

std::size_t
total_width (const std::vector<std::size_t> &width)
{
  // Three columns of 3, 5 and 4 need 12 characters and two gaps, 16 in all. The empty case is
  // taken out first because size() - 1 would wrap.
  std::size_t total = width.empty () ? 0 : 2 * (width.size () - 1);
  for (std::size_t w : width)
    total += w;
  return total;
}

/* Columns of text, two spaces apart, the first aligned right (or left).
 * With a width (not 0) the columns after the first n_fixed give way: the
 * last one first when last_first, then the widest, each down to a few
 * characters; a cell cut short ends in "…", and a line that is still too
 * wide is cut at the width. */
std::string
columns (const std::vector<std::vector<std::string>> &cells, std::size_t n_fixed, std::size_t limit,
         gboolean first_right, gboolean last_first)
{
  const std::size_t n = cells.empty () ? 0 : cells[0].size ();
  std::vector<std::size_t> width = column_widths (cells);
  if (limit != 0) {
    std::size_t total = total_width (width);
    // Takes from the last column alone until the line fits or that column is down to kNarrowest;
    // only then do the others lose anything.
    while (last_first && total > limit && width[n - 1] > kNarrowest) {
      width[n - 1]--;
      total--;
    }
    // One character at a time from whichever column is widest at that moment, which evens them
    // out. Widths of 20 and 12 that are 10 too many go to 12 and 12 after 8 steps, then to 11 and
    // 11.
    while (total > limit) {
      // The value n means that no column has been found yet; it is no valid index.
      std::size_t widest = n;
      for (std::size_t c = n_fixed; c < n; c++)
        if (width[c] > kNarrowest && (widest == n || width[c] > width[widest]))
          widest = c;
      // Nothing is left to shrink, so the loop has to end here although the line is still too
      // wide. The cut of the whole line further down then enforces the limit.
      if (widest == n)
        break;
      width[widest]--;
      total--;
    }
  }
  std::string out;
  for (const auto &row : cells) {
    std::string line;
    for (std::size_t c = 0; c < n; c++) {
      const std::string cell = limit != 0 ? cut (row[c], width[c]) : row[c];
      // Never negative: a column is as wide as its longest cell, and when it has been narrowed the
      // cell was cut to the same width just before.
      const std::string pad (width[c] - width_of (cell), ' ');
      if (c == 0)
        line += first_right ? pad + cell : cell + pad;
      else if (c + 1 < n)
        line += "  " + cell + pad;
      else
        line += "  " + cell;
    }
    // The last column is not padded, but an empty last cell still leaves the gap and the padding
    // before it at the end of the line.
    while (!line.empty () && line.back () == ' ')
      line.pop_back ();
    out += (limit != 0 ? cut (line, limit) : line) + "\n";
  }
  return out;
}

/* Words filled into lines of at most width characters (0: one line). */
std::string
wrapped (const std::string &text, std::size_t limit)
{
  if (limit == 0)
    return text + "\n";
  std::string out, line;
  g_auto (GStrv) words = g_strsplit (text.c_str (), " ", -1);
  for (gchar **word = words; *word != nullptr; word++) {
    // The 1 is the space before the word. With a limit of 10, "aaaa bbbbb" just fits, and a
    // following "cc" would make 13 and starts a new line. An empty line takes any word, so a word
    // longer than the limit stands alone and is cut.
    if (!line.empty () && width_of (line) + 1 + width_of (*word) > limit) {
      out += cut (line, limit) + "\n";
      line.clear ();
    }
    line += (line.empty () ? "" : " ") + std::string (*word);
  }
  // The loop writes a line only when the next word does not fit, so the last one is still pending
  // here.
  return out + cut (line, limit) + "\n";
}

/* The type in a narrow listing: its GType's name. */
std::string
short_type_text (const described &d)
{
  // Names such as gboolean or guint take less room than the long wording. A property that the host
  // lacks has no GType, so it keeps the long text that says so.
  return d.pspec != nullptr ? g_type_name (host_type (d)) : type_text (d);
}

/* The listing. Narrow (a width given): the number, name, type, default,
 * key and values of each row, fitted to the width; wide (width 0): every
 * column in full, the destinations and what decides forwarding too. */
std::string
describe_text (const table &t, std::size_t width)
{
  // Zero is the value for "no limit" throughout: columns and wrapped neither shrink nor break
  // anything when given it.
  const gboolean wide = width == 0;
  std::vector<std::vector<std::string>> cells;
  if (wide)
    cells.push_back ({"#", "Host property", "Type", "Default", "Library key", "Destinations",
                      "Forwarded", "Values"});
  else
    cells.push_back ({"#", "Host property", "Type", "Default", "Library key"});
  for (const described &d : t.rows) {
    const std::string index = d.index >= 0 ? std::to_string (d.index) : "-";
    if (wide)
      cells.push_back ({index, d.name, type_text (d), default_text (d), key_text (d),
                        joined (d.destinations, ", "), support_text (d), rule_text (d)});
    else
      cells.push_back ({index, d.name, short_type_text (d), default_text (d), key_text (d)});
  }
  /* Narrow, the values come last, in what room is left: when there is
   * enough for a few words. */
  const std::size_t kValuesNarrowest = 16;
  // The 2 is the gap before the new column. If the other columns take 60, a width of 78 is the
  // least that shows the values; at 80 they get 18 characters.
  const gboolean values = !wide && total_width (column_widths (cells)) + 2 + kValuesNarrowest <= width;
  if (values) {
    cells[0].emplace_back ("Values");
    for (std::size_t i = 0; i < t.rows.size (); i++)
      cells[i + 1].push_back (rule_text (t.rows[i]));
  }
  // The first two columns, number and name, are not narrowed, since a shortened name could not be
  // passed to --describe. When the values are shown, they give way first.
  std::string out = columns (cells, 2, width, TRUE, values);

  out += "\n";
  out += wrapped ("The host properties that decide whether a channel forwards a row, read "
                  "when it is wired at start-up (no map receives them):",
                  width);
  std::vector<std::vector<std::string>> gates
    = {{"Host property", "Object", "Type", "Default", "Gates"}};
  for (const gate &g : t.gates) {
    std::vector<std::string> gated;
    for (const described *d : g.gated)
      gated.emplace_back (d->name);
    // Built in the order of the heading above; the object word comes from the support test.
    gates.push_back ({g.d.name, object_word (g), short_type_text (g.d), default_text (g.d),
                      joined (gated, ", ")});
  }
  out += columns (gates, 2, width, FALSE, FALSE);
  out += "\n";
  out += wrapped (wide ? "'host-sim --describe NAME' describes one property in full; NAME may "
                         "be a library key or a word of one."
                       : "'host-sim --describe --wide' shows every column in full, "
                         "'host-sim --describe NAME' one property; NAME may be a library key "
                         "or a word of one.",
                  width);
  return out;
}

/* The names nearest to name, closest first; at most three: the names of
 * properties, or when none is near, the library keys. */
std::string
nearest_names (const gchar *name, const table &t)
{
  std::vector<std::string> names;
  for (const described &d : t.rows)
    names.emplace_back (d.name);
  for (const gate &g : t.gates)
    names.emplace_back (g.d.name);
  std::vector<std::string> found;
  // Each list is taken by value, so removing names from it below leaves the shared list of
  // sim_describe_keys untouched.
  for (std::vector<std::string> candidates : {names, sim_describe_keys ()}) {
    for (int i = 0; i < 3; i++) {
      const std::string near = sim_nearest (name, candidates);
      if (near.empty ())
        break;
      found.push_back ("'" + near + "'");
      // Removing the match makes the next call find the second nearest. This relies on sim_nearest
      // returning one of the candidates unchanged, because erasing the end position is undefined.
      candidates.erase (std::find (candidates.begin (), candidates.end (), near));
    }
    // The library keys are tried only when no property name came near, so one answer never mixes
    // the two.
    if (!found.empty ())
      break;
  }
  return found.empty () ? "" : " (did you mean " + joined (found, " or ") + "?)";
}

}  // namespace

namespace {

/* The keys that a row writes: its own, or the fixed ones its converter
 * writes in its place. */
std::vector<std::string>
keys_of (const described &d)
{
  std::vector<std::string> keys;
  if (d.key != nullptr && d.key[0] != '\0')
    keys.emplace_back (d.key);
  // Added after the row's own key if it has one, so the result holds from zero to three keys.
  if (d.values.keys != prop_keys::none) {
    const prop_fixed_keys &fixed = prop_fixed_keys_of (d.values.keys);
    keys.emplace_back (fixed.first);
    if (fixed.second[0] != '\0')
      keys.emplace_back (fixed.second);
  }
  return keys;
}

/* Whether word is one of the words of key, the parts between '.', '_',
 * '[' and ']' ("framerate" of "framerate", "strength" of
 * "quenza.strength"); letter case aside. */
gboolean
is_word_of (const std::string &word, const std::string &key)
{
  // Two separators in a row, as in "a[0].b", leave an empty part between them. The loop skips
  // those, so an empty word matches no key.
  g_auto (GStrv) parts = g_strsplit_set (key.c_str (), "._[]", -1);
  for (gchar **part = parts; *part != nullptr; part++)
    if (**part != '\0' && g_ascii_strcasecmp (*part, word.c_str ()) == 0)
      return TRUE;
  return FALSE;
}

/* The rows that write the key name, or else those with a key that has
 * name as one of its words. */
std::vector<const described *>
rows_of_key (const table &t, const std::string &name)
{
  // Both lists are filled in one pass and in table order. The pointers lead into the table passed
  // in and are good only as long as it lives.
  std::vector<const described *> exact, words;
  for (const described &d : t.rows) {
    const std::vector<std::string> keys = keys_of (d);
    // An exact key has to match in letter case too; only the search by word ignores case. A row
    // that matches exactly is not also put into the word list.
    if (std::find (keys.begin (), keys.end (), name) != keys.end ())
      exact.push_back (&d);
    else if (std::any_of (keys.begin (), keys.end (),
                          [&name] (const std::string &key) { return is_word_of (name, key); }))
      words.push_back (&d);
  }
  // The lists are never mixed, and sim_describe depends on that when it chooses the heading for
  // its answer.
  return exact.empty () ? words : exact;
}

}  // namespace

// Without a name it describes the whole table, otherwise whatever the name matches. It returns
// FALSE with the error set when nothing does, and out is then empty.
gboolean
sim_describe (sim_describe_format format, const gchar *name, std::size_t width, std::string *out,
              GError **error)
{
  // Made anew for each call and released on return. The row and gate pointers collected below all
  // lead into it, so none may leave this function.
  const table t;
  out->clear ();
  if (name == nullptr) {
    std::vector<const described *> rows;
    for (const described &d : t.rows)
      rows.push_back (&d);
    std::vector<const gate *> gates;
    for (const gate &g : t.gates)
      gates.push_back (&g);
    if (format == sim_describe_format::json)
      *out = describe_json (rows, gates);
    else if (format == sim_describe_format::markdown)
      *out = describe_markdown (t);
    else
      *out = describe_text (t, width);
    return TRUE;
  }

  /* A property of the table, one that decides forwarding, or else the
   * rows of a library key or of a word of one. */
  std::vector<const described *> rows;
  std::vector<const gate *> gates;
  // The search does not stop at the first match, so a property with several rows is described once
  // for each.
  for (const described &d : t.rows)
    if (g_strcmp0 (d.name, name) == 0)
      rows.push_back (&d);
  for (const gate &g : t.gates)
    if (g_strcmp0 (g.d.name, name) == 0)
      gates.push_back (&g);
  // Keys are looked up only when no property has that name, so a name that is both is taken as the
  // property.
  const gboolean by_key = rows.empty () && gates.empty ();
  if (by_key)
    rows = rows_of_key (t, name);
  // The gates are empty in any case after a key search, so this is true only when neither
  // properties nor keys matched.
  if (rows.empty () && gates.empty ()) {
    g_set_error (error, SIM_ERROR, SIM_ERROR_INPUT,
                 "--describe: '%s' is no property of the host's objects, and no library key or "
                 "word of one%s; 'host-sim --describe' lists them",
                 name, nearest_names (name, t).c_str ());
    return FALSE;
  }
  // JSON leaves early because its document has no place for the heading line built below.
  if (format == sim_describe_format::json) {
    *out = describe_json (rows, gates);
    return TRUE;
  }
  std::vector<std::string> parts;
  for (const gate *g : gates)
    parts.push_back (describe_gate (*g));
  for (const described *d : rows)
    parts.push_back (describe_one (*d));
  std::string head;
  if (by_key) {
    // rows_of_key gives either exact matches only or word matches only, so this tells which of the
    // two came back.
    const gboolean exact = std::all_of (rows.begin (), rows.end (), [name] (const described *d) {
      const std::vector<std::string> keys = keys_of (*d);
      return std::find (keys.begin (), keys.end (), name) != keys.end ();
    });
    head = std::string (exact ? "Library key '" : "Library keys with the word '") + name + "': "
           + std::to_string (rows.size ()) + (rows.size () == 1 ? " row" : " rows") + "\n\n";
  }
  if (format == sim_describe_format::markdown) {
    // Each part already ends in a line break, which puts the closing fence on a line of its own.
    // The heading stays outside the fences.
    for (std::string &part : parts)
      part = "```\n" + part + "```\n";
  }
  *out = head + joined (parts, "\n");
  return TRUE;
}

// Three sources in order: the COLUMNS variable, the terminal behind fd, then 80. The result is
// never 0, which describe_text would take as a request for the wide listing.
std::size_t
sim_describe_width (int fd)
{
  const gchar *columns = g_getenv ("COLUMNS");
  if (columns != nullptr) {
    guint64 value = 0;
    // Accepts a plain decimal number from 1 up. For an empty value, "0" or "80x" it fails, and the
    // terminal is asked as if the variable were not set.
    if (g_ascii_string_to_unsigned (columns, 10, 1, G_MAXINT, &value, nullptr))
      return static_cast<std::size_t> (value);
  }
  struct winsize size = {};
  // A negative fd skips the terminal. A terminal may report a size of zero columns when it does
  // not know its own, and then the fixed width below applies.
  if (fd >= 0 && isatty (fd) && ioctl (fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return 80;
}

const std::vector<std::string> &
sim_describe_keys (void)
{
  // Built on the first call and kept to the end of the process, so the returned reference stays
  // valid. It reads the compiled table alone and needs no host objects.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    // Leaves out null and empty keys and those already present, so each key appears once, at the
    // place of its first use.
    auto add = [&out] (const gchar *key) {
      if (key != nullptr && key[0] != '\0'
          && std::find (out.begin (), out.end (), key) == out.end ())
        out.emplace_back (key);
    };
    for (gint32 i = 0; i < n_prop_maps; i++) {
      add (prop_maps[i].key);
      // Looked up for rows without fixed keys as well; whatever is null or empty in the entry is
      // dropped by add.
      const prop_fixed_keys &keys = prop_fixed_keys_of (prop_maps[i].values.keys);
      add (keys.first);
      add (keys.second);
    }
    // The plug-in core writes these three itself and no row of prop_maps supplies them here;
    // without them, valid keys would be reported as unknown.
    add (property_maps_mode_view_key);
    add (property_maps_mode_channel_key);
    add (property_maps_max_viewers_key);
    return out;
  }();
  return keys;
}

std::string
sim_describe_unknown_key (const std::string &key)
{
  const std::vector<std::string> &keys = sim_describe_keys ();
  // The comparison is exact, letter case included. An empty result means that the key is known.
  if (std::find (keys.begin (), keys.end (), key) != keys.end ())
    return "";
  const std::string near = sim_nearest (key, keys);
  return "'" + key + "' is no key that the plug-in writes into a map"
         + (near.empty () ? std::string (" ('host-sim --describe' shows them)")
                          : " (did you mean '" + near + "'?)");
}

namespace {

/* One key that the plug-in writes into the maps of one destination, with
 * the type of its entries there. */
struct key_use {
  std::string key;
  std::string destination;
  // The first letter of library_type: u, b, s or d.
  char type;
};

const std::vector<key_use> &
key_uses ()
{
  // Made once. The entries own copies of their strings, so they outlive the table, which releases
  // its host objects when the lambda returns.
  static const std::vector<key_use> uses = [] {
    std::vector<key_use> out;
    const table t;
    for (const described &d : t.rows) {
      const char type = library_type (d)[0];
      std::vector<std::string> keys;
      // Fixed keys take the place of the row's own key here, even if it has one, as the converter
      // writes those instead.
      if (d.values.keys != prop_keys::none) {
        keys.emplace_back (prop_fixed_keys_of (d.values.keys).first);
        keys.emplace_back (prop_fixed_keys_of (d.values.keys).second);
      } else if (d.key != nullptr) {
        keys.emplace_back (d.key);
      }
      // One entry for each pair of key and destination: two keys and two destinations give four.
      // An empty second key is left out here.
      for (const std::string &key : keys)
        for (const std::string &destination : d.destinations)
          if (!key.empty ())
            out.push_back ({key, destination, type});
    }
    /* The mode map's own entries: "view" at start-up, and the library
     * channel's id beside a layout. */
    out.push_back ({property_maps_mode_view_key, "mode", 's'});
    out.push_back ({property_maps_mode_channel_key, "mode", 'u'});
    return out;
  }();
  return uses;
}

// The names must be spelled as in the destinations that table fills in, because they are compared
// as texts. Null means that the call applies no map, and the caller then has no objection.
const gchar *
destination_of (CallOp op)
{
  switch (op) {
  case CALL_OP_CHANNEL_SET_SETTINGS:
    return "settings";
  case CALL_OP_CHANNEL_SET_STREAM_PROFILE:
    return "stream-profile";
  case CALL_OP_MODE_APPLY:
    return "mode";
  case CALL_OP_STREAM_SET_LIMIT:
    return "stream-limit";
  default:
    return nullptr;
  }
}

}  // namespace

std::string
sim_describe_unmatchable_entry (CallOp op, const std::string &key, char type)
{
  const gchar *destination = destination_of (op);
  if (destination == nullptr)
    return "";
  std::vector<std::string> elsewhere;
  // One letter for each use of the key in this destination, so a key that two rows write as a
  // number gives "uu". Several different letters mean that any of these types can occur.
  std::string types;
  for (const key_use &use : key_uses ()) {
    if (use.key != key)
      continue;
    if (use.destination == destination)
      types += use.type;
    else if (std::find (elsewhere.begin (), elsewhere.end (), use.destination) == elsewhere.end ())
      elsewhere.push_back (use.destination);
  }
  // No use in this destination at all. The message names the destinations that do get the key, or
  // "no map" if there is none.
  if (types.empty ())
    return "'" + key + "' is no key of a " + destination + " map (the plug-in writes it into "
           + (elsewhere.empty () ? std::string ("no map") : joined (elsewhere, ", ") + " maps")
           + " only)";
  // A type of '\0' means that none was asked for, and the key alone decides. The message names the
  // first type found, even if there are several.
  if (type != '\0' && types.find (type) == std::string::npos)
    return "'" + key + "' is written into a " + destination + " map as " + types.substr (0, 1)
           + ":, never as " + std::string (1, type) + ":";
  return "";
}

std::string
sim_describe_unmatchable_text (const std::string &key, const std::string &text)
{
  /* Only a key that every row writing it fills from a fixed list of texts
   * (a boolean's two texts) is held to that list. */
  std::vector<std::string> texts;
  const table t;
  for (const described &d : t.rows) {
    // Looks at the row's own key and not at fixed keys, and passes over rows that write something
    // other than a text under it.
    if (d.key == nullptr || key != d.key || library_type (d)[0] != 's')
      continue;
    // A single row that can write free text is enough to make any text possible, so the answer is
    // given at once and the texts collected so far no longer matter.
    if (d.values.kind != prop_value_kind::boolean_text)
      return "";
    const prop_word_list &list = prop_word_list_of (d.values.words);
    for (guint i = 0; i < list.n_words; i++)
      texts.emplace_back (list.words[i].text);
  }
  // An empty list means that no row writes this key as a text; that is not for this function to
  // judge, so it has no objection.
  if (texts.empty () || std::find (texts.begin (), texts.end (), text) != texts.end ())
    return "";
  std::string listed;
  // Two texts are joined as "a" or "b", three as "a", "b" or "c". The first position is tested
  // before the last, so a single text gets no "or" in front.
  for (std::size_t i = 0; i < texts.size (); i++)
    listed += (i == 0 ? "" : i + 1 == texts.size () ? " or " : ", ") + quoted (texts[i].c_str ());
  return "'" + key + "' is only ever written as " + listed + ", never as " + quoted (text.c_str ());
}
