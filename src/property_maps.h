/* Translation of the host's channel properties into video-library map
 * entries: the constant property table, its name index, the support tests
 * and the value converters. */
#pragma once

#include <glib-object.h>

#include "ryn.h"

/* Reads one property of channel_obj by name and writes its entries into map.
 * Always returns true. */
typedef gboolean (*prop_map_set_fn) (RynMap *map, GObject *channel_obj,
                                     const gchar *name, const gchar *key);
/* Whether the row is forwarded for this channel; asked once per channel at start-up. */
typedef gboolean (*prop_map_supported_fn) (GObject *video_conf, GObject *channel_obj);

/* ---- What a row does with a value ---------------------------------------
 * Data, not code: the converters take their constants from it and tools
 * describe the table from it, so each fact of a row is written once. */

/* A host text and the library code it becomes. The text is stored in the
 * record itself: a table of pointers would need a relocation for each. */
struct prop_word {
  gchar text[14];
  guint8 code;
};

/* The word lists, by their place in prop_word_lists. */
enum class prop_words : guint8 {
  none,
  quenza_strength,
  quenza_fixed_dynamic,
  quenza_chroma_qp_mode,
  quenza_profile,
  h264_profile,
  frame_skip_mode,
  rc_mode,
  rc_priority,
  sar,
};

/* A fixed list of words, compared whole and case-sensitively in list order.
 * A list that warns about any other text names what it is a list of, for
 * the warning PROPERTY_MAPS_WORD_WARNING; the others have an empty noun,
 * and their rows give the code for any other text. */
struct prop_word_list {
  const prop_word *words;
  prop_words id;
  guint8 n_words;
  gchar noun[22];
};

/* The warning for a text that is on no list, with the list's noun and the
 * host's text: "Unsupported Quenza strength: '25'". */
#define PROPERTY_MAPS_WORD_WARNING "Unsupported %s: '%s'"

/* Keys that a converter writes in place of its row's key, by their place
 * in prop_fixed_key_sets. */
enum class prop_keys : guint8 {
  none,
  gop_length,
  resolution,
  quenza_min_fps,
};

struct prop_fixed_keys {
  prop_keys id;
  gchar first[20];
  gchar second[20];  /* empty: the converter writes one entry */
};

enum class prop_value_kind : guint8 {
  as_is,         /* the boolean, number, double or text as read */
  inverted,      /* the boolean negated */
  scaled,        /* the number × number, in 32-bit arithmetic that wraps */
  offset,        /* the number + number, in 32-bit arithmetic, under keys' first */
  fixed,         /* number, whatever the property holds: it is not read */
  words,         /* the matching word's code; for any other text nothing, and a warning */
  words_or,      /* the matching word's code; for any other text number, silently */
  boolean_text,  /* the text of the word coded 0 for false, of the word coded 1 for true */
  pair,          /* elements 0 and 1 of the array under keys' first and second */
  layout,        /* the text with each number between ',' and ':' + number */
};

struct prop_values {
  prop_value_kind kind;
  prop_words words;
  prop_keys keys;
  guint32 number;
};

/* The support tests, by their place in prop_support_fns (and in
 * prop_support_tests below). */
enum class prop_support : guint8 {
  always,
  bw_encoding,
  signed_video,
  mirror,
  palette,
  groupview,
};

/* The loaded module keeps the table small: the name is stored in the row
 * and the support test is named by its place, as each pointer in a row
 * would need a relocation of its own (24 bytes on aarch64, for 8 of data). */
struct prop_map {
  gchar name[24];
  const gchar *key;
  bool in_settings;
  bool in_stream_profile;
  bool in_mode;
  prop_support support;
  prop_map_set_fn set;
  /* What the converter makes of the value; rows that share a converter
   * share this too. */
  prop_values values;
};

extern const prop_map prop_maps[];
extern const prop_map_supported_fn prop_support_fns[];
extern const gint32 n_prop_maps;
/* Indexed by prop_words and prop_keys (prop_word_list_of, prop_fixed_keys_of). */
extern const prop_word_list prop_word_lists[static_cast<guint8> (prop_words::sar) + 1];
extern const prop_fixed_keys prop_fixed_key_sets[static_cast<guint8> (prop_keys::quenza_min_fps) + 1];

/* The word list or the fixed keys a row's values name. */
constexpr const prop_word_list &
prop_word_list_of (prop_words id)
{
  return prop_word_lists[static_cast<guint8> (id)];
}

constexpr const prop_fixed_keys &
prop_fixed_keys_of (prop_keys id)
{
  return prop_fixed_key_sets[static_cast<guint8> (id)];
}

/* Name index: property name -> row. One reference for the caller. */
GHashTable *create_property_hash_map (void);

/* Whether the row is forwarded for this channel: its support test. */
inline prop_map_supported_fn
prop_map_support_fn (const prop_map &row)
{
  return prop_support_fns[static_cast<guint8> (row.support)];
}

/* ---- Support tests -------------------------------------------------------- */

gboolean prop_supported_always (GObject *video_conf, GObject *channel_obj);
gboolean prop_supported_bw_encoding (GObject *video_conf, GObject *channel_obj);
gboolean prop_supported_signed_video (GObject *video_conf, GObject *channel_obj);
gboolean prop_supported_mirror (GObject *video_conf, GObject *channel_obj);
gboolean prop_supported_palette (GObject *video_conf, GObject *channel_obj);
gboolean prop_supported_groupview (GObject *video_conf, GObject *channel_obj);

/* ---- Converters ----------------------------------------------------------- */

gboolean property_maps_set_boolean (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_boolean_inverted (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_uint32 (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_double (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_string (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_zero (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_kbit (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_days_as_seconds (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_mpeg_pcount (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_sar (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_resolution (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_quenza_min_fps (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_h264_profile (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_frame_skip_mode (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_quenza_profile (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_quenza_chroma_qp_mode (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_quenza_fixed_dynamic (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_quenza_strength (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_rc_mode (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_rc_priority (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
gboolean property_maps_set_layout (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);

/* ---- What the plug-in core writes besides the rows ------------------------ */

/* The one global property forwarded: the host's "max-viewers", as it is, as
 * the only entry of the stream limit's map. */
inline constexpr char property_maps_max_viewers_name[] = "max-viewers";
inline constexpr char property_maps_max_viewers_key[] = "global.max.streams.limit.encoded";
/* The mode map's own entries: "view" = "auto" in each channel's start-up
 * mode map, and the library channel's id under "channel" in a mode map
 * that holds "layout". */
inline constexpr char property_maps_mode_view_key[] = "view";
inline constexpr char property_maps_mode_view_auto[] = "auto";
inline constexpr char property_maps_mode_channel_key[] = "channel";

/* ---- The functions by name, for tools and tests ---------------------------
 * Inline data that the plug-in reads only while it is compiled (the support
 * tests take their property from it), so the module holds none of it. */

#define PROPERTY_MAPS_NAMED(fn) fn, #fn

/* What decides a support test: one boolean property of the global object
 * or of the channel object; none for prop_supported_always. */
struct prop_support_test {
  prop_map_supported_fn test;
  const gchar *function;
  gboolean on_channel;
  const gchar *property;
};

inline constexpr prop_support_test prop_support_tests[] = {
  {PROPERTY_MAPS_NAMED (prop_supported_always), FALSE, nullptr},
  {PROPERTY_MAPS_NAMED (prop_supported_bw_encoding), FALSE, "bw-encoding"},
  {PROPERTY_MAPS_NAMED (prop_supported_signed_video), FALSE, "signed-video-supported"},
  {PROPERTY_MAPS_NAMED (prop_supported_mirror), TRUE, "mirror-supported"},
  {PROPERTY_MAPS_NAMED (prop_supported_palette), TRUE, "palette-supported"},
  {PROPERTY_MAPS_NAMED (prop_supported_groupview), TRUE, "groupview-supported"},
};

struct prop_converter_name {
  prop_map_set_fn set;
  const gchar *function;
};

inline constexpr prop_converter_name prop_converter_names[] = {
  {PROPERTY_MAPS_NAMED (property_maps_set_boolean)},
  {PROPERTY_MAPS_NAMED (property_maps_set_boolean_inverted)},
  {PROPERTY_MAPS_NAMED (property_maps_set_uint32)},
  {PROPERTY_MAPS_NAMED (property_maps_set_double)},
  {PROPERTY_MAPS_NAMED (property_maps_set_string)},
  {PROPERTY_MAPS_NAMED (property_maps_set_zero)},
  {PROPERTY_MAPS_NAMED (property_maps_set_kbit)},
  {PROPERTY_MAPS_NAMED (property_maps_set_days_as_seconds)},
  {PROPERTY_MAPS_NAMED (property_maps_set_mpeg_pcount)},
  {PROPERTY_MAPS_NAMED (property_maps_set_sar)},
  {PROPERTY_MAPS_NAMED (property_maps_set_resolution)},
  {PROPERTY_MAPS_NAMED (property_maps_set_quenza_min_fps)},
  {PROPERTY_MAPS_NAMED (property_maps_set_h264_profile)},
  {PROPERTY_MAPS_NAMED (property_maps_set_frame_skip_mode)},
  {PROPERTY_MAPS_NAMED (property_maps_set_quenza_profile)},
  {PROPERTY_MAPS_NAMED (property_maps_set_quenza_chroma_qp_mode)},
  {PROPERTY_MAPS_NAMED (property_maps_set_quenza_fixed_dynamic)},
  {PROPERTY_MAPS_NAMED (property_maps_set_quenza_strength)},
  {PROPERTY_MAPS_NAMED (property_maps_set_rc_mode)},
  {PROPERTY_MAPS_NAMED (property_maps_set_rc_priority)},
  {PROPERTY_MAPS_NAMED (property_maps_set_layout)},
};

#undef PROPERTY_MAPS_NAMED

/* The support test's record; nullptr for a function that is none. */
constexpr const prop_support_test *
property_maps_support_test (prop_map_supported_fn test)
{
  for (const prop_support_test &entry : prop_support_tests)
    if (entry.test == test)
      return &entry;
  return nullptr;
}

/* The name of a converter or support test; nullptr for any other function. */
inline const gchar *
property_maps_converter_name (prop_map_set_fn set)
{
  for (const prop_converter_name &entry : prop_converter_names)
    if (entry.set == set)
      return entry.function;
  return nullptr;
}

inline const gchar *
property_maps_support_test_name (prop_map_supported_fn test)
{
  const prop_support_test *entry = property_maps_support_test (test);
  return entry != nullptr ? entry->function : nullptr;
}
