/* The property table, its name index and the support tests. */
#include "property_maps.h"

#include "host.h"
#include "ryn-control.h"
#include "test-log.h"
#include "test-objects.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

/* What each row does, key and entries included, is checked through the
 * loaded module against the documented table (the channels test's
 * kPropertyTable); these tests look at the table's shape and its index. */

TEST (PropMapTable, Destinations)
{
  int both = 0;
  std::vector<std::string> profile_only, settings_only, mode_only;
  for (gint32 i = 0; i < n_prop_maps; i++) {
    const prop_map &row = prop_maps[i];
    if (row.in_settings && row.in_stream_profile && !row.in_mode)
      both++;
    else if (!row.in_settings && row.in_stream_profile && !row.in_mode)
      profile_only.push_back (row.name);
    else if (row.in_settings && !row.in_stream_profile && !row.in_mode)
      settings_only.push_back (row.name);
    else if (!row.in_settings && !row.in_stream_profile && row.in_mode)
      mode_only.push_back (row.name);
    else
      ADD_FAILURE () << row.name << " has an unexpected set of destinations";
  }
  EXPECT_EQ (both, 24);
  EXPECT_EQ (profile_only, (std::vector<std::string>{"compression", "frames-per-second", "overlays",
                                                      "quenza-max-gop-length"}));
  EXPECT_EQ (settings_only, std::vector<std::string>{"max-frames-per-second"});
  EXPECT_EQ (mode_only, std::vector<std::string>{"video-source-string"});
}

/* Every row's converter on a channel with the host's defaults: each writes
 * its own entries, the rows without a key of their own write their fixed
 * keys and nothing under theirs, and no two rows of a destination share a
 * key, so start-up's maps do not depend on the row order. */
class PropMapTableTest : public LogCaptureTest {};

TEST_F (PropMapTableTest, RowsFillEachDestinationWithoutOverlap)
{
  g_autoptr (GObject) channel = G_OBJECT (host_channel_new ());
  struct Destination {
    const char *what;
    bool prop_map::*flag;
  };
  const Destination destinations[] = {
    {"settings", &prop_map::in_settings},
    {"stream profile", &prop_map::in_stream_profile},
    {"mode", &prop_map::in_mode},
  };
  for (const Destination &destination : destinations) {
    SCOPED_TRACE (destination.what);
    g_autoptr (RynMap) map = ryn_map_new ();
    guint expected_size = 0;
    for (gint32 i = 0; i < n_prop_maps; i++) {
      const prop_map &row = prop_maps[i];
      if (!(row.*destination.flag))
        continue;
      SCOPED_TRACE (row.name);
      const bool pair = row.set == property_maps_set_resolution ||
                        row.set == property_maps_set_quenza_min_fps;
      expected_size += pair ? 2 : 1;

      EXPECT_TRUE (row.set (map, channel, row.name, row.key));

      EXPECT_EQ (ryn_control_map_size (map), expected_size);
      if (row.key != nullptr && row.key[0] != '\0') {
        EXPECT_NE (ryn_control_map_lookup (map, row.key), nullptr);
      }
      EXPECT_EQ (ryn_control_map_lookup (map, ""), nullptr);
    }
  }
}

/* ---- What a row says it does with a value ----
 * host-sim --describe and docs/property-map.md show a row's values; the
 * converter must do just that. Each case sets a host value and expects
 * the entries the row's values promise for it. */

std::string
entries_of (RynMap *map)
{
  std::string out;
  for (guint i = 0; i < ryn_control_map_size (map); i++) {
    g_autofree gchar *entry = ryn_control_format_entry (ryn_control_map_entry (map, i));
    out += (i > 0 ? ", " : "") + std::string (entry);
  }
  return "{" + out + "}";
}

class PropMapValuesTest : public LogCaptureTest {
 protected:
  /* The entries the row's converter writes for the host text. */
  std::string convert (const prop_map &row, const char *text)
  {
    g_autoptr (GObject) channel = G_OBJECT (host_channel_new ());
    g_autoptr (GError) error = nullptr;
    EXPECT_TRUE (host_object_set_from_string (channel, row.name, text, &error))
      << row.name << " = " << text;
    g_autoptr (RynMap) map = ryn_map_new ();
    row.set (map, channel, row.name, "key");
    return entries_of (map);
  }
};

TEST_F (PropMapValuesTest, EachConverterDoesWhatItsRowSays)
{
  g_autoptr (GObject) channel = G_OBJECT (host_channel_new ());
  for (gint32 i = 0; i < n_prop_maps; i++) {
    const prop_map &row = prop_maps[i];
    SCOPED_TRACE (row.name);
    const prop_values &v = row.values;
    const prop_word_list &list = prop_word_list_of (v.words);
    const prop_fixed_keys &keys = prop_fixed_keys_of (v.keys);
    const std::string number = std::to_string (v.number);
    switch (v.kind) {
    case prop_value_kind::as_is:
      if (G_PARAM_SPEC_VALUE_TYPE (g_object_class_find_property (G_OBJECT_GET_CLASS (channel), row.name))
          == G_TYPE_BOOLEAN)
        EXPECT_EQ (convert (row, "true"), "{key=b:true}");
      else if (row.set == property_maps_set_string)
        EXPECT_EQ (convert (row, "a b"), "{key=s:\"a b\"}");
      else if (row.set == property_maps_set_double)
        EXPECT_EQ (convert (row, "12.5"), "{key=d:12.500000}");
      else
        EXPECT_EQ (convert (row, "7"), "{key=u:7}");
      break;
    case prop_value_kind::inverted:
      EXPECT_EQ (convert (row, "true"), "{key=b:false}");
      EXPECT_EQ (convert (row, "false"), "{key=b:true}");
      break;
    case prop_value_kind::scaled:
      EXPECT_EQ (convert (row, "3"), "{key=u:" + std::to_string (3u * v.number) + "}");
      break;
    case prop_value_kind::offset:
      EXPECT_EQ (convert (row, "5"), "{" + std::string (keys.first) + "=u:" + std::to_string (5u + v.number) + "}");
      break;
    case prop_value_kind::fixed:
      EXPECT_EQ (convert (row, "7"), "{key=u:" + number + "}");
      break;
    case prop_value_kind::words:
    case prop_value_kind::words_or: {
      ASSERT_GT (list.n_words, 0u);
      for (guint w = 0; w < list.n_words; w++)
        EXPECT_EQ (convert (row, list.words[w].text), "{key=u:" + std::to_string (list.words[w].code) + "}");
      const std::string other = convert (row, "no such word");
      if (v.kind == prop_value_kind::words_or) {
        EXPECT_EQ (other, "{key=u:" + number + "}");
      } else {
        EXPECT_EQ (other, "{}");
        g_autofree gchar *warning = g_strdup_printf (PROPERTY_MAPS_WORD_WARNING, list.noun, "no such word");
        EXPECT_EQ (test_log::claim (warning), 1);
      }
      break;
    }
    case prop_value_kind::boolean_text:
      EXPECT_EQ (convert (row, "false"), "{key=s:\"" + std::string (list.words[0].text) + "\"}");
      EXPECT_EQ (convert (row, "true"), "{key=s:\"" + std::string (list.words[1].text) + "\"}");
      break;
    case prop_value_kind::pair:
      EXPECT_EQ (convert (row, "4,5"), "{" + std::string (keys.first) + "=u:4, " + keys.second + "=u:5}");
      break;
    case prop_value_kind::layout:
      EXPECT_EQ (convert (row, "0,1"), "{key=s:\"" + std::to_string (v.number) + "," + std::to_string (1 + v.number) + "\"}");
      break;
    }
  }
}

/* ---- Name index ---- */

TEST (PropMapIndex, EachNameFindsItsOwnRow)
{
  g_autoptr (GHashTable) index = create_property_hash_map ();
  ASSERT_NE (index, nullptr);
  EXPECT_EQ (g_hash_table_size (index), 30u);
  for (gint32 i = 0; i < n_prop_maps; i++) {
    SCOPED_TRACE (prop_maps[i].name);
    /* Whole-text equality, not the pointer: the notification brings its own copy. */
    g_autofree gchar *copy = g_strdup (prop_maps[i].name);
    gpointer stored_key = nullptr;
    gpointer row = nullptr;
    ASSERT_TRUE (g_hash_table_lookup_extended (index, copy, &stored_key, &row));
    EXPECT_EQ (row, &prop_maps[i]);
    /* The row's own name is the key, not a copy of it. */
    EXPECT_EQ (stored_key, prop_maps[i].name);
  }
}

TEST (PropMapIndex, LookupIsExact)
{
  g_autoptr (GHashTable) index = create_property_hash_map ();
  EXPECT_EQ (g_hash_table_lookup (index, "enabled"), &prop_maps[2]);
  for (const char *miss : {"max-viewers", "channels", "Enabled", "ENABLED", "enabled ", " enabled",
                           "enable", "color_enabled", "quenza-strength\n", ""}) {
    SCOPED_TRACE (miss);
    EXPECT_EQ (g_hash_table_lookup (index, miss), nullptr);
  }
}

/* The entry point and every channel share one index by reference; the
 * rows outlive it. */
TEST (PropMapIndex, SharedByReference)
{
  GHashTable *index = create_property_hash_map ();
  GHashTable *shared = g_hash_table_ref (index);
  EXPECT_EQ (shared, index);
  g_hash_table_unref (index);
  EXPECT_EQ (g_hash_table_lookup (shared, "palette"), &prop_maps[10]);
  g_hash_table_unref (shared);
  EXPECT_STREQ (prop_maps[10].name, "palette");

  g_autoptr (GHashTable) other = create_property_hash_map ();
  EXPECT_EQ (g_hash_table_lookup (other, "palette"), &prop_maps[10]);
}

/* ---- Support tests ---- */

struct SupportCase {
  prop_map_supported_fn test;
  const char *test_name;
  bool reads_video_conf;        /* otherwise the channel object */
  const char *property;
};

constexpr SupportCase kSupportCases[] = {
  {prop_supported_bw_encoding, "prop_supported_bw_encoding", true, "bw-encoding"},
  {prop_supported_signed_video, "prop_supported_signed_video", true, "signed-video-supported"},
  {prop_supported_mirror, "prop_supported_mirror", false, "mirror-supported"},
  {prop_supported_palette, "prop_supported_palette", false, "palette-supported"},
  {prop_supported_groupview, "prop_supported_groupview", false, "groupview-supported"},
};

class SupportTest : public LogCaptureTest {
 protected:
  void SetUp () override
  {
    LogCaptureTest::SetUp ();
    video_conf_.reset (G_OBJECT (host_video_conf_new (0)));
    channel_.reset (G_OBJECT (host_channel_new ()));
    /* Handed in place of the object a test must not read: reading it warns. */
    bare_.reset (G_OBJECT (g_object_new (G_TYPE_OBJECT, nullptr)));
  }

  GObjectPtr<GObject> video_conf_, channel_, bare_;
};

TEST_F (SupportTest, AnswersTheBooleanOfItsObject)
{
  for (const SupportCase &c : kSupportCases) {
    SCOPED_TRACE (c.test_name);
    GObject *target = c.reads_video_conf ? video_conf_.get () : channel_.get ();
    GObject *video_conf = c.reads_video_conf ? target : bare_.get ();
    GObject *channel = c.reads_video_conf ? bare_.get () : target;

    g_object_set (target, c.property, TRUE, nullptr);
    EXPECT_TRUE (c.test (video_conf, channel));
    g_object_set (target, c.property, FALSE, nullptr);
    EXPECT_FALSE (c.test (video_conf, channel));
  }
}

/* The read leaves the answer at FALSE; GLib reports the missing property. */
TEST_F (SupportTest, MissingPropertyAnswersFalse)
{
  for (const SupportCase &c : kSupportCases) {
    SCOPED_TRACE (c.test_name);
    GObject *video_conf = c.reads_video_conf ? bare_.get () : video_conf_.get ();
    GObject *channel = c.reads_video_conf ? channel_.get () : bare_.get ();

    EXPECT_FALSE (c.test (video_conf, channel));

    EXPECT_EQ (test_log::claim (std::string ("has no property named '") + c.property + "'"), 1);
  }
}

TEST_F (SupportTest, AlwaysReadsNothing)
{
  EXPECT_TRUE (prop_supported_always (video_conf_.get (), channel_.get ()));
  EXPECT_TRUE (prop_supported_always (nullptr, nullptr));
}

/* The property each support test reads, as tools show it, is the one that
 * decides it: prop_supported_always reads none. */
TEST (PropMapSupportRecord, NamesThePropertyThatDecides)
{
  const prop_support_test *always = property_maps_support_test (prop_supported_always);
  ASSERT_NE (always, nullptr);
  EXPECT_EQ (always->on_channel, FALSE);
  EXPECT_STREQ (always->property, nullptr);
  for (const SupportCase &c : kSupportCases) {
    const prop_support_test *record = property_maps_support_test (c.test);
    ASSERT_NE (record, nullptr);
    SCOPED_TRACE (record->function);
    EXPECT_EQ (record->on_channel, c.reads_video_conf ? FALSE : TRUE);
    EXPECT_STREQ (record->property, c.property);
  }
  for (gint32 i = 0; i < n_prop_maps; i++)
    EXPECT_NE (property_maps_support_test (prop_map_support_fn (prop_maps[i])), nullptr) << prop_maps[i].name;
}

}  // namespace
