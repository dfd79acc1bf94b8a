/* Walks the production prop_maps table; only the names of its functions
 * come from here, because a function pointer does not know its own name. */

#include "sim_describe.h"

#include <vector>

#include "property_maps.h"
#include "sim_scenario.h"

namespace {

struct named_converter {
  prop_map_set_fn fn;
  const gchar *name;
};

struct named_support_test {
  prop_map_supported_fn fn;
  const gchar *name;
};

#define NAMED(fn) {fn, #fn}
const named_converter kConverters[] = {
  NAMED (property_maps_set_boolean),
  NAMED (property_maps_set_boolean_inverted),
  NAMED (property_maps_set_uint32),
  NAMED (property_maps_set_double),
  NAMED (property_maps_set_string),
  NAMED (property_maps_set_zero),
  NAMED (property_maps_set_kbit),
  NAMED (property_maps_set_days_as_seconds),
  NAMED (property_maps_set_mpeg_pcount),
  NAMED (property_maps_set_sar),
  NAMED (property_maps_set_resolution),
  NAMED (property_maps_set_quenza_min_fps),
  NAMED (property_maps_set_h264_profile),
  NAMED (property_maps_set_frame_skip_mode),
  NAMED (property_maps_set_quenza_profile),
  NAMED (property_maps_set_quenza_chroma_qp_mode),
  NAMED (property_maps_set_quenza_fixed_dynamic),
  NAMED (property_maps_set_quenza_strength),
  NAMED (property_maps_set_rc_mode),
  NAMED (property_maps_set_rc_priority),
  NAMED (property_maps_set_layout),
};

const named_support_test kSupportTests[] = {
  NAMED (prop_supported_always),
  NAMED (prop_supported_bw_encoding),
  NAMED (prop_supported_signed_video),
  NAMED (prop_supported_mirror),
  NAMED (prop_supported_palette),
  NAMED (prop_supported_groupview),
};
#undef NAMED

const gchar *
converter_name (prop_map_set_fn fn)
{
  for (const named_converter &c : kConverters)
    if (c.fn == fn)
      return c.name;
  return NULL;
}

const gchar *
support_test_name (prop_map_supported_fn fn)
{
  for (const named_support_test &t : kSupportTests)
    if (t.fn == fn)
      return t.name;
  return NULL;
}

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

struct described_row {
  std::string number, name, key, destinations, converter, support_test;
};

const gchar kMarkdownHead[] =
  "# Property map\n"
  "\n"
  "How each forwarded channel property of the host reaches the video library\n"
  "`libryn.so.1`: the map key it becomes, the maps it goes into, the converter\n"
  "that reads the property and writes the entries, and the support test that\n"
  "decides at start-up whether a channel forwards it.\n"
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
  "This file is generated from the compiled table by\n"
  "`host-sim --describe --markdown` (`ninja update-docs` in a build\n"
  "directory); a test fails when it is out of date.\n"
  "\n";

}  // namespace

gboolean
sim_describe (sim_describe_format format, std::string *out, GError **error)
{
  const gboolean markdown = format == sim_describe_format::markdown;
  std::vector<described_row> rows;
  for (gint32 i = 0; i < n_prop_maps; i++) {
    const prop_map *row = &prop_maps[i];
    const gchar *converter = converter_name (row->set);
    const gchar *support_test = support_test_name (row->is_supported);
    if (converter == NULL || support_test == NULL) {
      g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME,
                   "row %d (\"%s\") has a %s that host-sim does not know by name", (gint) i,
                   row->name, converter == NULL ? "converter" : "support test");
      return FALSE;
    }
    described_row d;
    d.number = std::to_string (i);
    d.name = row->name;
    d.key = row->key == NULL ? "(none)" : row->key[0] == '\0' ? "\"\"" : row->key;
    d.destinations = destinations (row);
    d.converter = converter;
    d.support_test = support_test;
    if (markdown) {
      d.name = "`" + d.name + "`";
      if (row->key != NULL && row->key[0] != '\0')
        d.key = "`" + d.key + "`";
      d.converter = "`" + d.converter + "`";
      d.support_test = "`" + d.support_test + "`";
    }
    rows.push_back (d);
  }

  const described_row head = {"#", "Host property", "Library key", "Destinations", "Converter",
                               "Support test"};
  out->clear ();
  if (markdown) {
    *out += kMarkdownHead;
    auto md_row = [out] (const described_row &r) {
      *out += "| " + r.number + " | " + r.name + " | " + r.key + " | " + r.destinations + " | "
              + r.converter + " | " + r.support_test + " |\n";
    };
    md_row (head);
    *out += "|---|---|---|---|---|---|\n";
    for (const described_row &r : rows)
      md_row (r);
    return TRUE;
  }

  std::size_t w[5] = {head.number.size (), head.name.size (), head.key.size (),
                      head.destinations.size (), head.converter.size ()};
  for (const described_row &r : rows) {
    w[0] = MAX (w[0], r.number.size ());
    w[1] = MAX (w[1], r.name.size ());
    w[2] = MAX (w[2], r.key.size ());
    w[3] = MAX (w[3], r.destinations.size ());
    w[4] = MAX (w[4], r.converter.size ());
  }
  auto pad = [] (const std::string &s, std::size_t width) {
    return s + std::string (width - s.size (), ' ');
  };
  auto text_row = [&] (const described_row &r) {
    *out += std::string (w[0] - r.number.size (), ' ') + r.number + "  " + pad (r.name, w[1])
            + "  " + pad (r.key, w[2]) + "  " + pad (r.destinations, w[3]) + "  "
            + pad (r.converter, w[4]) + "  " + r.support_test + "\n";
  };
  text_row (head);
  for (const described_row &r : rows)
    text_row (r);
  return TRUE;
}
