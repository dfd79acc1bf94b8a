/* Translation of the host's channel properties into video-library map
 * entries: the constant property table, its name index, the support tests
 * and the value converters.
 *
 * Each row of the table holds its whole mapping: key, destinations,
 * converter, support test and what the converter makes of the value (word
 * list, factor, fixed value, fixed keys). The converters take their
 * constants from their rows while they are compiled, and tools that
 * describe the table read the same rows. */
#include "property_maps.h"

#include <string.h>

#include "plugin-private.h"

/* ---- Word lists and fixed keys -------------------------------------------
 * Host texts become library value codes through fixed lists, compared
 * whole and case-sensitively in list order. */

namespace {

constexpr prop_word kQuenzaStrengthWords[] = {
  {"off", 0}, {"10", 1}, {"20", 2}, {"30", 4}, {"40", 5}, {"50", 6},
};
constexpr prop_word kQuenzaFixedDynamicWords[] = {{"fixed", 0}, {"dynamic", 1}};
constexpr prop_word kQuenzaChromaQpModeWords[] = {{"off", 0}, {"on", 1}};
constexpr prop_word kQuenzaProfileWords[] = {{"classic", 0}, {"storage", 1}};
constexpr prop_word kH264ProfileWords[] = {{"baseline", 0}, {"main", 1}, {"high", 2}};
constexpr prop_word kFrameSkipModeWords[] = {{"drop", 0}, {"empty", 1}};
/* "cbr" shares the code of "mbr"; no mode yields 0. */
constexpr prop_word kRcModeWords[] = {{"abr", 3}, {"mbr", 2}, {"cbr", 2}, {"vbr", 1}};
constexpr prop_word kRcPriorityWords[] = {{"quality", 1}, {"framerate", 0}, {"fullframerate", 2}};
/* The sample aspect ratio's two texts, by the boolean. */
constexpr prop_word kSarWords[] = {{"auto", 0}, {"square", 1}};

}  // namespace

#define WORD_LIST(id, words, noun) {words, prop_words::id, G_N_ELEMENTS (words), noun}
constexpr prop_word_list prop_word_lists[] = {
  {nullptr, prop_words::none, 0, ""},
  WORD_LIST (quenza_strength, kQuenzaStrengthWords, "Quenza strength"),
  /* Serves both "quenza-fps-mode" and "quenza-gop-mode": the warning does
   * not name the property. */
  WORD_LIST (quenza_fixed_dynamic, kQuenzaFixedDynamicWords, "Quenza value"),
  WORD_LIST (quenza_chroma_qp_mode, kQuenzaChromaQpModeWords, "Quenza chroma-qp-mode"),
  WORD_LIST (quenza_profile, kQuenzaProfileWords, "Quenza profile"),
  /* "h264_profile" with an underscore, unlike the property "h264-profile":
   * the warning's text is kept exactly as it is. */
  WORD_LIST (h264_profile, kH264ProfileWords, "h264_profile"),
  WORD_LIST (frame_skip_mode, kFrameSkipModeWords, "frame-skip-mode"),
  /* Rate control and the aspect ratio warn about nothing. */
  WORD_LIST (rc_mode, kRcModeWords, ""),
  WORD_LIST (rc_priority, kRcPriorityWords, ""),
  WORD_LIST (sar, kSarWords, ""),
};
#undef WORD_LIST

constexpr prop_fixed_keys prop_fixed_key_sets[] = {
  {prop_keys::none, "", ""},
  {prop_keys::gop_length, "gop_length", ""},
  {prop_keys::resolution, "width", "height"},
  {prop_keys::quenza_min_fps, "quenza.min_fps_num", "quenza.min_fps_den"},
};

namespace {

constexpr bool
word_lists_in_order ()
{
  for (gsize i = 0; i < G_N_ELEMENTS (prop_word_lists); i++)
    if (static_cast<gsize> (prop_word_lists[i].id) != i)
      return false;
  for (gsize i = 0; i < G_N_ELEMENTS (prop_fixed_key_sets); i++)
    if (static_cast<gsize> (prop_fixed_key_sets[i].id) != i)
      return false;
  return true;
}

static_assert (word_lists_in_order (), "the lists stand at the place of their id");
static_assert (G_N_ELEMENTS (prop_word_lists) == static_cast<gsize> (prop_words::sar) + 1,
               "a list for each id");
static_assert (G_N_ELEMENTS (prop_fixed_key_sets) == static_cast<gsize> (prop_keys::quenza_min_fps) + 1,
               "keys for each id");

/* A null text matches no word. */
gboolean
words_lookup (const prop_word_list &list, const gchar *text, guint32 *code)
{
  for (gsize i = 0; i < list.n_words; i++) {
    if (plugin_text_equal (text, list.words[i].text)) {
      *code = list.words[i].code;
      return TRUE;
    }
  }
  return FALSE;
}

/* Writes the code of text under key. For any other text a list with a
 * noun writes nothing and warns (kind words); a list without one writes
 * the row's code for it, silently (kind words_or). */
void
set_words (RynMap *map, const gchar *key, const gchar *text, const prop_word_list &list,
           guint32 otherwise)
{
  guint32 code = otherwise;
  if (words_lookup (list, text, &code) || list.noun[0] == '\0')
    ryn_map_set_uint32 (map, key, code);
  else
    g_warning (PROPERTY_MAPS_WORD_WARNING, list.noun, text != nullptr ? text : "(null)");
}

/* The typed read of every converter so marked: the value is initialised to
 * the expected type and filled from the channel's property, then checked.
 * The check names the converter and line it is written in, as every
 * assertion of the plug-in does. */
void
typed_read (GValue *value, GObject *channel_obj, const gchar *name, GType type, int line,
            const char *func, const char *expr)
{
  g_value_init (value, type);
  g_object_get_property (channel_obj, name, value);
  if (G_UNLIKELY (!G_VALUE_HOLDS (value, type)))
    g_assertion_message_expr (G_LOG_DOMAIN, __FILE__, line, func, expr);
}

#define TYPED_READ(value, type) \
  typed_read (&(value), channel_obj, name, type, __LINE__, __func__, "G_VALUE_HOLDS (&value, " #type ")")

/* After a typed read gave no string: whether the object could have given
 * one. A property that is missing, unreadable or of a type GLib cannot
 * convert to a string leaves the value at its default, NULL, and GLib has
 * already warned about it; only a readable property that holds no string
 * breaks the host's promise. */
bool
readable_as_string (GObject *object, const gchar *name)
{
  GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (object), name);
  return pspec != nullptr && (pspec->flags & G_PARAM_READABLE) != 0 &&
         g_value_type_transformable (G_PARAM_SPEC_VALUE_TYPE (pspec), G_TYPE_STRING);
}

/* The six enumeration converters and the two of rate control: a typed
 * read of the text, then its code. */
void
set_words_property (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key,
                    const prop_word_list &list, guint32 otherwise, int line, const char *func)
{
  g_auto (GValue) value = G_VALUE_INIT;
  typed_read (&value, channel_obj, name, G_TYPE_STRING, line, func,
              "G_VALUE_HOLDS (&value, G_TYPE_STRING)");
  set_words (map, key, g_value_get_string (&value), list, otherwise);
}

/* The pair converters rely on two 32-bit elements; a host that breaks that
 * gets a warning instead of a read past the array. */
gboolean
array_pair (const gchar *name, GArray *array, guint32 *first, guint32 *second)
{
  if (array == nullptr) {
    g_warning ("Property '%s' holds no array, expected 2 values", name);
    return FALSE;
  }
  if (g_array_get_element_size (array) != sizeof (guint32)) {
    g_warning ("Property '%s' holds elements of %u bytes, expected %u", name,
               g_array_get_element_size (array), static_cast<guint> (sizeof (guint32)));
    return FALSE;
  }
  if (array->len < 2) {
    g_warning ("Property '%s' holds %u values, expected 2", name, array->len);
    return FALSE;
  }
  *first = g_array_index (array, guint32, 0);
  *second = g_array_index (array, guint32, 1);
  return TRUE;
}

/* Writes value as "%d" prints it at out and returns the end; at most 11
 * characters. The layout scan does this for every number, and printf's
 * machinery costs several times the scan itself. */
gchar *
write_int32 (gchar *out, gint32 value)
{
  /* Most views are numbered below ten. */
  if (value >= 0 && value <= 9) {
    *out = static_cast<gchar> ('0' + value);
    return out + 1;
  }
  gchar digits[11];
  gsize pos = sizeof digits;
  /* The magnitude in unsigned arithmetic: -INT32_MIN does not fit a gint32. */
  guint32 magnitude = value < 0 ? 0u - static_cast<guint32> (value) : static_cast<guint32> (value);
  do {
    digits[--pos] = static_cast<gchar> ('0' + magnitude % 10u);
    magnitude /= 10u;
  } while (magnitude != 0);
  if (value < 0)
    digits[--pos] = '-';
  memcpy (out, digits + pos, sizeof digits - pos);
  return out + (sizeof digits - pos);
}

}  // namespace

/* ---- The table ----------------------------------------------------------
 * The order fixes the order of a channel's wiring at start-up and which
 * connection owns the channel's context (the first supported row). Columns:
 * host property, library key, settings, stream profile, mode, converter,
 * support test, and what the converter makes of the value. */

namespace {

using W = prop_words;
using K = prop_keys;

/* Rate control writes all 32 bits set for a text on no list, or none. */
constexpr guint32 kRateControlUnknown = 0xFFFFFFFFu;

constexpr prop_values
values (prop_value_kind kind, W words = W::none, K keys = K::none, guint32 number = 0)
{
  return prop_values{kind, words, keys, number};
}

constexpr prop_values as_is () { return values (prop_value_kind::as_is); }
constexpr prop_values inverted () { return values (prop_value_kind::inverted); }
constexpr prop_values scaled (guint32 factor) { return values (prop_value_kind::scaled, W::none, K::none, factor); }
constexpr prop_values plus (guint32 n, K keys) { return values (prop_value_kind::offset, W::none, keys, n); }
constexpr prop_values always (guint32 value) { return values (prop_value_kind::fixed, W::none, K::none, value); }
constexpr prop_values words (W list) { return values (prop_value_kind::words, list); }
constexpr prop_values words_or (W list, guint32 otherwise) { return values (prop_value_kind::words_or, list, K::none, otherwise); }
constexpr prop_values texts (W list) { return values (prop_value_kind::boolean_text, list); }
constexpr prop_values pair (K keys) { return values (prop_value_kind::pair, W::none, keys); }
constexpr prop_values layout_plus (guint32 n) { return values (prop_value_kind::layout, W::none, K::none, n); }

}  // namespace

constexpr prop_map_supported_fn prop_support_fns[] = {
  prop_supported_always,
  prop_supported_bw_encoding,
  prop_supported_signed_video,
  prop_supported_mirror,
  prop_supported_palette,
  prop_supported_groupview,
};

namespace {

using S = prop_support;

/* The tools' list names the same tests in the same places. */
constexpr bool
support_tests_in_order ()
{
  if (G_N_ELEMENTS (prop_support_fns) != G_N_ELEMENTS (prop_support_tests))
    return false;
  for (gsize i = 0; i < G_N_ELEMENTS (prop_support_fns); i++)
    if (prop_support_fns[i] != prop_support_tests[i].test)
      return false;
  return true;
}

static_assert (support_tests_in_order (), "prop_support_fns and prop_support_tests list the tests alike");
static_assert (G_N_ELEMENTS (prop_support_fns) == static_cast<gsize> (prop_support::groupview) + 1,
               "a support test for each id");

}  // namespace

constexpr prop_map prop_maps[] = {
  {"color-enabled",           "monochrome",            TRUE,  TRUE,  FALSE, S::bw_encoding,  property_maps_set_boolean_inverted,      inverted ()},
  {"compression",             "compression",           FALSE, TRUE,  FALSE, S::always,       property_maps_set_uint32,                as_is ()},
  {"enabled",                 "enabled",               TRUE,  TRUE,  FALSE, S::always,       property_maps_set_boolean,               as_is ()},
  {"frame-skip-mode",         "quenza.skip_mode",      TRUE,  TRUE,  FALSE, S::always,       property_maps_set_frame_skip_mode,       words (W::frame_skip_mode)},
  {"frames-per-second",       "framerate",             FALSE, TRUE,  FALSE, S::always,       property_maps_set_uint32,                as_is ()},
  {"h264-profile",            "h264.profile",          TRUE,  TRUE,  FALSE, S::always,       property_maps_set_h264_profile,          words (W::h264_profile)},
  {"max-frames-per-second",   "framerate",             TRUE,  FALSE, FALSE, S::always,       property_maps_set_double,                as_is ()},
  {"mirror-enabled",          "horizontal_flip",       TRUE,  TRUE,  FALSE, S::mirror,       property_maps_set_boolean,               as_is ()},
  {"mpeg-pcount",             nullptr,                 TRUE,  TRUE,  FALSE, S::always,       property_maps_set_mpeg_pcount,           plus (1, K::gop_length)},
  {"overlays",                "overlays",              FALSE, TRUE,  FALSE, S::always,       property_maps_set_string,                as_is ()},
  {"palette",                 "ir.palette",            TRUE,  TRUE,  FALSE, S::palette,      property_maps_set_string,                as_is ()},
  {"vbr-mode-bitrate-dummy",  "bitrate[1]",            TRUE,  TRUE,  FALSE, S::always,       property_maps_set_zero,                  always (0)},
  {"rc-abr-max-bitrate",      "bitrate[3]",            TRUE,  TRUE,  FALSE, S::always,       property_maps_set_kbit,                  scaled (1024)},
  {"rc-abr-retention-time",   "abr.retention_time",    TRUE,  TRUE,  FALSE, S::always,       property_maps_set_days_as_seconds,       scaled (86400)},
  {"rc-abr-target-bitrate",   "abr.target_bitrate",    TRUE,  TRUE,  FALSE, S::always,       property_maps_set_kbit,                  scaled (1024)},
  {"rc-max-bitrate",          "bitrate[2]",            TRUE,  TRUE,  FALSE, S::always,       property_maps_set_kbit,                  scaled (1024)},
  {"rc-mode",                 "rc.mode",               TRUE,  TRUE,  FALSE, S::always,       property_maps_set_rc_mode,               words_or (W::rc_mode, kRateControlUnknown)},
  {"rc-priority",             "rc.prio",               TRUE,  TRUE,  FALSE, S::always,       property_maps_set_rc_priority,           words_or (W::rc_priority, kRateControlUnknown)},
  {"resolution-wh",           "",                      TRUE,  TRUE,  FALSE, S::always,       property_maps_set_resolution,            pair (K::resolution)},
  {"signed-video-enabled",    "sign",                  TRUE,  TRUE,  FALSE, S::signed_video, property_maps_set_boolean,               as_is ()},
  {"square-pixel-enabled",    "SAR",                   TRUE,  TRUE,  FALSE, S::always,       property_maps_set_sar,                   texts (W::sar)},
  {"video-source-string",     "layout",                FALSE, FALSE, TRUE,  S::groupview,    property_maps_set_layout,                layout_plus (1)},
  {"quenza-profile",          "quenza.profile",        TRUE,  TRUE,  FALSE, S::always,       property_maps_set_quenza_profile,        words (W::quenza_profile)},
  {"quenza-profile-level",    "quenza.profile_level",  TRUE,  TRUE,  FALSE, S::always,       property_maps_set_uint32,                as_is ()},
  {"quenza-chroma-qp-mode",   "quenza.chroma_qp_mode", TRUE,  TRUE,  FALSE, S::always,       property_maps_set_quenza_chroma_qp_mode, words (W::quenza_chroma_qp_mode)},
  {"quenza-fps-mode",         "quenza.fps_mode",       TRUE,  TRUE,  FALSE, S::always,       property_maps_set_quenza_fixed_dynamic,  words (W::quenza_fixed_dynamic)},
  {"quenza-gop-mode",         "quenza.gop_mode",       TRUE,  TRUE,  FALSE, S::always,       property_maps_set_quenza_fixed_dynamic,  words (W::quenza_fixed_dynamic)},
  {"quenza-max-gop-length",   "quenza.max_gop_length", FALSE, TRUE,  FALSE, S::always,       property_maps_set_uint32,                as_is ()},
  {"quenza-min-fps-fraction", "",                      TRUE,  TRUE,  FALSE, S::always,       property_maps_set_quenza_min_fps,        pair (K::quenza_min_fps)},
  {"quenza-strength",         "quenza.strength",       TRUE,  TRUE,  FALSE, S::always,       property_maps_set_quenza_strength,       words (W::quenza_strength)},
};

constexpr gint32 n_prop_maps = static_cast<gint32> (G_N_ELEMENTS (prop_maps));

namespace {

/* The name index relies on unique names: a duplicate would silently
 * replace the earlier row. */
constexpr bool
table_names_unique ()
{
  for (gint32 i = 0; i < n_prop_maps; i++)
    for (gint32 j = i + 1; j < n_prop_maps; j++)
      if (plugin_text_equal (prop_maps[i].name, prop_maps[j].name))
        return false;
  return true;
}

constexpr bool
table_rows_complete ()
{
  for (const prop_map &row : prop_maps)
    if (row.name[0] == '\0' || row.set == nullptr
        || static_cast<gsize> (row.support) >= G_N_ELEMENTS (prop_support_fns))
      return false;
  return true;
}

constexpr bool
table_rows_have_destination ()
{
  for (const prop_map &row : prop_maps)
    if (!row.in_settings && !row.in_stream_profile && !row.in_mode)
      return false;
  return true;
}

/* The row's word list or keys are the ones its kind needs, and a list
 * that is warned about names what it is of. */
constexpr bool
row_values_complete (const prop_values &v)
{
  const bool has_words = v.words != W::none;
  const bool has_keys = v.keys != K::none;
  switch (v.kind) {
  case prop_value_kind::words:
    return has_words && !has_keys && prop_word_list_of (v.words).noun[0] != '\0';
  case prop_value_kind::words_or:
    return has_words && !has_keys && prop_word_list_of (v.words).noun[0] == '\0';
  case prop_value_kind::boolean_text:
    return has_words && !has_keys && prop_word_list_of (v.words).n_words == 2 &&
           prop_word_list_of (v.words).words[0].code == 0 && prop_word_list_of (v.words).words[1].code == 1;
  case prop_value_kind::offset:
    return !has_words && has_keys && prop_fixed_keys_of (v.keys).second[0] == '\0';
  case prop_value_kind::pair:
    return !has_words && has_keys && prop_fixed_keys_of (v.keys).second[0] != '\0';
  default:
    return !has_words && !has_keys;
  }
}

constexpr bool
same_values (const prop_values &a, const prop_values &b)
{
  return a.kind == b.kind && a.words == b.words && a.keys == b.keys && a.number == b.number;
}

/* A converter does one thing with a value: the rows that share it say the
 * same, and it takes its constants from the first of them. */
constexpr bool
table_values_consistent ()
{
  for (gint32 i = 0; i < n_prop_maps; i++) {
    if (!row_values_complete (prop_maps[i].values))
      return false;
    for (gint32 j = i + 1; j < n_prop_maps; j++)
      if (prop_maps[i].set == prop_maps[j].set && !same_values (prop_maps[i].values, prop_maps[j].values))
        return false;
  }
  return true;
}

static_assert (n_prop_maps == 30, "the host forwards 30 channel properties");
static_assert (table_rows_complete (), "every row needs a name, a converter and a support test");
static_assert (table_names_unique (), "property names must be unique");
static_assert (table_rows_have_destination (), "every row goes to at least one map");
static_assert (table_values_consistent (),
               "each row's values name what their kind needs, and rows of one converter agree");

/* What a converter makes of a value, from the first row that names it. */
constexpr const prop_map *
first_row_of (prop_map_set_fn set)
{
  for (const prop_map &row : prop_maps)
    if (row.set == set)
      return &row;
  return nullptr;
}

/* The values of the converter fn, checked to be of the kind it implements. */
#define CONVERTER_VALUES(fn, kind_)                                        \
  static_assert (first_row_of (fn) != nullptr, #fn " is named by a row");  \
  constexpr prop_values kValues = first_row_of (fn)->values;               \
  static_assert (kValues.kind == prop_value_kind::kind_, #fn " does " #kind_)

/* The text of the word coded code, of a list that has it. */
constexpr const gchar *
text_of_code (W list, guint32 code)
{
  for (gsize i = 0; i < prop_word_list_of (list).n_words; i++)
    if (prop_word_list_of (list).words[i].code == code)
      return prop_word_list_of (list).words[i].text;
  return nullptr;
}

}  // namespace

/* ---- Converters ---------------------------------------------------------
 * A typed read initialises the value to the expected type before
 * g_object_get_property, so GLib converts or warns and the value keeps that
 * type; the assertion guards against a host whose get_property handler
 * leaves the value in another state. */

gboolean
property_maps_set_boolean (RynMap *map, GObject *channel_obj, const gchar *name,
                           const gchar *key)
{
  CONVERTER_VALUES (property_maps_set_boolean, as_is);
  g_auto (GValue) value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_BOOLEAN);
  ryn_map_set_boolean (map, key, g_value_get_boolean (&value));
  return TRUE;
}

gboolean
property_maps_set_boolean_inverted (RynMap *map, GObject *channel_obj, const gchar *name,
                                    const gchar *key)
{
  CONVERTER_VALUES (property_maps_set_boolean_inverted, inverted);
  g_auto (GValue) value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_BOOLEAN);
  ryn_map_set_boolean (map, key, !g_value_get_boolean (&value));
  return TRUE;
}

gboolean
property_maps_set_uint32 (RynMap *map, GObject *channel_obj, const gchar *name,
                          const gchar *key)
{
  CONVERTER_VALUES (property_maps_set_uint32, as_is);
  g_auto (GValue) value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_UINT);
  ryn_map_set_uint32 (map, key, g_value_get_uint (&value));
  return TRUE;
}

gboolean
property_maps_set_double (RynMap *map, GObject *channel_obj, const gchar *name,
                          const gchar *key)
{
  CONVERTER_VALUES (property_maps_set_double, as_is);
  g_auto (GValue) value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_DOUBLE);
  ryn_map_set_double (map, key, g_value_get_double (&value));
  return TRUE;
}

gboolean
property_maps_set_string (RynMap *map, GObject *channel_obj, const gchar *name,
                          const gchar *key)
{
  CONVERTER_VALUES (property_maps_set_string, as_is);
  g_auto (GValue) value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_STRING);
  const gchar *set_value = g_value_get_string (&value);
  if (set_value == nullptr && !readable_as_string (channel_obj, name))
    return TRUE;
  plugin_assert (set_value != NULL);
  ryn_map_set_string (map, key, set_value);
  return TRUE;
}

/* The host's "vbr-mode-bitrate-dummy" is never read: the library always
 * gets the row's fixed value under the row's key. */
gboolean
property_maps_set_zero (RynMap *map, GObject *, const gchar *, const gchar *key)
{
  CONVERTER_VALUES (property_maps_set_zero, fixed);
  ryn_map_set_uint32 (map, key, kValues.number);
  return TRUE;
}

/* Kilobits of 1024 bits to bits. The host may declare the property signed
 * or unsigned; either way its 32 bits are taken as they are (GLib converts
 * a signed value to unsigned by keeping its bits). */
gboolean
property_maps_set_kbit (RynMap *map, GObject *channel_obj, const gchar *name,
                        const gchar *key)
{
  CONVERTER_VALUES (property_maps_set_kbit, scaled);
  g_auto (GValue) value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_UINT);
  ryn_map_set_uint32 (map, key, g_value_get_uint (&value) * kValues.number);
  return TRUE;
}

/* Days to seconds; signed or unsigned, as for the bit rates. */
gboolean
property_maps_set_days_as_seconds (RynMap *map, GObject *channel_obj, const gchar *name,
                                   const gchar *key)
{
  CONVERTER_VALUES (property_maps_set_days_as_seconds, scaled);
  g_auto (GValue) value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_UINT);
  ryn_map_set_uint32 (map, key, g_value_get_uint (&value) * kValues.number);
  return TRUE;
}

/* The host counts the frames between two key frames, the library the
 * length of the group of pictures; the row has no key of its own. */
gboolean
property_maps_set_mpeg_pcount (RynMap *map, GObject *channel_obj, const gchar *name,
                               const gchar *)
{
  CONVERTER_VALUES (property_maps_set_mpeg_pcount, offset);
  g_auto (GValue) value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_INT);
  ryn_map_set_uint32 (map, prop_fixed_keys_of (kValues.keys).first,
                      static_cast<guint32> (g_value_get_int (&value)) + kValues.number);
  return TRUE;
}

gboolean
property_maps_set_sar (RynMap *map, GObject *channel_obj, const gchar *name,
                       const gchar *key)
{
  CONVERTER_VALUES (property_maps_set_sar, boolean_text);
  constexpr const gchar *kFalse = text_of_code (kValues.words, 0);
  constexpr const gchar *kTrue = text_of_code (kValues.words, 1);
  g_auto (GValue) value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_BOOLEAN);
  ryn_map_set_string (map, key, g_value_get_boolean (&value) ? kTrue : kFalse);
  return TRUE;
}

gboolean
property_maps_set_resolution (RynMap *map, GObject *channel_obj, const gchar *name,
                              const gchar *)
{
  CONVERTER_VALUES (property_maps_set_resolution, pair);
  g_auto (GValue) value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_ARRAY);
  guint32 width = 0;
  guint32 height = 0;
  if (array_pair (name, static_cast<GArray *> (g_value_get_boxed (&value)), &width, &height)) {
    ryn_map_set_uint32 (map, prop_fixed_keys_of (kValues.keys).first, width);
    ryn_map_set_uint32 (map, prop_fixed_keys_of (kValues.keys).second, height);
  }
  return TRUE;
}

gboolean
property_maps_set_quenza_min_fps (RynMap *map, GObject *channel_obj, const gchar *name,
                                  const gchar *)
{
  CONVERTER_VALUES (property_maps_set_quenza_min_fps, pair);
  g_auto (GValue) value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_ARRAY);
  guint32 num = 0;
  guint32 den = 0;
  if (array_pair (name, static_cast<GArray *> (g_value_get_boxed (&value)), &num, &den)) {
    ryn_map_set_uint32 (map, prop_fixed_keys_of (kValues.keys).first, num);
    ryn_map_set_uint32 (map, prop_fixed_keys_of (kValues.keys).second, den);
  }
  return TRUE;
}

gboolean
property_maps_set_h264_profile (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key)
{
  CONVERTER_VALUES (property_maps_set_h264_profile, words);
  set_words_property (map, channel_obj, name, key, prop_word_list_of (kValues.words), kValues.number,
                      __LINE__, __func__);
  return TRUE;
}

gboolean
property_maps_set_frame_skip_mode (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key)
{
  CONVERTER_VALUES (property_maps_set_frame_skip_mode, words);
  set_words_property (map, channel_obj, name, key, prop_word_list_of (kValues.words), kValues.number,
                      __LINE__, __func__);
  return TRUE;
}

gboolean
property_maps_set_quenza_profile (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key)
{
  CONVERTER_VALUES (property_maps_set_quenza_profile, words);
  set_words_property (map, channel_obj, name, key, prop_word_list_of (kValues.words), kValues.number,
                      __LINE__, __func__);
  return TRUE;
}

gboolean
property_maps_set_quenza_chroma_qp_mode (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key)
{
  CONVERTER_VALUES (property_maps_set_quenza_chroma_qp_mode, words);
  set_words_property (map, channel_obj, name, key, prop_word_list_of (kValues.words), kValues.number,
                      __LINE__, __func__);
  return TRUE;
}

gboolean
property_maps_set_quenza_fixed_dynamic (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key)
{
  CONVERTER_VALUES (property_maps_set_quenza_fixed_dynamic, words);
  set_words_property (map, channel_obj, name, key, prop_word_list_of (kValues.words), kValues.number,
                      __LINE__, __func__);
  return TRUE;
}

gboolean
property_maps_set_quenza_strength (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key)
{
  CONVERTER_VALUES (property_maps_set_quenza_strength, words);
  set_words_property (map, channel_obj, name, key, prop_word_list_of (kValues.words), kValues.number,
                      __LINE__, __func__);
  return TRUE;
}

gboolean
property_maps_set_rc_mode (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key)
{
  CONVERTER_VALUES (property_maps_set_rc_mode, words_or);
  set_words_property (map, channel_obj, name, key, prop_word_list_of (kValues.words), kValues.number,
                      __LINE__, __func__);
  return TRUE;
}

gboolean
property_maps_set_rc_priority (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key)
{
  CONVERTER_VALUES (property_maps_set_rc_priority, words_or);
  set_words_property (map, channel_obj, name, key, prop_word_list_of (kValues.words), kValues.number,
                      __LINE__, __func__);
  return TRUE;
}

/* The host numbers the views of a layout from 0, the library from 1: every
 * decimal number between the ',' and ':' separators is raised by the row's
 * number, one. The
 * scan ends at the terminating zero or, with a warning, at the first other
 * character; what was converted up to there is written either way. */
gboolean
property_maps_set_layout (RynMap *map, GObject *channel_obj, const gchar *name,
                          const gchar *key)
{
  CONVERTER_VALUES (property_maps_set_layout, layout);
  g_auto (GValue) value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_STRING);
  const gchar *layout = g_value_get_string (&value);
  if (layout == nullptr && !readable_as_string (channel_obj, name))
    return TRUE;
  plugin_assert (layout != NULL);

  /* The scan goes over the bytes while they are digits and separators and
   * ends at the first other byte: the terminating zero, or an invalid
   * character, which is warned about. Counted in UTF-8 characters the text
   * has at least as many characters before that byte as it has bytes there
   * (all of them ASCII), so the scan always ends before it would pass the
   * text's length in characters: that length need not be counted.
   *
   * Each byte scanned gives at most two characters of output: a number
   * printed for a run of k digits takes at most k + 1 characters (a wrapped
   * one of 10 or more digits at most 11), one for each digit and one for the
   * byte that ends the run, which adds itself when it is a separator.
   * Ordinary layouts fit the stack. */
  const gsize bytes = strlen (layout);
  gchar stack_buffer[256];
  const gsize capacity = 2 * (bytes + 1) + 1 /* terminating zero */;
  gchar *heap_buffer = capacity > sizeof stack_buffer ? static_cast<gchar *> (g_malloc (capacity)) : nullptr;
  gchar *const output = heap_buffer != nullptr ? heap_buffer : stack_buffer;
  gchar *out = output;

  guint32 number = 0;
  for (gsize i = 0;; i++) {
    const gchar b = layout[i];
    if (b >= '0' && b <= '9') {
      number = number * 10u + static_cast<guint32> (b - '0');
      continue;
    }
    /* Printed signed: a number that wrapped past 2^31 shows as negative. */
    out = write_int32 (out, static_cast<gint32> (number + kValues.number));
    if (b == ',' || b == ':') {
      *out++ = b;
      number = 0;
      continue;
    }
    if (b != '\0')
      g_warning ("Incorrect layout: %s", layout);
    break;
  }
  *out = '\0';

  ryn_map_set_string (map, key, output);
  g_free (heap_buffer);
  return TRUE;
}

/* ---- Support tests ------------------------------------------------------
 * Each reads one boolean through a typed read, which starts as FALSE: a
 * missing property, or one that GLib cannot read as a boolean (GLib reports
 * either itself), answers FALSE. */

namespace {

gboolean
read_support (GObject *object, const gchar *name)
{
  g_auto (GValue) value = G_VALUE_INIT;
  typed_read (&value, object, name, G_TYPE_BOOLEAN, __LINE__, __func__,
              "G_VALUE_HOLDS (&value, G_TYPE_BOOLEAN)");
  const gboolean supported = g_value_get_boolean (&value);
  return supported;
}

}  // namespace

gboolean
prop_supported_always (GObject *, GObject *)
{
  static_assert (property_maps_support_test (prop_supported_always)->property == nullptr,
                 "prop_supported_always reads nothing");
  return TRUE;
}

/* The object and property of each test, from its record. */
#define SUPPORT_TEST(fn, on_channel_)                                                  \
  static_assert (property_maps_support_test (fn) != nullptr &&                        \
                   property_maps_support_test (fn)->property != nullptr &&            \
                   property_maps_support_test (fn)->on_channel == (on_channel_),      \
                 #fn " reads a property of the object it is given");                   \
  constexpr const gchar *kProperty = property_maps_support_test (fn)->property

gboolean
prop_supported_bw_encoding (GObject *video_conf, GObject *)
{
  SUPPORT_TEST (prop_supported_bw_encoding, FALSE);
  return read_support (video_conf, kProperty);
}

gboolean
prop_supported_signed_video (GObject *video_conf, GObject *)
{
  SUPPORT_TEST (prop_supported_signed_video, FALSE);
  return read_support (video_conf, kProperty);
}

gboolean
prop_supported_mirror (GObject *, GObject *channel_obj)
{
  SUPPORT_TEST (prop_supported_mirror, TRUE);
  return read_support (channel_obj, kProperty);
}

gboolean
prop_supported_palette (GObject *, GObject *channel_obj)
{
  SUPPORT_TEST (prop_supported_palette, TRUE);
  return read_support (channel_obj, kProperty);
}

gboolean
prop_supported_groupview (GObject *, GObject *channel_obj)
{
  SUPPORT_TEST (prop_supported_groupview, TRUE);
  return read_support (channel_obj, kProperty);
}

#undef SUPPORT_TEST

/* ---- Name index --------------------------------------------------------- */

GHashTable *
create_property_hash_map (void)
{
  /* Keys and values are the constant rows themselves: nothing to free. */
  GHashTable *table = g_hash_table_new (g_str_hash, g_str_equal);
  for (gint32 i = 0; i < n_prop_maps; i++)
    g_hash_table_insert (table, const_cast<gchar *> (prop_maps[i].name),
                         const_cast<prop_map *> (&prop_maps[i]));
  return table;
}
