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

struct prop_map {
  const gchar *name;
  const gchar *key;
  gboolean in_settings;
  gboolean in_stream_profile;
  gboolean in_mode;
  prop_map_set_fn set;
  prop_map_supported_fn is_supported;
};

extern const prop_map prop_maps[];
extern const gint32 n_prop_maps;

/* Name index: property name -> row. One reference for the caller. */
GHashTable *create_property_hash_map (void);

/* Support tests, each named once: X (name) for every one. */
#define PROPERTY_MAPS_SUPPORT_TESTS(X) \
  X (prop_supported_always)            \
  X (prop_supported_bw_encoding)       \
  X (prop_supported_signed_video)      \
  X (prop_supported_mirror)            \
  X (prop_supported_palette)           \
  X (prop_supported_groupview)

/* Converters, each named once: X (name) for every one. */
#define PROPERTY_MAPS_CONVERTERS(X)             \
  X (property_maps_set_boolean)                 \
  X (property_maps_set_boolean_inverted)        \
  X (property_maps_set_uint32)                  \
  X (property_maps_set_double)                  \
  X (property_maps_set_string)                  \
  X (property_maps_set_zero)                    \
  X (property_maps_set_kbit)                    \
  X (property_maps_set_days_as_seconds)         \
  X (property_maps_set_mpeg_pcount)             \
  X (property_maps_set_sar)                     \
  X (property_maps_set_resolution)              \
  X (property_maps_set_quenza_min_fps)          \
  X (property_maps_set_h264_profile)            \
  X (property_maps_set_frame_skip_mode)         \
  X (property_maps_set_quenza_profile)          \
  X (property_maps_set_quenza_chroma_qp_mode)   \
  X (property_maps_set_quenza_fixed_dynamic)    \
  X (property_maps_set_quenza_strength)         \
  X (property_maps_set_rc_mode)                 \
  X (property_maps_set_rc_priority)             \
  X (property_maps_set_layout)

#define PROPERTY_MAPS_DECLARE_SUPPORT_TEST(fn) \
  gboolean fn (GObject *video_conf, GObject *channel_obj);
#define PROPERTY_MAPS_DECLARE_CONVERTER(fn) \
  gboolean fn (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key);
PROPERTY_MAPS_SUPPORT_TESTS (PROPERTY_MAPS_DECLARE_SUPPORT_TEST)
PROPERTY_MAPS_CONVERTERS (PROPERTY_MAPS_DECLARE_CONVERTER)
#undef PROPERTY_MAPS_DECLARE_SUPPORT_TEST
#undef PROPERTY_MAPS_DECLARE_CONVERTER

/* For tools and tests that show the table (the plug-in never calls these):
 * the name of a converter or support test of the lists above, NULL for any
 * other function. */
inline const gchar *
property_maps_converter_name (prop_map_set_fn set)
{
#define PROPERTY_MAPS_NAME_IF(fn) \
  if (set == fn)                  \
    return #fn;
  PROPERTY_MAPS_CONVERTERS (PROPERTY_MAPS_NAME_IF)
#undef PROPERTY_MAPS_NAME_IF
  return nullptr;
}

inline const gchar *
property_maps_support_test_name (prop_map_supported_fn is_supported)
{
#define PROPERTY_MAPS_NAME_IF(fn) \
  if (is_supported == fn)         \
    return #fn;
  PROPERTY_MAPS_SUPPORT_TESTS (PROPERTY_MAPS_NAME_IF)
#undef PROPERTY_MAPS_NAME_IF
  return nullptr;
}

/* For tools that describe the table (the plug-in never calls these): the
 * word list that an enumeration or rate-control converter compares texts
 * with. The word at index (from 0) and its code; FALSE past the end and for
 * a converter without a list. */
gboolean property_maps_list_word (prop_map_set_fn set, gsize index, const gchar **word,
                                  guint32 *code);
/* The warning an enumeration converter logs for any other text (one "%s"
 * for the text); NULL for the other converters. */
const gchar *property_maps_list_warning (prop_map_set_fn set);
