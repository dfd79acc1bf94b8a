/* The value converters, driven against the stand-in host's channel object
 * and the stand-in library's maps. */
#include "property_maps.h"

#include "host.h"
#include "ryn-control.h"
#include "test-log.h"
#include "test-objects.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The key most tests hand to a converter. Finding it in the map shows that the converter used the
// caller's key and not one of its own.
constexpr const char *kKey = "key-under-test";
// Lies outside the range of guint32, so it cannot be confused with 0xFFFFFFFF, which the
// rate-control rows expect as a real code.
constexpr gint64 kNoEntry = -1;

/* "{key=u:1, other=b:true}": every entry of the map in insertion order. */
std::string
map_text (RynMap *map)
{
  // Comparing the whole map as one text also catches surplus entries, a wrong value type and a
  // wrong order, which a lookup by key would miss.
  std::string out = "{";
  for (guint i = 0; i < ryn_control_map_size (map); i++) {
    g_autofree gchar *entry = ryn_control_format_entry (ryn_control_map_entry (map, i));
    if (i > 0)
      out += ", ";
    out += entry;
  }
  return out + "}";
}

// The text map_text gives for a map whose single entry is an unsigned integer: the key
// "gop_length" with 32 becomes "{gop_length=u:32}".
std::string
uint_entry (const char *key, guint32 value)
{
  return std::string ("{") + key + "=u:" + std::to_string (value) + "}";
}

/* The warnings logged so far, in order; each must have no log domain.
 * They count as expected from here on: the caller compares them. */
std::vector<std::string>
take_warnings ()
{
  std::vector<std::string> messages;
  for (const LogRecord &record : test_log::at_level (G_LOG_LEVEL_WARNING)) {
    EXPECT_EQ (record.domain, "") << record.message;
    messages.push_back (record.message);
  }
  // Claiming waits until the walk over the records has ended, so that walk does not depend on what
  // claim does to them.
  for (const std::string &message : messages)
    test_log::claim (message);
  return messages;
}

// Gives a braced list a type, since EXPECT_EQ cannot deduce one from the braces alone. An empty
// list stands for no warnings.
std::vector<std::string>
warnings (std::initializer_list<std::string> messages)
{
  return messages;
}

// Turns the optional warning of a table row into the form take_warnings returns. Null becomes an
// empty list, so a row without a warning fails if one is logged.
std::vector<std::string>
warning_or_none (const char *message)
{
  if (message == nullptr)
    return {};
  return {message};
}

// Gives each test a new channel with the host's defaults and an empty map. Tests set a property,
// run one converter on the pair and compare the map.
class ConverterTest : public LogCaptureTest {
 protected:
  void SetUp () override
  {
    // The override replaces the base's SetUp, which would not run without this call.
    LogCaptureTest::SetUp ();
    channel_.reset (G_OBJECT (host_channel_new ()));
    map_.reset (ryn_map_new ());
  }

  GObject *channel () { return channel_.get (); }
  RynMap *map () { return map_.get (); }

  void set_text (const char *property, const char *text)
  {
    // A null text is passed on as the property's value. It does not end the list, because it
    // stands where a value is expected; the last nullptr stands in the place of a name and does.
    g_object_set (channel (), property, text, nullptr);
  }

  /* Sets an integer property of either signedness from the value's low 32 bits. */
  void set_integer (const char *property, gint64 value)
  {
    // The type is looked up because g_object_set takes its value from a variable argument list: a
    // 64-bit argument must be cut to the 32-bit type the property expects.
    GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (channel ()), property);
    // This and the FAIL below return from the helper alone; the calling test goes on with the
    // property unset.
    ASSERT_NE (pspec, nullptr) << property;
    // The value is cut to 32 bits first and then seen as signed, so -1 and 0xFFFFFFFF set the same
    // bits.
    if (G_PARAM_SPEC_VALUE_TYPE (pspec) == G_TYPE_INT)
      g_object_set (channel (), property, (gint) (guint32) value, nullptr);
    else if (G_PARAM_SPEC_VALUE_TYPE (pspec) == G_TYPE_UINT)
      g_object_set (channel (), property, (guint) value, nullptr);
    else
      FAIL () << property << " is not a 32-bit integer property";
  }

  GObjectPtr<GObject> channel_;
  GObjectPtr<RynMap> map_;
};

/* ---- Texts: the six enumerations and the two rate-control lists ---- */

struct TextCase {
  // One host text and what a converter makes of it. The same row type serves the words that match,
  // the misses and the rate-control lists.
  const char *property;
  const char *text;             /* nullptr: the host holds no text */
  prop_map_set_fn set;
  // Wider than the 32 bits written, to leave room for kNoEntry beside all real codes.
  gint64 code;                  /* kNoEntry: nothing written */
  const char *warning;          /* nullptr: no warning */
};

// googletest finds this by argument type and uses it to name the row in a failure. The null check
// is needed because a std::string must not be built from a null pointer.
void
PrintTo (const TextCase &c, std::ostream *os)
{
  *os << property_maps_converter_name (c.set) << " " << c.property << "="
      << (c.text != nullptr ? "'" + std::string (c.text) + "'" : std::string ("NULL"));
}

class TextConverterTest : public ConverterTest, public ::testing::WithParamInterface<TextCase> {};

// One body for three tables. The code column decides between one entry and an empty map, and the
// warning column is compared in all cases, silence included.
TEST_P (TextConverterTest, WritesCodeOrWarns)
{
  const TextCase &c = GetParam ();
  set_text (c.property, c.text);

  // TRUE is expected for misses too: an unknown text is reported by a warning and a missing entry,
  // not by the return value.
  EXPECT_TRUE (c.set (map (), channel (), c.property, kKey));

  // The cast keeps the low 32 bits, so a row with 0xFFFFFFFF expects "u:4294967295".
  EXPECT_EQ (map_text (map ()), c.code == kNoEntry ? "{}" : uint_entry (kKey, (guint32) c.code));
  EXPECT_EQ (take_warnings (), warning_or_none (c.warning));
}

// The strength codes are not consecutive: "20" gives 2 but "30" gives 4, so a code cannot be
// computed from the number. One converter serves both the fps and the gop mode, hence its rows for
// two properties.
constexpr TextCase kEnumerationWords[] = {
  {"quenza-strength", "off", property_maps_set_quenza_strength, 0, nullptr},
  {"quenza-strength", "10", property_maps_set_quenza_strength, 1, nullptr},
  {"quenza-strength", "20", property_maps_set_quenza_strength, 2, nullptr},
  {"quenza-strength", "30", property_maps_set_quenza_strength, 4, nullptr},
  {"quenza-strength", "40", property_maps_set_quenza_strength, 5, nullptr},
  {"quenza-strength", "50", property_maps_set_quenza_strength, 6, nullptr},
  {"quenza-fps-mode", "fixed", property_maps_set_quenza_fixed_dynamic, 0, nullptr},
  {"quenza-fps-mode", "dynamic", property_maps_set_quenza_fixed_dynamic, 1, nullptr},
  {"quenza-gop-mode", "fixed", property_maps_set_quenza_fixed_dynamic, 0, nullptr},
  {"quenza-gop-mode", "dynamic", property_maps_set_quenza_fixed_dynamic, 1, nullptr},
  {"quenza-chroma-qp-mode", "off", property_maps_set_quenza_chroma_qp_mode, 0, nullptr},
  {"quenza-chroma-qp-mode", "on", property_maps_set_quenza_chroma_qp_mode, 1, nullptr},
  {"quenza-profile", "classic", property_maps_set_quenza_profile, 0, nullptr},
  {"quenza-profile", "storage", property_maps_set_quenza_profile, 1, nullptr},
  {"h264-profile", "baseline", property_maps_set_h264_profile, 0, nullptr},
  {"h264-profile", "main", property_maps_set_h264_profile, 1, nullptr},
  {"h264-profile", "high", property_maps_set_h264_profile, 2, nullptr},
  {"frame-skip-mode", "drop", property_maps_set_frame_skip_mode, 0, nullptr},
  {"frame-skip-mode", "empty", property_maps_set_frame_skip_mode, 1, nullptr},
};
INSTANTIATE_TEST_SUITE_P (EveryWord, TextConverterTest, ::testing::ValuesIn (kEnumerationWords));

/* Whole-text, case-sensitive: a capital, a trailing blank or a neighbouring
 * number is no match. */
constexpr TextCase kEnumerationMisses[] = {
  {"quenza-strength", "25", property_maps_set_quenza_strength, kNoEntry, "Unsupported Quenza strength: '25'"},
  {"quenza-strength", "3", property_maps_set_quenza_strength, kNoEntry, "Unsupported Quenza strength: '3'"},
  {"quenza-strength", "", property_maps_set_quenza_strength, kNoEntry, "Unsupported Quenza strength: ''"},
  {"quenza-strength", "Off", property_maps_set_quenza_strength, kNoEntry, "Unsupported Quenza strength: 'Off'"},
  {"quenza-strength", "off ", property_maps_set_quenza_strength, kNoEntry, "Unsupported Quenza strength: 'off '"},
  {"quenza-strength", nullptr, property_maps_set_quenza_strength, kNoEntry, "Unsupported Quenza strength: '(null)'"},
  {"quenza-fps-mode", "Fixed", property_maps_set_quenza_fixed_dynamic, kNoEntry, "Unsupported Quenza value: 'Fixed'"},
  {"quenza-gop-mode", "dynamic ", property_maps_set_quenza_fixed_dynamic, kNoEntry, "Unsupported Quenza value: 'dynamic '"},
  {"quenza-gop-mode", nullptr, property_maps_set_quenza_fixed_dynamic, kNoEntry, "Unsupported Quenza value: '(null)'"},
  {"quenza-chroma-qp-mode", "ON", property_maps_set_quenza_chroma_qp_mode, kNoEntry, "Unsupported Quenza chroma-qp-mode: 'ON'"},
  {"quenza-chroma-qp-mode", "on ", property_maps_set_quenza_chroma_qp_mode, kNoEntry, "Unsupported Quenza chroma-qp-mode: 'on '"},
  {"quenza-chroma-qp-mode", "", property_maps_set_quenza_chroma_qp_mode, kNoEntry, "Unsupported Quenza chroma-qp-mode: ''"},
  {"quenza-profile", "Classic", property_maps_set_quenza_profile, kNoEntry, "Unsupported Quenza profile: 'Classic'"},
  {"quenza-profile", "storage ", property_maps_set_quenza_profile, kNoEntry, "Unsupported Quenza profile: 'storage '"},
  {"quenza-profile", nullptr, property_maps_set_quenza_profile, kNoEntry, "Unsupported Quenza profile: '(null)'"},
  {"h264-profile", "High", property_maps_set_h264_profile, kNoEntry, "Unsupported h264_profile: 'High'"},
  {"h264-profile", "main ", property_maps_set_h264_profile, kNoEntry, "Unsupported h264_profile: 'main '"},
  {"h264-profile", nullptr, property_maps_set_h264_profile, kNoEntry, "Unsupported h264_profile: '(null)'"},
  {"frame-skip-mode", "Drop", property_maps_set_frame_skip_mode, kNoEntry, "Unsupported frame-skip-mode: 'Drop'"},
  {"frame-skip-mode", "empty ", property_maps_set_frame_skip_mode, kNoEntry, "Unsupported frame-skip-mode: 'empty '"},
  {"frame-skip-mode", nullptr, property_maps_set_frame_skip_mode, kNoEntry, "Unsupported frame-skip-mode: '(null)'"},
  /* A text that looks like a format is only ever an argument. */
  {"h264-profile", "%s%n%s", property_maps_set_h264_profile, kNoEntry, "Unsupported h264_profile: '%s%n%s'"},
};
// A null text counts as a miss and is shown as '(null)', which keeps it apart from the empty text,
// shown as ''.
INSTANTIATE_TEST_SUITE_P (Misses, TextConverterTest, ::testing::ValuesIn (kEnumerationMisses));

/* Rate control always writes; all 32 bits set for anything off the list,
 * without a word in the log. */
constexpr TextCase kRateControl[] = {
  {"rc-mode", "abr", property_maps_set_rc_mode, 3, nullptr},
  {"rc-mode", "mbr", property_maps_set_rc_mode, 2, nullptr},
  {"rc-mode", "cbr", property_maps_set_rc_mode, 2, nullptr},
  {"rc-mode", "vbr", property_maps_set_rc_mode, 1, nullptr},
  {"rc-mode", "CBR", property_maps_set_rc_mode, 0xFFFFFFFF, nullptr},
  {"rc-mode", "Abr", property_maps_set_rc_mode, 0xFFFFFFFF, nullptr},
  {"rc-mode", "cbr ", property_maps_set_rc_mode, 0xFFFFFFFF, nullptr},
  {"rc-mode", "", property_maps_set_rc_mode, 0xFFFFFFFF, nullptr},
  {"rc-mode", nullptr, property_maps_set_rc_mode, 0xFFFFFFFF, nullptr},
  {"rc-priority", "quality", property_maps_set_rc_priority, 1, nullptr},
  {"rc-priority", "framerate", property_maps_set_rc_priority, 0, nullptr},
  {"rc-priority", "fullframerate", property_maps_set_rc_priority, 2, nullptr},
  {"rc-priority", "Quality", property_maps_set_rc_priority, 0xFFFFFFFF, nullptr},
  {"rc-priority", "framerate ", property_maps_set_rc_priority, 0xFFFFFFFF, nullptr},
  {"rc-priority", "", property_maps_set_rc_priority, 0xFFFFFFFF, nullptr},
  {"rc-priority", nullptr, property_maps_set_rc_priority, 0xFFFFFFFF, nullptr},
};
// "mbr" and "cbr" share code 2. The null warnings in these rows are checks as well: a converter
// that began to log unknown rate-control words would fail here.
INSTANTIATE_TEST_SUITE_P (RateControl, TextConverterTest, ::testing::ValuesIn (kRateControl));

/* ---- 32-bit integers: as read, scaled, or raised by one ---- */

struct IntegerCase {
  const char *property;
  gint64 value;                 /* its low 32 bits go to the property */
  prop_map_set_fn set;
  const char *key;              /* handed to the converter */
  // Equal to key for converters that use the caller's key, and "gop_length" where the converter
  // has a fixed one.
  const char *written_key;
  // The result modulo 2^32, also for signed properties: -1 raised by one is 0.
  guint32 written;
};

void
PrintTo (const IntegerCase &c, std::ostream *os)
{
  *os << property_maps_converter_name (c.set) << " " << c.property << "=" << c.value;
}

class IntegerConverterTest : public ConverterTest,
                             public ::testing::WithParamInterface<IntegerCase> {};

TEST_P (IntegerConverterTest, WritesWrappedValue)
{
  const IntegerCase &c = GetParam ();
  set_integer (c.property, c.value);

  EXPECT_TRUE (c.set (map (), channel (), c.property, c.key));

  // Comparing the whole map shows that nothing was stored under the passed key when another one is
  // expected.
  EXPECT_EQ (map_text (map ()), uint_entry (c.written_key, c.written));
}

// The results follow from arithmetic modulo 2^32. 4194303 * 1024 is 4294966272, one step more is
// exactly 2^32 and gives 0. 49710 * 86400 is 4294944000, still in range, while 49711 * 86400 is
// 4295030400, which leaves 63104 after subtracting 4294967296. INT32_MIN gives 0 in both scalings
// because 2^31 times an even number is a multiple of 2^32.
constexpr IntegerCase kIntegerCases[] = {
  {"compression", 30, property_maps_set_uint32, kKey, kKey, 30},
  {"compression", 0, property_maps_set_uint32, kKey, kKey, 0},
  {"frames-per-second", 0xFFFFFFFF, property_maps_set_uint32, kKey, kKey, 0xFFFFFFFF},
  {"quenza-max-gop-length", 300, property_maps_set_uint32, kKey, kKey, 300},
  /* The largest value whose product with 1024 stays below 2^32, and the next. */
  {"rc-abr-max-bitrate", 4194303, property_maps_set_kbit, kKey, kKey, 4294966272u},
  {"rc-abr-max-bitrate", 4194304, property_maps_set_kbit, kKey, kKey, 0},
  {"rc-abr-max-bitrate", 0xFFFFFFFF, property_maps_set_kbit, kKey, kKey, 4294966272u},
  {"rc-abr-target-bitrate", 1000, property_maps_set_kbit, kKey, kKey, 1024000},
  /* A signed host property: its 32 bits as they are. */
  {"rc-max-bitrate", 4194303, property_maps_set_kbit, kKey, kKey, 4294966272u},
  {"rc-max-bitrate", -1, property_maps_set_kbit, kKey, kKey, 4294966272u},
  {"rc-max-bitrate", INT32_MIN, property_maps_set_kbit, kKey, kKey, 0},
  {"rc-abr-retention-time", 1, property_maps_set_days_as_seconds, kKey, kKey, 86400},
  {"rc-abr-retention-time", 49710, property_maps_set_days_as_seconds, kKey, kKey, 4294944000u},
  {"rc-abr-retention-time", 49711, property_maps_set_days_as_seconds, kKey, kKey, 63104},
  {"rc-abr-retention-time", -1, property_maps_set_days_as_seconds, kKey, kKey, 4294880896u},
  {"rc-abr-retention-time", INT32_MIN, property_maps_set_days_as_seconds, kKey, kKey, 0},
  /* No key of its own: always "gop_length". */
  {"mpeg-pcount", 0, property_maps_set_mpeg_pcount, nullptr, "gop_length", 1},
  {"mpeg-pcount", 31, property_maps_set_mpeg_pcount, nullptr, "gop_length", 32},
  {"mpeg-pcount", -1, property_maps_set_mpeg_pcount, nullptr, "gop_length", 0},
  {"mpeg-pcount", INT32_MAX, property_maps_set_mpeg_pcount, nullptr, "gop_length", 2147483648u},
  {"mpeg-pcount", INT32_MIN, property_maps_set_mpeg_pcount, kKey, "gop_length", 2147483649u},
};
// The pcount rows check that the addition is done without signed overflow: INT32_MAX becomes
// 2147483648 as an unsigned value. The last row passes a key of its own and still expects
// "gop_length".
INSTANTIATE_TEST_SUITE_P (Integers, IntegerConverterTest, ::testing::ValuesIn (kIntegerCases));

/* ---- Booleans: as read, inverted, or as a pixel aspect ---- */

struct BooleanCase {
  const char *property;
  gboolean value;
  prop_map_set_fn set;
  // A full map text and not a boolean, because the aspect converter writes a string where the
  // others write a boolean.
  const char *written;          /* the map's text */
};

void
PrintTo (const BooleanCase &c, std::ostream *os)
{
  *os << property_maps_converter_name (c.set) << " " << c.property << "=" << (c.value ? "true" : "false");
}

class BooleanConverterTest : public ConverterTest,
                             public ::testing::WithParamInterface<BooleanCase> {};

TEST_P (BooleanConverterTest, Writes)
{
  const BooleanCase &c = GetParam ();
  // The value is set for each row even where it equals the host's default, so the rows do not rest
  // on those defaults.
  g_object_set (channel (), c.property, c.value, nullptr);

  EXPECT_TRUE (c.set (map (), channel (), c.property, kKey));

  EXPECT_EQ (map_text (map ()), c.written);
}

// "color-enabled" goes out inverted, so TRUE is expected as false. The plain rows include both
// values, which would expose a converter that writes a constant.
constexpr BooleanCase kBooleanCases[] = {
  {"enabled", TRUE, property_maps_set_boolean, "{key-under-test=b:true}"},
  {"enabled", FALSE, property_maps_set_boolean, "{key-under-test=b:false}"},
  {"mirror-enabled", TRUE, property_maps_set_boolean, "{key-under-test=b:true}"},
  {"signed-video-enabled", FALSE, property_maps_set_boolean, "{key-under-test=b:false}"},
  {"color-enabled", TRUE, property_maps_set_boolean_inverted, "{key-under-test=b:false}"},
  {"color-enabled", FALSE, property_maps_set_boolean_inverted, "{key-under-test=b:true}"},
  {"square-pixel-enabled", TRUE, property_maps_set_sar, "{key-under-test=s:\"square\"}"},
  {"square-pixel-enabled", FALSE, property_maps_set_sar, "{key-under-test=s:\"auto\"}"},
};
INSTANTIATE_TEST_SUITE_P (Booleans, BooleanConverterTest, ::testing::ValuesIn (kBooleanCases));

/* ---- Double, string and the dummy ---- */

TEST_F (ConverterTest, DoubleIsWrittenAsRead)
{
  // All values go through the same map and key, so each write has to replace the one before.
  for (gdouble value : {29.97, 0.0, -1.5, 1e300}) {
    SCOPED_TRACE (value);
    g_object_set (channel (), "max-frames-per-second", value, nullptr);

    EXPECT_TRUE (property_maps_set_double (map (), channel (), "max-frames-per-second", kKey));

    // Looked up again after each write, since an entry pointer from the previous round may no
    // longer be valid.
    const CallEntry *entry = ryn_control_map_lookup (map (), kKey);
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ (entry->type, CALL_VALUE_DOUBLE);
    // Exact comparison is right here: the value is passed through without arithmetic, so not a bit
    // may change.
    EXPECT_EQ (entry->d, value);
    // Still one entry after several writes: a repeated key replaces and does not append.
    EXPECT_EQ (ryn_control_map_size (map ()), 1u);
  }
}

TEST_F (ConverterTest, StringIsWrittenAsRead)
{
  // The text with percent signs must arrive unchanged, which it would not if it were used as a
  // format on the way.
  for (const char *text : {"", "iron", "%s%n%s"}) {
    SCOPED_TRACE (text);
    g_object_set (channel (), "palette", text, nullptr);

    EXPECT_TRUE (property_maps_set_string (map (), channel (), "palette", kKey));

    const CallEntry *entry = ryn_control_map_lookup (map (), kKey);
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ (entry->type, CALL_VALUE_STRING);
    EXPECT_STREQ (entry->s, text);
  }
}

TEST_F (ConverterTest, DummyBitrateIsAlwaysZero)
{
  // A value other than 0, so that a converter which did read the property would write 77 and fail.
  g_object_set (channel (), "vbr-mode-bitrate-dummy", 77u, nullptr);
  EXPECT_TRUE (property_maps_set_zero (map (), channel (), "vbr-mode-bitrate-dummy", kKey));
  EXPECT_EQ (map_text (map ()), uint_entry (kKey, 0));

  /* Never read: an object without the property draws no complaint from GLib. */
  g_autoptr (GObject) bare = G_OBJECT (g_object_new (G_TYPE_OBJECT, nullptr));
  // A second map, because the first already holds the entry that is expected here.
  g_autoptr (RynMap) other = ryn_map_new ();
  EXPECT_TRUE (property_maps_set_zero (other, bare, "vbr-mode-bitrate-dummy", kKey));
  EXPECT_EQ (map_text (other), uint_entry (kKey, 0));
  // Reading a missing property makes GLib warn, as MissingPropertyReadsAsZero shows, so an empty
  // list proves that no read took place.
  EXPECT_EQ (take_warnings (), warnings ({}));
}

/* ---- Pairs from an array ---- */

struct PairCase {
  const char *property;
  prop_map_set_fn set;
  // Separates a null array from an array of length 0: the converters word their warnings
  // differently for the two. When it is set, values is not used.
  bool no_array;
  std::vector<guint> values;
  const char *written;
  const char *warning;
};

void
PrintTo (const PairCase &c, std::ostream *os)
{
  *os << property_maps_converter_name (c.set) << " " << c.property << " with "
      << (c.no_array ? std::string ("no array") : std::to_string (c.values.size ()) + " values");
}

class PairConverterTest : public ConverterTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P (PairConverterTest, WritesFirstTwoElements)
{
  const PairCase &c = GetParam ();
  // The first nullptr is the property's value, the second ends the argument list.
  if (c.no_array)
    g_object_set (channel (), c.property, nullptr, nullptr);
  else
    host_object_set_uint_array (channel (), c.property, c.values.data (), c.values.size ());

  /* The rows hand over the empty key, which plays no part. */
  EXPECT_TRUE (c.set (map (), channel (), c.property, ""));

  // An array that is too short must leave the map empty. Writing the width and then giving up on
  // the height would show here.
  EXPECT_EQ (map_text (map ()), c.written);
  EXPECT_EQ (take_warnings (), warning_or_none (c.warning));
}

// Surplus elements are ignored without a warning, but fewer than two are refused. The values
// themselves are not checked: a height of 0 and a width of 4294967295 both go out as they are.
const PairCase kPairCases[] = {
  {"resolution-wh", property_maps_set_resolution, false, {1920, 1080}, "{width=u:1920, height=u:1080}", nullptr},
  {"resolution-wh", property_maps_set_resolution, false, {640, 480, 99}, "{width=u:640, height=u:480}", nullptr},
  {"resolution-wh", property_maps_set_resolution, false, {0xFFFFFFFF, 0}, "{width=u:4294967295, height=u:0}", nullptr},
  {"resolution-wh", property_maps_set_resolution, false, {640}, "{}", "Property 'resolution-wh' holds 1 values, expected 2"},
  {"resolution-wh", property_maps_set_resolution, false, {}, "{}", "Property 'resolution-wh' holds 0 values, expected 2"},
  {"resolution-wh", property_maps_set_resolution, true, {}, "{}", "Property 'resolution-wh' holds no array, expected 2 values"},
  {"quenza-min-fps-fraction", property_maps_set_quenza_min_fps, false, {30000, 1001}, "{quenza.min_fps_num=u:30000, quenza.min_fps_den=u:1001}", nullptr},
  {"quenza-min-fps-fraction", property_maps_set_quenza_min_fps, false, {1, 2, 3}, "{quenza.min_fps_num=u:1, quenza.min_fps_den=u:2}", nullptr},
  {"quenza-min-fps-fraction", property_maps_set_quenza_min_fps, false, {5}, "{}", "Property 'quenza-min-fps-fraction' holds 1 values, expected 2"},
  {"quenza-min-fps-fraction", property_maps_set_quenza_min_fps, false, {}, "{}", "Property 'quenza-min-fps-fraction' holds 0 values, expected 2"},
  {"quenza-min-fps-fraction", property_maps_set_quenza_min_fps, true, {}, "{}", "Property 'quenza-min-fps-fraction' holds no array, expected 2 values"},
};
INSTANTIATE_TEST_SUITE_P (Pairs, PairConverterTest, ::testing::ValuesIn (kPairCases));

/* Two 16-bit elements fill the bytes of one 32-bit element: not a pair. */
TEST_F (ConverterTest, PairOfNarrowElementsIsRefused)
{
  // The length is 2, as expected for a pair, so the count alone would let this array through. Read
  // as 32-bit elements, the second one would lie behind the four bytes stored.
  GArray *narrow = g_array_new (FALSE, FALSE, sizeof (guint16));
  const guint16 values[] = {640, 480};
  g_array_append_vals (narrow, values, G_N_ELEMENTS (values));
  g_object_set (channel (), "resolution-wh", narrow, nullptr);
  // The object took its own reference when the property was set, so the one from g_array_new is
  // released here.
  g_array_unref (narrow);

  EXPECT_TRUE (property_maps_set_resolution (map (), channel (), "resolution-wh", ""));

  EXPECT_EQ (map_text (map ()), "{}");
  EXPECT_EQ (take_warnings (),
             warnings ({"Property 'resolution-wh' holds elements of 2 bytes, expected 4"}));
}

/* ---- Layout ---- */

struct LayoutCase {
  const char *text;
  const char *written;
  bool warns;
};

void
PrintTo (const LayoutCase &c, std::ostream *os)
{
  *os << "layout '" << c.text << "'";
}

class LayoutConverterTest : public ConverterTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P (LayoutConverterTest, RaisesEveryNumberByOne)
{
  const LayoutCase &c = GetParam ();
  set_text ("video-source-string", c.text);

  EXPECT_TRUE (property_maps_set_layout (map (), channel (), "video-source-string", kKey));

  // Holds for faulty texts too: the part read before the bad character is still written, along
  // with the warning.
  ASSERT_EQ (ryn_control_map_size (map ()), 1u);
  const CallEntry *entry = ryn_control_map_lookup (map (), kKey);
  ASSERT_NE (entry, nullptr);
  ASSERT_EQ (entry->type, CALL_VALUE_STRING);
  EXPECT_STREQ (entry->s, c.written);
  // The warning quotes the whole text, not the rest at which the scan stopped.
  const std::string warning = std::string ("Incorrect layout: ") + c.text;
  EXPECT_EQ (take_warnings (), warning_or_none (c.warns ? warning.c_str () : nullptr));
}

// A place without digits counts as 0 and is raised to 1. That is why the empty text gives "1", and
// "3," gives "4,1" with a number after the last comma. Leading zeros vanish, so "007" gives "8".
// In "1a2" the scan ends at the letter, and the 2 behind it is lost.
constexpr LayoutCase kLayoutExamples[] = {
  {"", "1", false},
  {"0,1:2", "1,2:3", false},
  {"3,", "4,1", false},
  {",:", "1,1:1", false},
  {"007", "8", false},
  {"9", "10", false},
  {"1a2", "2", true},
};
INSTANTIATE_TEST_SUITE_P (Examples, LayoutConverterTest, ::testing::ValuesIn (kLayoutExamples));

// 12345678901 modulo 2^32 is 3755744309; one more is 3755744310, which prints as -539222986 when
// taken as signed. Likewise 4294967295 becomes 0 and 2147483647 becomes -2147483648. For "-1" the
// scan ends at the sign, before any digit, so the result is 0 raised to "1".
constexpr LayoutCase kLayoutEdges[] = {
  /* Numbers wrap modulo 2^32 before one is added, and print signed. */
  {"4294967296", "1", false},
  {"4294967295", "0", false},
  {"2147483647", "-2147483648", false},
  {"12345678901", "-539222986", false},
  {"0,4294967296:1", "1,1:2", false},
  /* Anything but digits and separators ends the scan, blanks and signs too. */
  {" 1", "1", true},
  {"1 ", "2", true},
  {"1;2", "2", true},
  {"-1", "1", true},
  /* The first byte of a non-ASCII character ends it. */
  {"12\xC3\xA9", "13", true},
  {"1,\xE2\x82\xAC", "2,1", true},
  /* Truncated multi-byte sequences: the scan stays inside the text. */
  {"12\xC3", "13", true},
  {"\xE0", "1", true},
  {"3:\xF0\x9F", "4:1", true},
};
// The first byte of a truncated sequence announces more bytes than follow. A scan that skipped
// ahead by the announced length would step over the terminating zero.
INSTANTIATE_TEST_SUITE_P (Edges, LayoutConverterTest, ::testing::ValuesIn (kLayoutEdges));

/* A text that ends right before a page that cannot be read: a scan that
 * steps past the terminating zero faults. */
class GuardedText {
 public:
  explicit GuardedText (const char *text)
  {
    // The page size differs between systems, so it is asked for at run time.
    page_ = (gsize) sysconf (_SC_PAGESIZE);
    // Two adjacent pages: the first holds the text, the second becomes the barrier.
    base_ = mmap (nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // text_ stays null, so get() tells the caller that the setup failed.
    if (base_ == MAP_FAILED)
      return;
    const gsize size = strlen (text) + 1;
    // Puts the terminating zero in the last byte of the first page. With pages of 4096 bytes and a
    // three-byte text, size is 4, the text starts at offset 4092 and the zero lies at 4095. The
    // text with its zero has to fit into one page.
    text_ = static_cast<char *> (base_) + page_ - size;
    memcpy (text_, text, size);
    // Without the protection a read past the end would go unnoticed, so a failure here is reported
    // through a null text as well.
    if (mprotect (static_cast<char *> (base_) + page_, page_, PROT_NONE) != 0)
      text_ = nullptr;
  }
  ~GuardedText ()
  {
    // Depends on the mapping and not on text_, because the pages also have to go when only
    // mprotect failed.
    if (base_ != MAP_FAILED)
      munmap (base_, 2 * page_);
  }
  // A copy would unmap the same pages a second time.
  GuardedText (const GuardedText &) = delete;
  GuardedText &operator= (const GuardedText &) = delete;

  // Null if the setup failed. The pointer is valid only as long as this object lives.
  const char *get () const { return text_; }

 private:
  gsize page_ = 0;
  // mmap reports failure with this value and not with null, so it also serves as the mark for
  // nothing mapped.
  void *base_ = MAP_FAILED;
  char *text_ = nullptr;
};

// Runs the layout converter in a child process on texts that end at the barrier. The child exits
// with 0 for the right result and 3 for a wrong or missing one, so a bad value can be told from a
// fault.
TEST (LayoutBoundsDeathTest, ScanStaysInsideTruncatedText)
{
  // In this style the child is a plain fork that goes on from here, so it inherits the mapping and
  // the rogue object prepared by the parent.
  GTEST_FLAG_SET (death_test_style, "fast");
  const LayoutCase truncated[] = {{"12\xC3", "13", true}, {"\xE0", "1", true}, {"7,\xF0\x9F\x98", "8,1", true}};
  for (const LayoutCase &c : truncated) {
    SCOPED_TRACE (testing::PrintToString (c));
    GuardedText text (c.text);
    // Keeps a failed setup from passing as a successful run.
    ASSERT_NE (text.get (), nullptr);
    g_autoptr (PmRogue) rogue = pm_rogue_new ();
    // The check has force only if the property hands out this very pointer: a copy of the text
    // would lie elsewhere and no longer end at the barrier.
    pm_rogue_set_static_text (rogue, text.get ());

    /* In a child: a read past the text ends it with SIGSEGV instead of 0. */
    EXPECT_EXIT (
      {
        g_autoptr (RynMap) map = ryn_map_new ();
        property_maps_set_layout (map, G_OBJECT (rogue), "static-text", kKey);
        const CallEntry *entry = ryn_control_map_lookup (map, kKey);
        _exit (entry != nullptr && g_strcmp0 (entry->s, c.written) == 0 ? 0 : 3);
      },
      ::testing::ExitedWithCode (0), "");
  }
}

/* ---- What GLib does to a typed read ---- */

/* A missing property leaves the value at its type's zero; GLib says why. */
TEST_F (ConverterTest, MissingPropertyReadsAsZero)
{
  g_autoptr (GObject) bare = G_OBJECT (g_object_new (G_TYPE_OBJECT, nullptr));

  EXPECT_TRUE (property_maps_set_uint32 (map (), bare, "compression", kKey));

  EXPECT_EQ (map_text (map ()), uint_entry (kKey, 0));
  // The result 1 means that GLib complained once. Claiming the message also marks it as expected.
  EXPECT_EQ (test_log::claim ("has no property named 'compression'"), 1);
}

/* A property of a type GLib cannot transform keeps the value as it was set
 * up: the type assertion holds and the default goes out. */
TEST_F (ConverterTest, UntransformableTypeReadsAsDefault)
{
  g_autoptr (PmRogue) rogue = pm_rogue_new ();

  // "text" is a string property, and GLib has no conversion from string to boolean. The read fails
  // with a message, and the converter still returns TRUE.
  EXPECT_TRUE (property_maps_set_boolean (map (), G_OBJECT (rogue), "text", kKey));

  EXPECT_EQ (map_text (map ()), "{key-under-test=b:false}");
  EXPECT_EQ (test_log::claim ("can't retrieve property 'text' of type 'gchararray' as value of type 'gboolean'"), 1);
}

/* ---- Assertions ---- */

struct AssertionCase {
  prop_map_set_fn set;
  const char *property;         /* on PmRogue */
  const char *expression;       /* as a regular expression */
};

// Each row pairs a converter with the broken property of the type it reads: the pcount converter,
// for example, reads a signed integer and so needs "broken-int". Changing the type a converter
// reads means changing both columns.
constexpr AssertionCase kTypeAssertions[] = {
  {property_maps_set_boolean, "broken-boolean", "G_VALUE_HOLDS \\(&value, G_TYPE_BOOLEAN\\)"},
  {property_maps_set_boolean_inverted, "broken-boolean", "G_VALUE_HOLDS \\(&value, G_TYPE_BOOLEAN\\)"},
  {property_maps_set_sar, "broken-boolean", "G_VALUE_HOLDS \\(&value, G_TYPE_BOOLEAN\\)"},
  {property_maps_set_uint32, "broken-uint", "G_VALUE_HOLDS \\(&value, G_TYPE_UINT\\)"},
  {property_maps_set_mpeg_pcount, "broken-int", "G_VALUE_HOLDS \\(&value, G_TYPE_INT\\)"},
  {property_maps_set_string, "broken-string", "G_VALUE_HOLDS \\(&value, G_TYPE_STRING\\)"},
  {property_maps_set_layout, "broken-string", "G_VALUE_HOLDS \\(&value, G_TYPE_STRING\\)"},
  {property_maps_set_h264_profile, "broken-string", "G_VALUE_HOLDS \\(&value, G_TYPE_STRING\\)"},
  {property_maps_set_frame_skip_mode, "broken-string", "G_VALUE_HOLDS \\(&value, G_TYPE_STRING\\)"},
  {property_maps_set_quenza_profile, "broken-string", "G_VALUE_HOLDS \\(&value, G_TYPE_STRING\\)"},
  {property_maps_set_quenza_chroma_qp_mode, "broken-string", "G_VALUE_HOLDS \\(&value, G_TYPE_STRING\\)"},
  {property_maps_set_quenza_fixed_dynamic, "broken-string", "G_VALUE_HOLDS \\(&value, G_TYPE_STRING\\)"},
  {property_maps_set_quenza_strength, "broken-string", "G_VALUE_HOLDS \\(&value, G_TYPE_STRING\\)"},
  {property_maps_set_resolution, "broken-array", "G_VALUE_HOLDS \\(&value, G_TYPE_ARRAY\\)"},
  {property_maps_set_quenza_min_fps, "broken-array", "G_VALUE_HOLDS \\(&value, G_TYPE_ARRAY\\)"},
};

// Builds the pattern for a GLib assertion message, with any line number. File and function are
// fixed, so the assertion must stand in the converter itself: moving it into a shared helper would
// change the reported name and fail these tests.
std::string
assertion_pattern (const char *function, const char *expression)
{
  return std::string ("src/property_maps\\.cpp:[0-9]+:") + function +
         ": assertion failed: \\(" + expression + "\\)";
}

/* GLib keeps the type a value was set up with, so only a getter that
 * breaks the value contract trips the check after a typed read. */
TEST (ConverterDeathTest, TypedReadChecksValueType)
{
  GTEST_FLAG_SET (death_test_style, "fast");
  g_autoptr (PmRogue) rogue = pm_rogue_new ();
  g_autoptr (RynMap) map = ryn_map_new ();
  for (const AssertionCase &c : kTypeAssertions) {
    SCOPED_TRACE (property_maps_converter_name (c.set));
    // The call runs in a child process, so the abort ends only that child and the loop goes on
    // with the next row. The parent's map is not touched either.
    EXPECT_DEATH (c.set (map, G_OBJECT (rogue), c.property, kKey),
                  assertion_pattern (property_maps_converter_name (c.set), c.expression));
  }
}

TEST (ConverterDeathTest, NullTextIsAContractViolation)
{
  GTEST_FLAG_SET (death_test_style, "fast");
  g_autoptr (GObject) channel = G_OBJECT (host_channel_new ());
  g_autoptr (RynMap) map = ryn_map_new ();
  // Both properties are set to null; the third nullptr ends the list.
  g_object_set (channel, "overlays", nullptr, "video-source-string", nullptr, nullptr);

  // Unlike the enumeration converters, which warn about a null text and go on, the string and
  // layout converters abort. Whoever calls them has to make sure that the property holds a text.
  EXPECT_DEATH (property_maps_set_string (map, channel, "overlays", kKey),
                assertion_pattern ("property_maps_set_string", "set_value != NULL"));
  EXPECT_DEATH (property_maps_set_layout (map, channel, "video-source-string", kKey),
                assertion_pattern ("property_maps_set_layout", "layout != NULL"));
}

}  // namespace
