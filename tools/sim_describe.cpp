/* Walks the production prop_maps table; only the names of its functions
 * come from here, because a function pointer does not know its own name.
 * What a row does with a value is shown from the plug-in itself: the texts
 * an enumeration accepts and their codes from the converter's own word
 * list, and the scaling of numbers, booleans and layouts by running the
 * row's converter on a channel object of the stand-in host. */

#include "sim_describe.h"

#include <json-glib/json-glib.h>

#include <memory>
#include <vector>

#include "host.h"
#include "property_maps.h"
#include "ryn-control.h"
#include "sim_scenario.h"

namespace {

// The tests run in the same order as those that fill the "destinations" array in describe_json, so
// both forms list alike. A row for settings and mode gives "settings, mode"; a row with no
// destination still fills its column.
std::string
destinations (const prop_map *row)
{
  std::string out;
  auto add = [&out] (const gchar *name) {
    if (!out.empty ())
      out += ", ";
    out += name;
  };
  if (row->in_settings)
    add ("settings");
  if (row->in_stream_profile)
    add ("stream-profile");
  if (row->in_mode)
    add ("mode");
  return out.empty () ? "(none)" : out;
}

/* ---- What a row does with a value, found by running its converter ---- */

/* One entry a probed converter wrote, copied out of the map. */
struct probe_entry {
  // The type tells which member holds the value. A boolean has no member here: rule_of_boolean
  // gets it from the formatted text in probe_result::values, by way of entries_text.
  RynValueType type = RYN_VALUE_UINT32;
  guint32 u = 0;
  gdouble d = 0;
  std::string s;
};

// The three vectors run in parallel, one element for each entry. With ok FALSE they are empty
// because the converter never ran; with ok TRUE and empty vectors it ran and wrote nothing.
// rule_of_words depends on that difference.
struct probe_result {
  gboolean ok = FALSE;                  /* the host took the value */
  std::vector<std::string> keys;        /* the entries written, in order */
  std::vector<std::string> values;      /* "u:4", "b:true", "s:\"auto\"" */
  std::vector<probe_entry> raw;
  guint n_warnings = 0;
};

/* Warnings that the converters log while they are probed. */
guint probe_warnings = 0;

// Installed as the log writer by sim_describe. Lower levels are dropped without being counted, and
// the return value tells GLib that the message has been dealt with.
GLogWriterOutput
count_warnings (GLogLevelFlags level, const GLogField *, gsize, gpointer) noexcept
{
  if ((level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) != 0)
    probe_warnings++;
  return G_LOG_WRITER_HANDLED;
}

// One conference with a single channel serves the probes of all rows. A value set by one probe
// stays on the channel afterwards, so each probe sets its property before it runs the converter.
struct probe_host {
  HostVideoConf *conf = nullptr;
  // Treated as borrowed from conf: the destructor does not release it, and it must not be used
  // once conf is gone.
  GObject *channel = nullptr;
  RynMap *map = nullptr;  /* the last probe's map */

  probe_host ()
  {
    conf = host_video_conf_new (1);
    channel = G_OBJECT (host_video_conf_get_channel (conf, 0));
  }
  ~probe_host ()
  {
    // g_clear_object accepts a null pointer, so a host that never got as far as a probe is
    // released the same way.
    g_clear_object (&map);
    g_clear_object (&conf);
  }
};

// Sets the row's property from text, runs the row's converter into a fresh map and copies out what
// it wrote. The support test is not asked, so a row is described whether or not a channel would
// forward it.
probe_result
probe (probe_host *host, const prop_map *row, const gchar *text)
{
  probe_result result;
  // A text that the host refuses ends the probe with ok still FALSE. The map of the probe before
  // stays in place until the next successful one replaces it.
  if (!host_object_set_from_string (host->channel, row->name, text, NULL))
    return result;
  g_clear_object (&host->map);
  host->map = ryn_map_new ();
  // Reset only after the property has been set, so that the count covers the converter alone and
  // not what setting the value may have logged.
  probe_warnings = 0;
  row->set (host->map, host->channel, row->name, row->key);
  result.ok = TRUE;
  result.n_warnings = probe_warnings;
  for (guint i = 0; i < ryn_control_map_size (host->map); i++) {
    const RynEntry *entry = ryn_control_map_entry (host->map, i);
    g_autofree gchar *formatted = ryn_control_format_entry (entry);
    std::string key = entry->key != NULL ? entry->key : "";
    result.keys.push_back (key);
    // Cuts the key and the one separator after it: for the key "size", "size=u:4" loses five
    // characters and leaves "u:4". Cutting by length also works for a key that itself contains the
    // separator.
    result.values.push_back (std::string (formatted).substr (key.size () + 1));
    // A copy, because the entry belongs to the map and the next probe releases that map, while
    // rule_of_number compares three results side by side.
    probe_entry copy;
    copy.type = entry->type;
    copy.u = entry->u;
    copy.d = entry->d;
    copy.s = entry->s != NULL ? entry->s : "";
    result.raw.push_back (copy);
  }
  return result;
}

// Looks the type up in the class without reading a value. For a name the channel does not have,
// the invalid type matches no branch of rule_of_row and the rule stays empty.
GType
property_type (const probe_host &host, const prop_map *row)
{
  GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (host.channel), row->name);
  return pspec != NULL ? pspec->value_type : G_TYPE_INVALID;
}

// The text must not be null; rule_of_words therefore puts "" in place of a null warning before it
// calls this.
std::string
quoted (const gchar *text)
{
  return std::string ("\"") + text + "\"";
}

/* "u:4" as the number 4, "s:\"1,2\"" as "1,2"; for the rule texts. */
std::string
bare_value (const std::string &value)
{
  // Drops the two-character type tag. The quotes of a string belong to the value and stay, which
  // keeps the string "1" apart from the number 1 in the rule texts.
  return value.size () > 2 ? value.substr (2) : value;
}

/* How a row treats a value, for the three formats. */
struct value_rule {
  std::string text;                      /* one line for a person */
  // Empty for a row whose converter has no word list; describe_json then leaves out both "words"
  // and "otherwise".
  std::vector<std::pair<std::string, guint32>> words;
  gboolean has_otherwise_code = FALSE;   /* a text outside the list writes this code */
  guint32 otherwise_code = 0;
  std::string otherwise_warning;         /* or nothing, with this warning */
  // Set only when the probes of 0, 1 and 2 fit one line; factor and offset mean nothing otherwise
  // and are not put into the JSON.
  gboolean linear = FALSE;               /* numbers: factor × value + offset */
  guint32 factor = 0, offset = 0;
  std::string written_key;               /* where the converter writes another key */
  std::vector<std::pair<std::string, std::string>> examples;  /* host text, library entries */
};

// Joins the entries of one probe for a person to read. An entry under the row's own key shows its
// value alone, as "30"; one under another key, or in a row whose key is null or empty, shows the
// key too, as "a=30". A refused value and a converter that wrote nothing both give "nothing".
std::string
entries_text (const probe_result &r, const prop_map *row)
{
  std::string out;
  for (std::size_t i = 0; i < r.keys.size (); i++) {
    if (!out.empty ())
      out += ", ";
    if (row->key == NULL || r.keys[i] != row->key)
      out += r.keys[i] + "=";
    out += bare_value (r.values[i]);
  }
  return out.empty () ? "nothing" : out;
}

void
rule_of_words (probe_host *host, const prop_map *row, value_rule *rule)
{
  const gchar *word = NULL;
  guint32 code = 0;
  // The list has no length to ask for: the index rises until the lookup reports that there is no
  // such word.
  for (gsize i = 0; property_maps_list_word (row->set, i, &word, &code); i++) {
    rule->words.emplace_back (word, code);
    if (!rule->text.empty ())
      rule->text += ", ";
    rule->text += quoted (word) + " " + std::to_string (code);
  }
  /* A text that is on no list: what the converter then does. */
  const gchar *other = "(another text)";
  probe_result r = probe (host, row, other);
  const gchar *warning = property_maps_list_warning (row->set);
  // A single number for an unknown text is the fallback code. It is also shown in hexadecimal,
  // where a value such as 4294967295 is easier to recognise as 0xFFFFFFFF.
  if (r.ok && r.raw.size () == 1 && r.raw[0].type == RYN_VALUE_UINT32) {
    rule->has_otherwise_code = TRUE;
    rule->otherwise_code = r.raw[0].u;
    g_autofree gchar *hex = g_strdup_printf ("0x%08" G_GINT32_MODIFIER "X", r.raw[0].u);
    rule->text += "; any other text: " + std::to_string (r.raw[0].u) + " (" + hex + ")";
  } else if (r.ok && r.raw.empty ()) {
    rule->otherwise_warning = warning != NULL ? warning : "";
    rule->text += "; any other text: nothing, and the warning " + quoted (warning != NULL ? warning : "");
  }
}

// Finds the formula from three samples: 0 gives the offset, 1 gives the factor, and 2 checks that
// the same line still holds. Results of 5, 15 and 25 give factor 10 and offset 5, shown as "value
// × 10 + 5".
void
rule_of_number (probe_host *host, const prop_map *row, value_rule *rule)
{
  probe_result r0 = probe (host, row, "0");
  probe_result r1 = probe (host, row, "1");
  probe_result r2 = probe (host, row, "2");
  // Also guards the index 0 used below: raw and keys have an element to look at only when this
  // holds.
  auto single = [] (const probe_result &r) {
    return r.ok && r.raw.size () == 1 && r.raw[0].type == RYN_VALUE_UINT32;
  };
  // Several entries, another type, a refused value or a key that changes with the number cannot be
  // put as one formula, so the samples themselves become the rule and linear stays FALSE.
  if (!single (r0) || !single (r1) || !single (r2) || r0.keys[0] != r1.keys[0]) {
    rule->text = "0 → " + entries_text (r0, row) + ", 1 → " + entries_text (r1, row);
    return;
  }
  /* 32-bit arithmetic: the differences wrap as the converter's do. */
  const guint32 offset = r0.raw[0].u;
  // A converter that subtracts 1 turns 0, 1 and 2 into 4294967295, 0 and 1. The offset is then
  // 4294967295, the factor 0 - 4294967295 wraps to 1, and the check 2 × 1 + 4294967295 wraps to 1
  // as well, so the row still counts as linear.
  const guint32 factor = r1.raw[0].u - offset;
  if (r2.raw[0].u != 2u * factor + offset) {
    rule->text = "0 → " + entries_text (r0, row) + ", 1 → " + entries_text (r1, row) + ", 2 → "
                 + entries_text (r2, row);
    return;
  }
  rule->linear = TRUE;
  rule->factor = factor;
  rule->offset = offset;
  // Filled in only when the entry does not go under the row's own key, so that the reader learns
  // which key to look for in the library.
  if (row->key == NULL || r0.keys[0] != row->key)
    rule->written_key = r0.keys[0];
  // The constant case has to come first: with factor 0 the general text below would read "value ×
  // 0".
  if (factor == 0)
    rule->text = "always " + std::to_string (offset) + ", whatever the property holds";
  else if (factor == 1 && offset == 0)
    rule->text = "the number as it is";
  else {
    rule->text = "value";
    if (factor != 1)
      rule->text += " × " + std::to_string (factor);
    if (offset != 0)
      rule->text += " + " + std::to_string (offset);
    rule->text += ", in 32-bit arithmetic that wraps";
  }
  if (!rule->written_key.empty ())
    rule->text += ", under " + quoted (rule->written_key.c_str ());
}

// Compares the joined text, not only the value. "As it is" therefore needs a single boolean entry
// under the row's own key; the number 1, or "true" under another key, is spelled out instead.
void
rule_of_boolean (probe_host *host, const prop_map *row, value_rule *rule)
{
  probe_result off = probe (host, row, "false");
  probe_result on = probe (host, row, "true");
  rule->examples = {{"false", entries_text (off, row)}, {"true", entries_text (on, row)}};
  if (entries_text (off, row) == "false" && entries_text (on, row) == "true")
    rule->text = "the boolean as it is";
  else
    rule->text = "false → " + entries_text (off, row) + ", true → " + entries_text (on, row);
}

void
rule_of_text (probe_host *host, const prop_map *row, value_rule *rule)
{
  const gchar *example = "0,1:2";
  probe_result r = probe (host, row, example);
  // An unchanged text needs no example, so this return leaves the examples empty and the JSON has
  // no such member for the row.
  if (r.ok && r.raw.size () == 1 && r.raw[0].type == RYN_VALUE_STRING
      && r.raw[0].s == example) {
    rule->text = "the text as it is";
    return;
  }
  /* A text of numbers: by how much the converter raises each. */
  probe_result zero = probe (host, row, "0");
  rule->examples = {{example, entries_text (r, row)}};
  // What the converter makes of "0" is the amount it adds to each number: if "0" comes back as
  // "1", the rule says "+ 1" and shows the longer sample as proof.
  if (zero.ok && zero.raw.size () == 1 && zero.raw[0].type == RYN_VALUE_STRING)
    rule->text = std::string ("each number between ',' and ':' + ") + zero.raw[0].s + ": "
                 + quoted (example) + " → " + entries_text (r, row);
  else
    rule->text = quoted (example) + " → " + entries_text (r, row);
}

void
rule_of_array (probe_host *host, const prop_map *row, value_rule *rule)
{
  /* Distinct elements show which element goes where. */
  const guint32 elements[] = {1920, 1080, 7};
  // This text and the elements array must hold the same numbers in the same order, since the
  // search below finds an element's index by its value.
  probe_result r = probe (host, row, "1920,1080,7");
  std::string text;
  for (std::size_t i = 0; i < r.raw.size (); i++) {
    for (guint e = 0; e < G_N_ELEMENTS (elements); e++) {
      if (r.raw[i].type == RYN_VALUE_UINT32 && r.raw[i].u == elements[e]) {
        if (!text.empty ())
          text += ", ";
        text += "element " + std::to_string (e) + " → " + quoted (r.keys[i].c_str ());
      }
    }
  }
  rule->examples = {{"1920,1080,7", entries_text (r, row)}};
  gboolean third_read = FALSE;
  // Looks for the 7 in what was written. If it turns up under some key, the note about further
  // elements would be false and is left out.
  for (const probe_entry &entry : r.raw)
    third_read = third_read || (entry.type == RYN_VALUE_UINT32 && entry.u == elements[2]);
  rule->text = text.empty () ? "1920,1080,7 → " + entries_text (r, row)
               : third_read  ? text
                             : text + "; further elements are not read";
}

// The word list is asked first, whatever the type, so that a string property with a list is not
// described as free text by rule_of_text. Without a list the property's type picks the probe; a
// type without a branch gives an empty rule.
value_rule
rule_of_row (probe_host *host, const prop_map *row)
{
  value_rule rule;
  const gchar *word = NULL;
  guint32 code = 0;
  GType type = property_type (*host, row);
  if (property_maps_list_word (row->set, 0, &word, &code))
    rule_of_words (host, row, &rule);
  else if (type == G_TYPE_BOOLEAN)
    rule_of_boolean (host, row, &rule);
  else if (type == G_TYPE_INT || type == G_TYPE_UINT)
    rule_of_number (host, row, &rule);
  else if (type == G_TYPE_DOUBLE) {
    probe_result r = probe (host, row, "25.5");
    rule.examples = {{"25.5", entries_text (r, row)}};
    // The exact comparison of doubles works here because 25.5 has an exact binary form; a sample
    // such as 0.1 could fail after a harmless conversion.
    rule.text = r.ok && r.raw.size () == 1 && r.raw[0].type == RYN_VALUE_DOUBLE
                    && r.raw[0].d == 25.5
                  ? "the number as it is, as a double"
                  : "25.5 → " + entries_text (r, row);
  } else if (type == G_TYPE_STRING)
    rule_of_text (host, row, &rule);
  else if (type == G_TYPE_ARRAY)
    rule_of_array (host, row, &rule);
  return rule;
}

// The columns as they are shown, with null and empty keys already replaced by visible text. The
// member order is the column order, and the heading row in sim_describe is initialised by
// position.
struct described_row {
  std::string number, name, key, destinations, converter, support_test, values;
};

// Part of the generated document, so a change here puts the stored copy out of date. The blank
// line at its end is needed for Markdown to see the table that follows.
const gchar kMarkdownHead[] =
  "# Property map\n"
  "\n"
  "How each forwarded channel property of the host reaches the video library\n"
  "`libryn.so.1`: the map key it becomes, the maps it goes into, the converter\n"
  "that reads the property and writes the entries, and the support test that\n"
  "decides at start-up whether a channel forwards it, and what becomes of the\n"
  "value: the texts an enumeration accepts with the code each one gives, and\n"
  "how numbers, booleans and layouts are turned into the library's.\n"
  "\n"
  "- *settings*: applied with `ryn_channel_set_settings`.\n"
  "- *stream-profile*: applied with `ryn_channel_set_stream_profile` as the\n"
  "  profile \"default\" of the stream formats 2, 0 and 1.\n"
  "- *mode*: applied with `ryn_mode_apply`.\n"
  "\n"
  "A key shown as (none) is null and one shown as \"\" is empty: the converter\n"
  "writes fixed keys of its own. At start-up each channel fills one map per\n"
  "destination; a later change fills one map and applies it to each\n"
  "destination of its row, stream profiles first, then settings, then mode.\n"
  "\n"
  "The values column comes from the plug-in's own code: the words and codes\n"
  "from the very lists its converters compare texts with, the rest from\n"
  "running each row's converter on a channel of the stand-in host (\"0,1:2\"\n"
  "→ \"1,2:3\" is what the layout converter made of that text).\n"
  "\n"
  "This file is generated from the compiled table by\n"
  "`host-sim --describe --markdown` (`ninja update-docs` in a build\n"
  "directory); a test fails when it is out of date.\n"
  "\n";


// The three vectors are parallel: index i is the same row in each. Key and destinations come from
// the table row itself, since described holds them only as display text.
std::string
describe_json (const std::vector<const prop_map *> &rows, const std::vector<value_rule> &rules,
               const std::vector<described_row> &described)
{
  g_autoptr (JsonBuilder) b = json_builder_new ();
  json_builder_begin_object (b);
  json_builder_set_member_name (b, "rows");
  json_builder_begin_array (b);
  for (std::size_t i = 0; i < rows.size (); i++) {
    const prop_map *row = rows[i];
    const value_rule &rule = rules[i];
    json_builder_begin_object (b);
    json_builder_set_member_name (b, "index");
    json_builder_add_int_value (b, (gint64) i);
    json_builder_set_member_name (b, "name");
    json_builder_add_string_value (b, row->name);
    json_builder_set_member_name (b, "key");
    // Null and "" stay different in JSON, where the text form shows "(none)" and a pair of quotes.
    if (row->key != NULL)
      json_builder_add_string_value (b, row->key);
    else
      json_builder_add_null_value (b);
    json_builder_set_member_name (b, "destinations");
    json_builder_begin_array (b);
    if (row->in_settings)
      json_builder_add_string_value (b, "settings");
    if (row->in_stream_profile)
      json_builder_add_string_value (b, "stream-profile");
    if (row->in_mode)
      json_builder_add_string_value (b, "mode");
    json_builder_end_array (b);
    json_builder_set_member_name (b, "converter");
    json_builder_add_string_value (b, described[i].converter.c_str ());
    json_builder_set_member_name (b, "support_test");
    json_builder_add_string_value (b, described[i].support_test.c_str ());

    json_builder_set_member_name (b, "values");
    json_builder_begin_object (b);
    json_builder_set_member_name (b, "rule");
    json_builder_add_string_value (b, rule.text.c_str ());
    if (!rule.words.empty ()) {
      json_builder_set_member_name (b, "words");
      json_builder_begin_array (b);
      for (const auto &word : rule.words) {
        json_builder_begin_object (b);
        json_builder_set_member_name (b, "text");
        json_builder_add_string_value (b, word.first.c_str ());
        json_builder_set_member_name (b, "code");
        // The unsigned code widens to 64 bits, so 4294967295 is written as such and not as -1.
        json_builder_add_int_value (b, word.second);
        json_builder_end_object (b);
      }
      json_builder_end_array (b);
      // Both members are present for each list: with a fallback code the warning is null,
      // otherwise the code is null and the warning is a string.
      json_builder_set_member_name (b, "otherwise");
      json_builder_begin_object (b);
      json_builder_set_member_name (b, "code");
      if (rule.has_otherwise_code)
        json_builder_add_int_value (b, rule.otherwise_code);
      else
        json_builder_add_null_value (b);
      json_builder_set_member_name (b, "warning");
      if (rule.has_otherwise_code)
        json_builder_add_null_value (b);
      else
        json_builder_add_string_value (b, rule.otherwise_warning.c_str ());
      json_builder_end_object (b);
    }
    if (rule.linear) {
      json_builder_set_member_name (b, "factor");
      json_builder_add_int_value (b, rule.factor);
      json_builder_set_member_name (b, "offset");
      json_builder_add_int_value (b, rule.offset);
      if (!rule.written_key.empty ()) {
        json_builder_set_member_name (b, "written_key");
        json_builder_add_string_value (b, rule.written_key.c_str ());
      }
    }
    if (!rule.examples.empty ()) {
      json_builder_set_member_name (b, "examples");
      json_builder_begin_array (b);
      for (const auto &example : rule.examples) {
        json_builder_begin_object (b);
        json_builder_set_member_name (b, "host");
        json_builder_add_string_value (b, example.first.c_str ());
        json_builder_set_member_name (b, "library");
        json_builder_add_string_value (b, example.second.c_str ());
        json_builder_end_object (b);
      }
      json_builder_end_array (b);
    }
    json_builder_end_object (b);
    json_builder_end_object (b);
  }
  json_builder_end_array (b);
  json_builder_end_object (b);
  g_autoptr (JsonNode) root = json_builder_get_root (b);
  g_autofree gchar *text = json_to_string (root, TRUE);
  return std::string (text) + "\n";
}

}  // namespace

gboolean
sim_describe (sim_describe_format format, std::string *out, GError **error)
{
  const gboolean markdown = format == sim_describe_format::markdown;
  /* The converters run on a channel of the stand-in host, into maps of the
   * stand-in library that keep no journal; their warnings are counted, not
   * printed. */
  g_log_set_writer_func (count_warnings, NULL, NULL);
  // Set before the host and the maps are created, and lifted only after they are released.
  ryn_control_set_quiet (TRUE);
  auto host = std::make_unique<probe_host> ();

  std::vector<const prop_map *> table;
  std::vector<value_rule> rules;
  std::vector<described_row> rows;
  for (gint32 i = 0; i < n_prop_maps; i++) {
    const prop_map *row = &prop_maps[i];
    const gchar *converter = property_maps_converter_name (row->set);
    const gchar *support_test = property_maps_support_test_name (row->is_supported);
    // Checked before the row is probed. The caller's string is not touched until the whole table
    // has been read, so a failure leaves it as it was.
    if (converter == NULL || support_test == NULL) {
      g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME,
                   "row %d (\"%s\") has a %s that host-sim does not know by name", (gint) i,
                   row->name, converter == NULL ? "converter" : "support test");
      return FALSE;
    }
    table.push_back (row);
    rules.push_back (rule_of_row (host.get (), row));
    described_row d;
    d.number = std::to_string (i);
    d.name = row->name;
    d.key = row->key == NULL ? "(none)" : row->key[0] == '\0' ? "\"\"" : row->key;
    d.destinations = destinations (row);
    d.converter = converter;
    d.support_test = support_test;
    d.values = rules.back ().text;
    rows.push_back (d);
  }
  host.reset ();
  ryn_control_set_quiet (FALSE);

  out->clear ();
  if (format == sim_describe_format::json) {
    *out = describe_json (table, rules, rows);
    return TRUE;
  }

  const described_row head = {"#", "Host property", "Library key", "Destinations", "Converter",
                               "Support test", "Values"};
  if (markdown) {
    *out += kMarkdownHead;
    auto code = [] (const std::string &text) { return "`" + text + "`"; };
    auto md_row = [out] (const described_row &r) {
      *out += "| " + r.number + " | " + r.name + " | " + r.key + " | " + r.destinations + " | "
              + r.converter + " | " + r.support_test + " | " + r.values + " |\n";
    };
    md_row (head);
    *out += "|---|---|---|---|---|---|---|\n";
    for (std::size_t i = 0; i < rows.size (); i++) {
      described_row r = rows[i];
      r.name = code (r.name);
      if (table[i]->key != NULL && table[i]->key[0] != '\0')
        r.key = code (r.key);
      r.converter = code (r.converter);
      r.support_test = code (r.support_test);
      /* A '|' would end the cell. */
      std::string values;
      // Going byte by byte is enough: in UTF-8 no byte of "→" or "×" equals '|'.
      for (char c : r.values)
        values += c == '|' ? std::string ("\\|") : std::string (1, c);
      r.values = values;
      md_row (r);
    }
    return TRUE;
  }

  // Six widths for seven columns: the values come last and are not padded. Widths count bytes, and
  // the values are where the rules put characters of several bytes.
  std::size_t w[6] = {head.number.size (), head.name.size (), head.key.size (),
                      head.destinations.size (), head.converter.size (),
                      head.support_test.size ()};
  for (const described_row &r : rows) {
    w[0] = MAX (w[0], r.number.size ());
    w[1] = MAX (w[1], r.name.size ());
    w[2] = MAX (w[2], r.key.size ());
    w[3] = MAX (w[3], r.destinations.size ());
    w[4] = MAX (w[4], r.converter.size ());
    w[5] = MAX (w[5], r.support_test.size ());
  }
  // The width must be at least the text's size, or the unsigned subtraction wraps. The loop above
  // ensures this by measuring the heading and each row.
  auto pad = [] (const std::string &s, std::size_t width) {
    return s + std::string (width - s.size (), ' ');
  };
  auto text_row = [&] (const described_row &r) {
    *out += std::string (w[0] - r.number.size (), ' ') + r.number + "  " + pad (r.name, w[1])
            + "  " + pad (r.key, w[2]) + "  " + pad (r.destinations, w[3]) + "  "
            + pad (r.converter, w[4]) + "  " + pad (r.support_test, w[5]) + "  " + r.values
            + "\n";
  };
  text_row (head);
  for (const described_row &r : rows)
    text_row (r);
  return TRUE;
}
