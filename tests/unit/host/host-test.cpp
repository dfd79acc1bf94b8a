/* The stand-in host's objects: every other test and the simulator rely on
 * their property types, defaults, text syntax and ownership, so a fault
 * here would show up as a fault of the plug-in. */

#include <gtest/gtest.h>

#include <string>

#include "host.h"
#include "test-log.h"

namespace {

// One expected channel property. The three fields are compared with what the class and a newly
// made channel report.
struct PropertyCase {
  const char *name;
  GType type;
  // Compared with the output of host_object_get_as_string, so numbers and arrays are given in its
  // notation: a double of 30 is "30", a pair is "1920,1080".
  const char *default_text;
};

/* The host's channel properties, their value types and defaults. */
const PropertyCase kChannelProperties[] = {
    {"groupview-supported", G_TYPE_BOOLEAN, "false"},
    {"palette-supported", G_TYPE_BOOLEAN, "false"},
    {"mirror-supported", G_TYPE_BOOLEAN, "true"},
    {"frame-skip-mode", G_TYPE_STRING, "drop"},
    {"h264-profile", G_TYPE_STRING, "high"},
    {"overlays", G_TYPE_STRING, ""},
    {"palette", G_TYPE_STRING, ""},
    {"rc-mode", G_TYPE_STRING, "vbr"},
    {"rc-priority", G_TYPE_STRING, "framerate"},
    {"video-source-string", G_TYPE_STRING, "0"},
    {"quenza-profile", G_TYPE_STRING, "classic"},
    {"quenza-chroma-qp-mode", G_TYPE_STRING, "off"},
    {"quenza-fps-mode", G_TYPE_STRING, "fixed"},
    {"quenza-gop-mode", G_TYPE_STRING, "fixed"},
    {"quenza-strength", G_TYPE_STRING, "off"},
    {"color-enabled", G_TYPE_BOOLEAN, "true"},
    {"enabled", G_TYPE_BOOLEAN, "true"},
    {"mirror-enabled", G_TYPE_BOOLEAN, "false"},
    {"signed-video-enabled", G_TYPE_BOOLEAN, "false"},
    {"square-pixel-enabled", G_TYPE_BOOLEAN, "false"},
    {"mpeg-pcount", G_TYPE_INT, "31"},
    {"compression", G_TYPE_UINT, "30"},
    {"frames-per-second", G_TYPE_UINT, "30"},
    {"quenza-profile-level", G_TYPE_UINT, "0"},
    {"quenza-max-gop-length", G_TYPE_UINT, "300"},
    {"rc-abr-max-bitrate", G_TYPE_UINT, "0"},
    {"rc-abr-target-bitrate", G_TYPE_UINT, "0"},
    {"rc-max-bitrate", G_TYPE_INT, "0"},
    {"rc-abr-retention-time", G_TYPE_INT, "1"},
    {"max-frames-per-second", G_TYPE_DOUBLE, "30"},
    {"resolution-wh", G_TYPE_ARRAY, "1920,1080"},
    {"quenza-min-fps-fraction", G_TYPE_ARRAY, "1,1"},
    {"vbr-mode-bitrate-dummy", G_TYPE_UINT, "0"},
};

class HostTest : public LogCaptureTest {};

// The names in the table are distinct, so an equal count plus a successful lookup for each row
// means the two sets are the same. A property added to the channel class needs a row here.
TEST_F (HostTest, ChannelHasExactlyTheHostProperties)
{
  g_autoptr (HostChannel) channel = host_channel_new ();
  guint n = 0;
  // The call is made for the count it stores in n. GLib gives the caller the list itself, which is
  // freed at once, while the param specs stay with the class.
  g_free (g_object_class_list_properties (G_OBJECT_GET_CLASS (channel), &n));
  EXPECT_EQ (n, G_N_ELEMENTS (kChannelProperties));

  for (const PropertyCase &p : kChannelProperties) {
    SCOPED_TRACE (p.name);
    GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (channel), p.name);
    // Has to stop the test: the next checks read through pspec.
    ASSERT_NE (pspec, nullptr);
    EXPECT_EQ (G_PARAM_SPEC_VALUE_TYPE (pspec), p.type);
    // Both bits must be set. A plain non-zero test of the mask would also accept a property that
    // can be read but not written.
    EXPECT_TRUE ((pspec->flags & G_PARAM_READWRITE) == G_PARAM_READWRITE);
    g_autofree gchar *text = host_object_get_as_string (G_OBJECT (channel), p.name);
    EXPECT_STREQ (text, p.default_text);
  }
}

TEST_F (HostTest, VideoConfDefaults)
{
  g_autoptr (HostVideoConf) conf = host_video_conf_new (0);
  // The three variables start at values other than the expected defaults, so a read that stored
  // nothing would fail the checks below.
  gint max_viewers = 0;
  gboolean signed_video = FALSE;
  gboolean bw = TRUE;
  g_object_get (conf, "max-viewers", &max_viewers, "signed-video-supported", &signed_video, "bw-encoding", &bw, nullptr);
  EXPECT_EQ (max_viewers, 10);
  EXPECT_TRUE (signed_video);
  EXPECT_FALSE (bw);
}

// One text handed to one property. In each row exactly one of reads_back and error is set, and the
// test picks its branch by reads_back.
struct TextCase {
  const char *property;
  const char *text;
  const char *reads_back; /* NULL: rejected */
  const char *error;      /* the message when rejected */
};

// The rows sit on the borders of each type: 4294967295 is the largest 32-bit unsigned value and
// 4294967296 is refused, not wrapped to 0. Values are read back in normal form, so "-0x10" gives
// "-16" and "640, 480" loses its blank, while a string property keeps its blanks.
const TextCase kTextCases[] = {
    {"compression", "4294967295", "4294967295", nullptr},
    {"compression", "0xFFFFFFFF", "4294967295", nullptr},
    {"compression", "4294967296", nullptr, "'4294967296' is not a valid value for 'compression' (unsigned integer)"},
    {"compression", "-1", nullptr, "'-1' is not a valid value for 'compression' (unsigned integer)"},
    {"compression", "abc", nullptr, "'abc' is not a valid value for 'compression' (unsigned integer)"},
    {"compression", "", nullptr, "'' is not a valid value for 'compression' (unsigned integer)"},
    {"compression", " 5", nullptr, "' 5' is not a valid value for 'compression' (unsigned integer)"},
    {"mpeg-pcount", "-2147483648", "-2147483648", nullptr},
    {"mpeg-pcount", "2147483647", "2147483647", nullptr},
    {"mpeg-pcount", "2147483648", nullptr, "'2147483648' is not a valid value for 'mpeg-pcount' (integer)"},
    {"rc-max-bitrate", "-0x10", "-16", nullptr},
    {"enabled", "0", "false", nullptr},
    {"enabled", "true", "true", nullptr},
    {"enabled", "yes", nullptr, "'yes' is not a valid value for 'enabled' (boolean)"},
    {"max-frames-per-second", "29.97", "29.97", nullptr},
    {"max-frames-per-second", "-inf", "-inf", nullptr},
    {"max-frames-per-second", "nan", nullptr, "'nan' is not a valid value for 'max-frames-per-second' (double)"},
    {"max-frames-per-second", "25fps", nullptr, "'25fps' is not a valid value for 'max-frames-per-second' (double)"},
    {"resolution-wh", "640, 480", "640,480", nullptr},
    {"resolution-wh", "1,2,3", "1,2,3", nullptr},
    {"resolution-wh", "", "", nullptr},
    {"resolution-wh", "640,", nullptr, "'640,' is not a valid value for 'resolution-wh' (list of unsigned integers)"},
    {"quenza-strength", " 30 ", " 30 ", nullptr},
    {"no-such-thing", "1", nullptr, "no property 'no-such-thing' on channel object"},
};

TEST_F (HostTest, SetFromStringParsesOrRejects)
{
  for (const TextCase &c : kTextCases) {
    SCOPED_TRACE (std::string (c.property) + " = '" + c.text + "'");
    // A new channel for each row, so that a value set by one row cannot pass for the result of the
    // next.
    g_autoptr (HostChannel) channel = host_channel_new ();
    g_autofree gchar *before = host_object_get_as_string (G_OBJECT (channel), c.property);
    int notified = 0;
    // Without a detail after "notify" the handler counts changes to any property, not just the one
    // being set. The swapped connection passes the counter as first argument, and the plus sign
    // turns the lambda into the plain function pointer that G_CALLBACK can cast.
    g_signal_connect_swapped (channel, "notify", G_CALLBACK (+[] (int *n) { (*n)++; }), &notified);
    g_autoptr (GError) error = nullptr;

    gboolean ok = host_object_set_from_string (G_OBJECT (channel), c.property, c.text, &error);

    g_autofree gchar *after = host_object_get_as_string (G_OBJECT (channel), c.property);
    if (c.reads_back != nullptr) {
      // The message is read only if the expectation fails; on success error is still null.
      EXPECT_TRUE (ok) << error->message;
      EXPECT_STREQ (after, c.reads_back);
      EXPECT_EQ (notified, 1);
    } else {
      EXPECT_FALSE (ok);
      ASSERT_NE (error, nullptr);
      EXPECT_STREQ (error->message, c.error);
      EXPECT_STREQ (after, before) << "a rejected text sets nothing";
      // A notification here would mean that the property was set before the text was found to be
      // bad.
      EXPECT_EQ (notified, 0);
    }
  }
}

TEST_F (HostTest, EverySetNotifiesAlsoWhenUnchanged)
{
  g_autoptr (HostChannel) channel = host_channel_new ();
  int notified = 0;
  // The detail limits the count to this one property.
  g_signal_connect_swapped (channel, "notify::compression", G_CALLBACK (+[] (int *n) { (*n)++; }), &notified);
  // 30 is already the default, so neither call changes the value and both must still notify. The u
  // suffix matters because the variable argument list does no conversion to the property's type.
  g_object_set (channel, "compression", 30u, nullptr);
  g_object_set (channel, "compression", 30u, nullptr);
  EXPECT_EQ (notified, 2);
}

// A null text is a value for a string property but an error for a numeric one.
TEST_F (HostTest, StringsMayBeNull)
{
  g_autoptr (HostChannel) channel = host_channel_new ();
  ASSERT_TRUE (host_object_set_from_string (G_OBJECT (channel), "overlays", nullptr, nullptr));
  g_autofree gchar *overlays = nullptr;
  // Read with g_object_get and not as text, to see the null pointer itself and not some rendering
  // of it.
  g_object_get (channel, "overlays", &overlays, nullptr);
  EXPECT_EQ (overlays, nullptr);

  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (host_object_set_from_string (G_OBJECT (channel), "compression", nullptr, &error));
  // NULL stands without quotes here, which keeps it apart from a text that spells the same word.
  EXPECT_STREQ (error->message, "NULL is not a valid value for 'compression' (unsigned integer)");
}

TEST_F (HostTest, UintArrayTakesAnyLength)
{
  g_autoptr (HostChannel) channel = host_channel_new ();
  const guint wh[] = {640, 480, 7};
  host_object_set_uint_array (G_OBJECT (channel), "resolution-wh", wh, 3);
  g_autofree gchar *three = host_object_get_as_string (G_OBJECT (channel), "resolution-wh");
  EXPECT_STREQ (three, "640,480,7");

  // Null data with length 0 must store an array of no elements, not a null array; the two checks
  // below tell these apart.
  host_object_set_uint_array (G_OBJECT (channel), "quenza-min-fps-fraction", nullptr, 0);
  GArray *fraction = nullptr;
  g_object_get (channel, "quenza-min-fps-fraction", &fraction, nullptr);
  ASSERT_NE (fraction, nullptr);
  EXPECT_EQ (fraction->len, 0u);
  // g_object_get returned a reference that belongs to the caller.
  g_array_unref (fraction);
}

// Follows one array through removal, appending and clearing. The live count shows when channels
// are really freed, the array length what the conf still lists.
TEST_F (HostTest, ChannelsArrayOwnsItsObjects)
{
  g_autoptr (HostVideoConf) conf = host_video_conf_new (3);
  // The exact number also requires that no channel from an earlier test in this process is still
  // alive.
  EXPECT_EQ (host_channel_live_count (), 3u);
  HostChannel *second = host_video_conf_get_channel (conf, 1);
  HostChannel *third = host_video_conf_get_channel (conf, 2);

  GArray *channels = nullptr;
  g_object_get (conf, "channels", &channels, nullptr);
  ASSERT_NE (channels, nullptr);
  ASSERT_EQ (channels->len, 3u);
  EXPECT_EQ (g_array_index (channels, HostChannel *, 1), second);

  /* The reader's reference is to the host's own array: it sees the removal. */
  host_video_conf_destroy_channel (conf, 1);
  EXPECT_EQ (host_channel_live_count (), 2u);
  EXPECT_EQ (channels->len, 2u);
  // Removing index 1 closes the gap: the channel that was at index 2 is now at index 1.
  EXPECT_EQ (host_video_conf_get_channel (conf, 1), third);
  g_array_unref (channels);

  // A null entry is allowed and takes up a place: two channels are left, so the length becomes 3
  // and index 2 reads as null.
  host_video_conf_append_channel (conf, nullptr);
  EXPECT_EQ (host_video_conf_get_n_channels (conf), 3u);
  EXPECT_EQ (host_video_conf_get_channel (conf, 2), nullptr);

  // The array still holds the null entry here, so clearing has to cope with it as well as with the
  // two channels.
  host_video_conf_destroy_all_channels (conf);
  EXPECT_EQ (host_video_conf_get_n_channels (conf), 0u);
  EXPECT_EQ (host_channel_live_count (), 0u);

  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (host_object_set_from_string (G_OBJECT (conf), "channels", "", &error));
  // The refusal is about access, not about the text that was passed.
  EXPECT_STREQ (error->message, "property 'channels' of video conf object is read-only");
}

TEST_F (HostTest, ArrayReferenceKeepsChannelsAliveAfterTheHostObject)
{
  // A plain pointer, because the reference is given up in the middle of the test; an automatic one
  // would release it a second time at the end.
  HostVideoConf *conf = host_video_conf_new (2);
  GArray *channels = nullptr;
  g_object_get (conf, "channels", &channels, nullptr);
  // Drops the conf while the array is still referenced. Both channels must live until the array's
  // last reference goes, when the count falls from 2 to 0.
  g_object_unref (conf);
  EXPECT_EQ (host_channel_live_count (), 2u);
  g_array_unref (channels);
  EXPECT_EQ (host_channel_live_count (), 0u);
}

TEST_F (HostTest, LoaderReportsWhatFailed)
{
  g_autoptr (HostVideoConf) conf = host_video_conf_new (0);
  // Starts as TRUE so that a loader writing FALSE on its failure path would be noticed.
  gboolean result = TRUE;
  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (host_load_plugin ("/nonexistent/plugin.so", conf, &result, &error));
  ASSERT_NE (error, nullptr);
  EXPECT_TRUE (g_error_matches (error, HOST_ERROR, HOST_ERROR_LOAD));
  // Only the path is looked for, which leaves the rest of the wording open.
  EXPECT_NE (std::string (error->message).find ("/nonexistent/plugin.so"), std::string::npos) << error->message;
  EXPECT_TRUE (result) << "the result is left alone on failure";
}

}  // namespace
