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

/* Support tests. */
gboolean prop_supported_always (GObject *video_conf, GObject *channel_obj);
gboolean prop_supported_bw_encoding (GObject *video_conf, GObject *channel_obj);
gboolean prop_supported_signed_video (GObject *video_conf, GObject *channel_obj);
gboolean prop_supported_mirror (GObject *video_conf, GObject *channel_obj);
gboolean prop_supported_palette (GObject *video_conf, GObject *channel_obj);
gboolean prop_supported_groupview (GObject *video_conf, GObject *channel_obj);

/* Converters. */
#define PROPERTY_MAPS_CONVERTER(fn) \
  gboolean fn (RynMap *map, GObject *channel_obj, const gchar *name, const gchar *key)
PROPERTY_MAPS_CONVERTER (property_maps_set_boolean);
PROPERTY_MAPS_CONVERTER (property_maps_set_boolean_inverted);
PROPERTY_MAPS_CONVERTER (property_maps_set_uint32);
PROPERTY_MAPS_CONVERTER (property_maps_set_double);
PROPERTY_MAPS_CONVERTER (property_maps_set_string);
PROPERTY_MAPS_CONVERTER (property_maps_set_zero);
PROPERTY_MAPS_CONVERTER (property_maps_set_kbit);
PROPERTY_MAPS_CONVERTER (property_maps_set_days_as_seconds);
PROPERTY_MAPS_CONVERTER (property_maps_set_mpeg_pcount);
PROPERTY_MAPS_CONVERTER (property_maps_set_sar);
PROPERTY_MAPS_CONVERTER (property_maps_set_resolution);
PROPERTY_MAPS_CONVERTER (property_maps_set_quenza_min_fps);
PROPERTY_MAPS_CONVERTER (property_maps_set_h264_profile);
PROPERTY_MAPS_CONVERTER (property_maps_set_frame_skip_mode);
PROPERTY_MAPS_CONVERTER (property_maps_set_quenza_profile);
PROPERTY_MAPS_CONVERTER (property_maps_set_quenza_chroma_qp_mode);
PROPERTY_MAPS_CONVERTER (property_maps_set_quenza_fixed_dynamic);
PROPERTY_MAPS_CONVERTER (property_maps_set_quenza_strength);
PROPERTY_MAPS_CONVERTER (property_maps_set_rc_mode);
PROPERTY_MAPS_CONVERTER (property_maps_set_rc_priority);
PROPERTY_MAPS_CONVERTER (property_maps_set_layout);
#undef PROPERTY_MAPS_CONVERTER

/* For tools that describe the table (the plug-in never calls these): the
 * word list that an enumeration or rate-control converter compares texts
 * with. The word at index (from 0) and its code; FALSE past the end and for
 * a converter without a list. */
gboolean property_maps_list_word (prop_map_set_fn set, gsize index, const gchar **word,
                                  guint32 *code);
/* The warning an enumeration converter logs for any other text (one "%s"
 * for the text); NULL for the other converters. */
const gchar *property_maps_list_warning (prop_map_set_fn set);
