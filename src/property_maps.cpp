/* Translation of the host's channel properties into video-library map
 * entries: the constant property table, its name index, the support tests
 * and the value converters. */
#include "property_maps.h"

#include <string.h>

#include "plugin-private.h"

namespace {

/* ---- Word lists ---------------------------------------------------------
 * Host texts become library value codes through fixed lists, compared whole
 * and case-sensitively in list order. */

struct enum_word {
  const gchar *word;
  guint32 code;
};

struct enum_list {
  const enum_word *words;
  gsize n_words;
  /* What the list is of, in the warning logged with the text when no word
   * matches: "Unsupported <noun>: '<text>'". */
  const gchar *noun;
  /* That warning as a format, for tools that describe the table. */
  const gchar *warning;
};

/* The one format of the enumeration warnings, with the list's noun and the
 * host's text as its arguments. */
#define ENUM_WARNING_FORMAT "Unsupported %s: '%s'"

template <gsize N>
constexpr enum_list
make_enum_list (const enum_word (&words)[N], const gchar *noun, const gchar *warning)
{
  return enum_list{words, N, noun, warning};
}

/* The list, its noun, and the warning spelled out from the same noun. */
#define ENUM_LIST(words, noun) make_enum_list (words, noun, "Unsupported " noun ": '%s'")

constexpr enum_word kQuenzaStrengthWords[] = {
  {"off", 0}, {"10", 1}, {"20", 2}, {"30", 4}, {"40", 5}, {"50", 6},
};
constexpr enum_word kQuenzaFixedDynamicWords[] = {{"fixed", 0}, {"dynamic", 1}};
constexpr enum_word kQuenzaChromaQpModeWords[] = {{"off", 0}, {"on", 1}};
constexpr enum_word kQuenzaProfileWords[] = {{"classic", 0}, {"storage", 1}};
constexpr enum_word kH264ProfileWords[] = {{"baseline", 0}, {"main", 1}, {"high", 2}};
constexpr enum_word kFrameSkipModeWords[] = {{"drop", 0}, {"empty", 1}};

constexpr enum_list kQuenzaStrengthList = ENUM_LIST (kQuenzaStrengthWords, "Quenza strength");
/* Serves both "quenza-fps-mode" and "quenza-gop-mode": the message does not
 * name the property. */
constexpr enum_list kQuenzaFixedDynamicList = ENUM_LIST (kQuenzaFixedDynamicWords, "Quenza value");
constexpr enum_list kQuenzaChromaQpModeList = ENUM_LIST (kQuenzaChromaQpModeWords, "Quenza chroma-qp-mode");
constexpr enum_list kQuenzaProfileList = ENUM_LIST (kQuenzaProfileWords, "Quenza profile");
/* "h264_profile" with an underscore, unlike the property "h264-profile": the
 * warning's text is kept exactly as it is. */
constexpr enum_list kH264ProfileList = ENUM_LIST (kH264ProfileWords, "h264_profile");
constexpr enum_list kFrameSkipModeList = ENUM_LIST (kFrameSkipModeWords, "frame-skip-mode");

/* Rate control always writes a code: any other text, or none, gives all
 * 32 bits set. "cbr" shares the code of "mbr"; no mode yields 0. */
constexpr guint32 kRateControlUnknown = 0xFFFFFFFFu;
constexpr enum_word kRcModeWords[] = {{"abr", 3}, {"mbr", 2}, {"cbr", 2}, {"vbr", 1}};
constexpr enum_word kRcPriorityWords[] = {{"quality", 1}, {"framerate", 0}, {"fullframerate", 2}};

/* A null text matches no word. */
gboolean
enum_words_lookup (const enum_word *words, gsize n_words, const gchar *text, guint32 *code)
{
  for (gsize i = 0; i < n_words; i++) {
    if (plugin_text_equal (text, words[i].word)) {
      *code = words[i].code;
      return TRUE;
    }
  }
  return FALSE;
}

/* Writes the code of text under key, or nothing and the list's warning. */
void
set_enumeration (RynMap *map, const gchar *key, const gchar *text, const enum_list &list)
{
  guint32 code = 0;
  if (enum_words_lookup (list.words, list.n_words, text, &code))
    ryn_map_set_uint32 (map, key, code);
  else
    g_warning (ENUM_WARNING_FORMAT, list.noun, text != nullptr ? text : "(null)");
}

void
set_rate_control (RynMap *map, const gchar *key, const gchar *text,
                  const enum_word *words, gsize n_words)
{
  guint32 code = kRateControlUnknown;
  enum_words_lookup (words, n_words, text, &code);
  ryn_map_set_uint32 (map, key, code);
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

/* The six enumeration converters: a typed read of the text, then its code
 * or the list's warning. */
void
set_enumeration_property (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key,
                          const enum_list &list, int line, const char *func)
{
  GValue value = G_VALUE_INIT;
  typed_read (&value, channel_obj, name, G_TYPE_STRING, line, func,
              "G_VALUE_HOLDS (&value, G_TYPE_STRING)");
  set_enumeration (map, key, g_value_get_string (&value), list);
  g_value_unset (&value);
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

/* ---- Converters ---------------------------------------------------------
 * A typed read initialises the value to the expected type before
 * g_object_get_property, so GLib converts or warns and the value keeps that
 * type; the assertion guards against a host whose get_property handler
 * leaves the value in another state. */

gboolean
property_maps_set_boolean (RynMap *map, GObject *channel_obj, const gchar *name,
                           const gchar *key)
{
  GValue value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_BOOLEAN);
  ryn_map_set_boolean (map, key, g_value_get_boolean (&value));
  g_value_unset (&value);
  return TRUE;
}

gboolean
property_maps_set_boolean_inverted (RynMap *map, GObject *channel_obj, const gchar *name,
                                    const gchar *key)
{
  GValue value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_BOOLEAN);
  ryn_map_set_boolean (map, key, !g_value_get_boolean (&value));
  g_value_unset (&value);
  return TRUE;
}

gboolean
property_maps_set_uint32 (RynMap *map, GObject *channel_obj, const gchar *name,
                          const gchar *key)
{
  GValue value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_UINT);
  ryn_map_set_uint32 (map, key, g_value_get_uint (&value));
  g_value_unset (&value);
  return TRUE;
}

gboolean
property_maps_set_double (RynMap *map, GObject *channel_obj, const gchar *name,
                          const gchar *key)
{
  GValue value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_DOUBLE);
  ryn_map_set_double (map, key, g_value_get_double (&value));
  g_value_unset (&value);
  return TRUE;
}

gboolean
property_maps_set_string (RynMap *map, GObject *channel_obj, const gchar *name,
                          const gchar *key)
{
  GValue value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_STRING);
  const gchar *set_value = g_value_get_string (&value);
  if (set_value == nullptr && !readable_as_string (channel_obj, name)) {
    g_value_unset (&value);
    return TRUE;
  }
  plugin_assert (set_value != NULL);
  ryn_map_set_string (map, key, set_value);
  g_value_unset (&value);
  return TRUE;
}

/* The host's "vbr-mode-bitrate-dummy" is never read: the library always
 * gets 0 under the row's key. */
gboolean
property_maps_set_zero (RynMap *map, GObject *, const gchar *, const gchar *key)
{
  ryn_map_set_uint32 (map, key, 0);
  return TRUE;
}

/* Kilobits of 1024 bits to bits. The host may declare the property signed
 * or unsigned; either way its 32 bits are taken as they are (GLib converts
 * a signed value to unsigned by keeping its bits). */
gboolean
property_maps_set_kbit (RynMap *map, GObject *channel_obj, const gchar *name,
                        const gchar *key)
{
  GValue value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_UINT);
  ryn_map_set_uint32 (map, key, g_value_get_uint (&value) << 10);
  g_value_unset (&value);
  return TRUE;
}

/* Signed or unsigned, as for the bit rates. */
gboolean
property_maps_set_days_as_seconds (RynMap *map, GObject *channel_obj, const gchar *name,
                                   const gchar *key)
{
  GValue value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_UINT);
  ryn_map_set_uint32 (map, key, g_value_get_uint (&value) * 86400u);
  g_value_unset (&value);
  return TRUE;
}

/* The host counts the frames between two key frames, the library the
 * length of the group of pictures; the row has no key of its own. */
gboolean
property_maps_set_mpeg_pcount (RynMap *map, GObject *channel_obj, const gchar *name,
                               const gchar *)
{
  GValue value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_INT);
  ryn_map_set_uint32 (map, "gop_length", static_cast<guint32> (g_value_get_int (&value)) + 1u);
  g_value_unset (&value);
  return TRUE;
}

gboolean
property_maps_set_sar (RynMap *map, GObject *channel_obj, const gchar *name,
                       const gchar *key)
{
  GValue value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_BOOLEAN);
  ryn_map_set_string (map, key, g_value_get_boolean (&value) ? "square" : "auto");
  g_value_unset (&value);
  return TRUE;
}

gboolean
property_maps_set_resolution (RynMap *map, GObject *channel_obj, const gchar *name,
                              const gchar *)
{
  GValue value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_ARRAY);
  guint32 width = 0;
  guint32 height = 0;
  if (array_pair (name, static_cast<GArray *> (g_value_get_boxed (&value)), &width, &height)) {
    ryn_map_set_uint32 (map, "width", width);
    ryn_map_set_uint32 (map, "height", height);
  }
  g_value_unset (&value);
  return TRUE;
}

gboolean
property_maps_set_quenza_min_fps (RynMap *map, GObject *channel_obj, const gchar *name,
                                  const gchar *)
{
  GValue value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_ARRAY);
  guint32 num = 0;
  guint32 den = 0;
  if (array_pair (name, static_cast<GArray *> (g_value_get_boxed (&value)), &num, &den)) {
    ryn_map_set_uint32 (map, "quenza.min_fps_num", num);
    ryn_map_set_uint32 (map, "quenza.min_fps_den", den);
  }
  g_value_unset (&value);
  return TRUE;
}

gboolean
property_maps_set_h264_profile (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key)
{
  set_enumeration_property (map, channel_obj, name, key, kH264ProfileList, __LINE__, __func__);
  return TRUE;
}

gboolean
property_maps_set_frame_skip_mode (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key)
{
  set_enumeration_property (map, channel_obj, name, key, kFrameSkipModeList, __LINE__, __func__);
  return TRUE;
}

gboolean
property_maps_set_quenza_profile (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key)
{
  set_enumeration_property (map, channel_obj, name, key, kQuenzaProfileList, __LINE__, __func__);
  return TRUE;
}

gboolean
property_maps_set_quenza_chroma_qp_mode (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key)
{
  set_enumeration_property (map, channel_obj, name, key, kQuenzaChromaQpModeList, __LINE__, __func__);
  return TRUE;
}

gboolean
property_maps_set_quenza_fixed_dynamic (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key)
{
  set_enumeration_property (map, channel_obj, name, key, kQuenzaFixedDynamicList, __LINE__, __func__);
  return TRUE;
}

gboolean
property_maps_set_quenza_strength (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key)
{
  set_enumeration_property (map, channel_obj, name, key, kQuenzaStrengthList, __LINE__, __func__);
  return TRUE;
}

gboolean
property_maps_set_rc_mode (RynMap *map, GObject *channel_obj, const gchar *name,
                           const gchar *key)
{
  GValue value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_STRING);
  set_rate_control (map, key, g_value_get_string (&value), kRcModeWords, G_N_ELEMENTS (kRcModeWords));
  g_value_unset (&value);
  return TRUE;
}

gboolean
property_maps_set_rc_priority (RynMap *map, GObject *channel_obj, const gchar *name,
                               const gchar *key)
{
  GValue value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_STRING);
  set_rate_control (map, key, g_value_get_string (&value), kRcPriorityWords,
                    G_N_ELEMENTS (kRcPriorityWords));
  g_value_unset (&value);
  return TRUE;
}

/* The host numbers the views of a layout from 0, the library from 1: every
 * decimal number between the ',' and ':' separators is raised by one. The
 * scan ends at the terminating zero or, with a warning, at the first other
 * character; what was converted up to there is written either way. */
gboolean
property_maps_set_layout (RynMap *map, GObject *channel_obj, const gchar *name,
                          const gchar *key)
{
  GValue value = G_VALUE_INIT;
  TYPED_READ (value, G_TYPE_STRING);
  const gchar *layout = g_value_get_string (&value);
  if (layout == nullptr && !readable_as_string (channel_obj, name)) {
    g_value_unset (&value);
    return TRUE;
  }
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
    out = write_int32 (out, static_cast<gint32> (number + 1u));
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
  g_value_unset (&value);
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
  GValue value = G_VALUE_INIT;
  typed_read (&value, object, name, G_TYPE_BOOLEAN, __LINE__, __func__,
              "G_VALUE_HOLDS (&value, G_TYPE_BOOLEAN)");
  const gboolean supported = g_value_get_boolean (&value);
  g_value_unset (&value);
  return supported;
}

}  // namespace

gboolean
prop_supported_always (GObject *, GObject *)
{
  return TRUE;
}

gboolean
prop_supported_bw_encoding (GObject *video_conf, GObject *)
{
  return read_support (video_conf, "bw-encoding");
}

gboolean
prop_supported_signed_video (GObject *video_conf, GObject *)
{
  return read_support (video_conf, "signed-video-supported");
}

gboolean
prop_supported_mirror (GObject *, GObject *channel_obj)
{
  return read_support (channel_obj, "mirror-supported");
}

gboolean
prop_supported_palette (GObject *, GObject *channel_obj)
{
  return read_support (channel_obj, "palette-supported");
}

gboolean
prop_supported_groupview (GObject *, GObject *channel_obj)
{
  return read_support (channel_obj, "groupview-supported");
}

/* ---- The table ----------------------------------------------------------
 * The order fixes the order of a channel's wiring at start-up and which
 * connection owns the channel's context (the first supported row). Columns:
 * host property, library key, settings, stream profile, mode, converter,
 * support test. */

constexpr prop_map prop_maps[] = {
  {"color-enabled",           "monochrome",            TRUE,  TRUE,  FALSE, property_maps_set_boolean_inverted,      prop_supported_bw_encoding},
  {"compression",             "compression",           FALSE, TRUE,  FALSE, property_maps_set_uint32,                prop_supported_always},
  {"enabled",                 "enabled",               TRUE,  TRUE,  FALSE, property_maps_set_boolean,               prop_supported_always},
  {"frame-skip-mode",         "quenza.skip_mode",      TRUE,  TRUE,  FALSE, property_maps_set_frame_skip_mode,       prop_supported_always},
  {"frames-per-second",       "framerate",             FALSE, TRUE,  FALSE, property_maps_set_uint32,                prop_supported_always},
  {"h264-profile",            "h264.profile",          TRUE,  TRUE,  FALSE, property_maps_set_h264_profile,          prop_supported_always},
  {"max-frames-per-second",   "framerate",             TRUE,  FALSE, FALSE, property_maps_set_double,                prop_supported_always},
  {"mirror-enabled",          "horizontal_flip",       TRUE,  TRUE,  FALSE, property_maps_set_boolean,               prop_supported_mirror},
  {"mpeg-pcount",             nullptr,                 TRUE,  TRUE,  FALSE, property_maps_set_mpeg_pcount,           prop_supported_always},
  {"overlays",                "overlays",              FALSE, TRUE,  FALSE, property_maps_set_string,                prop_supported_always},
  {"palette",                 "ir.palette",            TRUE,  TRUE,  FALSE, property_maps_set_string,                prop_supported_palette},
  {"vbr-mode-bitrate-dummy",  "bitrate[1]",            TRUE,  TRUE,  FALSE, property_maps_set_zero,                  prop_supported_always},
  {"rc-abr-max-bitrate",      "bitrate[3]",            TRUE,  TRUE,  FALSE, property_maps_set_kbit,                  prop_supported_always},
  {"rc-abr-retention-time",   "abr.retention_time",    TRUE,  TRUE,  FALSE, property_maps_set_days_as_seconds,       prop_supported_always},
  {"rc-abr-target-bitrate",   "abr.target_bitrate",    TRUE,  TRUE,  FALSE, property_maps_set_kbit,                  prop_supported_always},
  {"rc-max-bitrate",          "bitrate[2]",            TRUE,  TRUE,  FALSE, property_maps_set_kbit,                  prop_supported_always},
  {"rc-mode",                 "rc.mode",               TRUE,  TRUE,  FALSE, property_maps_set_rc_mode,               prop_supported_always},
  {"rc-priority",             "rc.prio",               TRUE,  TRUE,  FALSE, property_maps_set_rc_priority,           prop_supported_always},
  {"resolution-wh",           "",                      TRUE,  TRUE,  FALSE, property_maps_set_resolution,            prop_supported_always},
  {"signed-video-enabled",    "sign",                  TRUE,  TRUE,  FALSE, property_maps_set_boolean,               prop_supported_signed_video},
  {"square-pixel-enabled",    "SAR",                   TRUE,  TRUE,  FALSE, property_maps_set_sar,                   prop_supported_always},
  {"video-source-string",     "layout",                FALSE, FALSE, TRUE,  property_maps_set_layout,                prop_supported_groupview},
  {"quenza-profile",          "quenza.profile",        TRUE,  TRUE,  FALSE, property_maps_set_quenza_profile,        prop_supported_always},
  {"quenza-profile-level",    "quenza.profile_level",  TRUE,  TRUE,  FALSE, property_maps_set_uint32,                prop_supported_always},
  {"quenza-chroma-qp-mode",   "quenza.chroma_qp_mode", TRUE,  TRUE,  FALSE, property_maps_set_quenza_chroma_qp_mode, prop_supported_always},
  {"quenza-fps-mode",         "quenza.fps_mode",       TRUE,  TRUE,  FALSE, property_maps_set_quenza_fixed_dynamic,  prop_supported_always},
  {"quenza-gop-mode",         "quenza.gop_mode",       TRUE,  TRUE,  FALSE, property_maps_set_quenza_fixed_dynamic,  prop_supported_always},
  {"quenza-max-gop-length",   "quenza.max_gop_length", FALSE, TRUE,  FALSE, property_maps_set_uint32,                prop_supported_always},
  {"quenza-min-fps-fraction", "",                      TRUE,  TRUE,  FALSE, property_maps_set_quenza_min_fps,        prop_supported_always},
  {"quenza-strength",         "quenza.strength",       TRUE,  TRUE,  FALSE, property_maps_set_quenza_strength,       prop_supported_always},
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
    if (row.name == nullptr || row.set == nullptr || row.is_supported == nullptr)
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

static_assert (n_prop_maps == 30, "the host forwards 30 channel properties");
static_assert (table_rows_complete (), "every row needs a name, a converter and a support test");
static_assert (table_names_unique (), "property names must be unique");
static_assert (table_rows_have_destination (), "every row goes to at least one map");

}  // namespace

/* ---- Name index --------------------------------------------------------- */

GHashTable *
create_property_hash_map (void)
{
  /* Keys and values are the constant rows themselves: nothing to free. */
  GHashTable *table = g_hash_table_new (g_str_hash, g_str_equal);
  plugin_assert (table != NULL);
  for (gint32 i = 0; i < n_prop_maps; i++)
    g_hash_table_insert (table, const_cast<gchar *> (prop_maps[i].name),
                         const_cast<prop_map *> (&prop_maps[i]));
  return table;
}

/* ---- Word lists, for tools ----------------------------------------------
 * host-sim --describe shows which texts each converter accepts, from the
 * very lists the converters compare with. The plug-in itself never calls
 * these. */

namespace {

struct converter_words {
  prop_map_set_fn set;
  const enum_word *words;
  gsize n_words;
  const gchar *warning;  /* NULL for rate control: it writes a code for any text */
};

#define ENUMERATION_WORDS(fn, list) {fn, list.words, list.n_words, list.warning}
#define RATE_CONTROL_WORDS(fn, words) {fn, words, G_N_ELEMENTS (words), nullptr}
const converter_words kConverterWordLists[] = {
  ENUMERATION_WORDS (property_maps_set_quenza_strength, kQuenzaStrengthList),
  ENUMERATION_WORDS (property_maps_set_quenza_fixed_dynamic, kQuenzaFixedDynamicList),
  ENUMERATION_WORDS (property_maps_set_quenza_chroma_qp_mode, kQuenzaChromaQpModeList),
  ENUMERATION_WORDS (property_maps_set_quenza_profile, kQuenzaProfileList),
  ENUMERATION_WORDS (property_maps_set_h264_profile, kH264ProfileList),
  ENUMERATION_WORDS (property_maps_set_frame_skip_mode, kFrameSkipModeList),
  RATE_CONTROL_WORDS (property_maps_set_rc_mode, kRcModeWords),
  RATE_CONTROL_WORDS (property_maps_set_rc_priority, kRcPriorityWords),
};
#undef ENUMERATION_WORDS
#undef RATE_CONTROL_WORDS

const converter_words *
words_of (prop_map_set_fn set)
{
  for (const converter_words &list : kConverterWordLists)
    if (list.set == set)
      return &list;
  return nullptr;
}

}  // namespace

gboolean
property_maps_list_word (prop_map_set_fn set, gsize index, const gchar **word, guint32 *code)
{
  const converter_words *list = words_of (set);
  if (list == nullptr || index >= list->n_words)
    return FALSE;
  *word = list->words[index].word;
  *code = list->words[index].code;
  return TRUE;
}

const gchar *
property_maps_list_warning (prop_map_set_fn set)
{
  const converter_words *list = words_of (set);
  return list != nullptr ? list->warning : nullptr;
}
