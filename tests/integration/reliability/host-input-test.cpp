/* Bad input from the host, through the loaded module: texts outside the
 * word lists, empty, 1 MiB long and not UTF-8; layouts with every kind of
 * character that is not a digit or a separator; arrays of zero, one and many
 * elements. Each value is met twice: at start-up (channel 1 holds it when
 * the plug-in wires it) and in a notification (the host sets it again).
 * Nothing may crash or stay alive, and each logs what the plug-in documents
 * for it: the test claims those lines exactly, and any other warning or
 * critical fails it. There is no system bus: the feature flag client's two
 * start-up lines are expected as well. */

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"
#include "reliability-support.h"
#include "ryn-control.h"
#include "test-log.h"

namespace {

using namespace reliability;

constexpr guint32 kRateControlUnknown = 0xFFFFFFFFu;
const std::string kOneMiB (1024 * 1024, 'a');

/* format with its one "%s" replaced by text. */
std::string
fill (const std::string &format, const std::string &text)
{
  std::string line = format;
  line.replace (line.find ("%s"), 2, text);
  return line;
}

class HostInputTest : public TwoChannelHostTest {
 protected:
  /* Loads the module; the flag client's lines are claimed, the rest is
   * left for the test. */
  void Load ()
  {
    EXPECT_TRUE (load_plugin (conf_.get ()));
    EXPECT_EQ (live_objects (), live_objects (0, 0, 2, 0)) << "after start-up";
    EXPECT_EQ (test_log::claim (kNoBusCritical), 1);
    EXPECT_EQ (test_log::claim (kFlagInitWarning), 1);
  }

  /* Ends a phase: no map or mode alive, and a fresh journal. */
  static void NextPhase ()
  {
    EXPECT_EQ (live_objects (), live_objects (0, 0, 2, 0));
    ryn_control_journal_clear ();
  }

  /* The map snapshots that the given operations received for a channel. */
  static std::vector<const CallRecord *> MapsFor (guint n, std::initializer_list<CallOp> ops)
  {
    std::vector<const CallRecord *> calls;
    for (guint i = 0; i < ryn_control_journal_length (); i++) {
      const CallRecord *call = ryn_control_journal_get (i);
      for (CallOp op : ops)
        if (call->op == op && call->channel_number == n)
          calls.push_back (call);
    }
    return calls;
  }

  /* Mode maps carry the channel's id instead of its number. */
  static std::vector<const CallRecord *> ModeMapsFor (guint n)
  {
    std::vector<const CallRecord *> calls;
    for (const CallRecord *call : journal_calls (CALL_OP_MODE_APPLY)) {
      const CallEntry *id = call_entry (call, "channel");
      if (id != nullptr && id->type == CALL_VALUE_UINT32 && channel_number_of_id (id->u) == n)
        calls.push_back (call);
    }
    return calls;
  }

};

/* ---- enumerations and rate control ---- */

struct WordList {
  const char *property;
  const char *key;     /* the library key its code goes under */
  const char *warning; /* with one "%s" for the text; NULL: rate control, which never warns */
  const char *word;    /* a word of the list */
  guint32 code;        /* and its code */
};

void
PrintTo (const WordList &w, std::ostream *os)
{
  *os << w.property;
}

const WordList kWordLists[] = {
  {"h264-profile", "h264.profile", "Unsupported h264_profile: '%s'", "main", 1},
  {"frame-skip-mode", "quenza.skip_mode", "Unsupported frame-skip-mode: '%s'", "empty", 1},
  {"quenza-profile", "quenza.profile", "Unsupported Quenza profile: '%s'", "storage", 1},
  {"quenza-chroma-qp-mode", "quenza.chroma_qp_mode", "Unsupported Quenza chroma-qp-mode: '%s'", "on", 1},
  {"quenza-fps-mode", "quenza.fps_mode", "Unsupported Quenza value: '%s'", "dynamic", 1},
  {"quenza-gop-mode", "quenza.gop_mode", "Unsupported Quenza value: '%s'", "dynamic", 1},
  {"quenza-strength", "quenza.strength", "Unsupported Quenza strength: '%s'", "30", 4},
  {"rc-mode", "rc.mode", nullptr, "cbr", 2},
  {"rc-priority", "rc.prio", nullptr, "fullframerate", 2},
};

struct BadText {
  const char *label;
  bool null;                              /* the host's string is null */
  std::string (*make) (const char *word); /* the text, given a word of the list */
};

void
PrintTo (const BadText &b, std::ostream *os)
{
  *os << b.label;
}

const BadText kBadTexts[] = {
  {"OutsideTheList", false, [] (const char *) { return std::string ("bogus"); }},
  {"WordAndABlank", false, [] (const char *word) { return std::string (word) + " "; }},
  {"Empty", false, [] (const char *) { return std::string (); }},
  {"OneMiB", false, [] (const char *) { return kOneMiB; }},
  {"WordThenOneMiB", false, [] (const char *word) { return std::string (word) + kOneMiB; }},
  {"NotUtf8", false, [] (const char *word) { return std::string ("\xff\xfe") + word + "\xc3"; }},
  {"Null", true, [] (const char *) { return std::string (); }},
};

class WordListInput : public HostInputTest,
                      public ::testing::WithParamInterface<std::tuple<WordList, BadText>> {
 protected:
  /* Every map channel n received carries the key with this code, or lacks it. */
  void ExpectMaps (guint n, const char *key, bool present, guint32 code)
  {
    const std::vector<const CallRecord *> maps =
        MapsFor (n, {CALL_OP_CHANNEL_SET_STREAM_PROFILE, CALL_OP_CHANNEL_SET_SETTINGS});
    EXPECT_EQ (maps.size (), 4u) << "three stream profiles and the settings of channel " << n;
    for (const CallRecord *call : maps) {
      const CallEntry *entry = call_entry (call, key);
      if (!present) {
        EXPECT_EQ (entry, nullptr) << ryn_control_op_name (call->op) << " of channel " << n;
        continue;
      }
      ASSERT_NE (entry, nullptr) << ryn_control_op_name (call->op) << " of channel " << n;
      EXPECT_EQ (entry->type, CALL_VALUE_UINT32);
      EXPECT_EQ (entry->u, code) << ryn_control_op_name (call->op) << " of channel " << n;
    }
  }
};

TEST_P (WordListInput, WritesNothingOrAllBitsAndLogsWhatTheListSays)
{
  const WordList &list = std::get<0> (GetParam ());
  const BadText &bad = std::get<1> (GetParam ());
  const std::string text = bad.make (list.word);
  const char *host_text = bad.null ? nullptr : text.c_str ();
  const bool enumeration = list.warning != nullptr;
  /* The plug-in shows a null text as "(null)". */
  const std::string line = enumeration ? fill (list.warning, bad.null ? "(null)" : text) : std::string ();

  /* Start-up: the row goes to the settings and the stream-profile map, and
   * is converted once for each. */
  set_property (channel (1), list.property, host_text);
  Load ();
  if (enumeration)
    expect_problems ({warning (line), warning (line)});
  else
    expect_problems ({});
  ExpectMaps (1, list.key, !enumeration, kRateControlUnknown);
  NextPhase ();

  /* The row works: a word of the list gives its code. */
  set_property (channel (1), list.property, list.word);
  ExpectMaps (1, list.key, true, list.code);
  expect_problems ({});
  NextPhase ();

  /* A notification: one conversion, and its map (empty for an enumeration)
   * still goes to every destination of the row. */
  set_property (channel (1), list.property, host_text);
  if (enumeration)
    expect_problems ({warning (line)});
  else
    expect_problems ({});
  ExpectMaps (1, list.key, !enumeration, kRateControlUnknown);
  for (const CallRecord *call : MapsFor (1, {CALL_OP_CHANNEL_SET_STREAM_PROFILE, CALL_OP_CHANNEL_SET_SETTINGS}))
    EXPECT_EQ (call->n_entries, enumeration ? 0u : 1u);
  EXPECT_TRUE (MapsFor (2, {CALL_OP_CHANNEL_SET_STREAM_PROFILE, CALL_OP_CHANNEL_SET_SETTINGS}).empty ());
  NextPhase ();
}

INSTANTIATE_TEST_SUITE_P (
    Texts, WordListInput, ::testing::Combine (::testing::ValuesIn (kWordLists), ::testing::ValuesIn (kBadTexts)),
    [] (const ::testing::TestParamInfo<std::tuple<WordList, BadText>> &info) {
      std::string name = std::string (std::get<0> (info.param).property) + "_" + std::get<1> (info.param).label;
      for (char &c : name)
        if (!g_ascii_isalnum (c) && c != '_')
          c = '_';
      return name;
    });

/* ---- layouts ---- */

struct LayoutCase {
  const char *label;
  std::string text;
  std::string written; /* what "layout" holds */
  bool invalid;        /* "Incorrect layout: %s" with the whole text */
};

void
PrintTo (const LayoutCase &c, std::ostream *os)
{
  *os << c.label;
}

std::string
repeated (const std::string &part, size_t times)
{
  std::string text;
  text.reserve (part.size () * times);
  for (size_t i = 0; i < times; i++)
    text += part;
  return text;
}

/* "7," 512 Ki times: 1 MiB of layout. */
const std::string kLongLayout = repeated ("7,", 512 * 1024);
const std::string kLongLayoutWritten = repeated ("8,", 512 * 1024) + "1";

/* Separators only give the longest output for their length: "1," for each
 * and a last "1". These lengths lie on both sides of where the output no
 * longer fits the converter's buffer on the stack. */
const std::string kSeparators126 = repeated (",", 126);
const std::string kSeparators127 = repeated (":", 127);

const LayoutCase kLayoutCases[] = {
  {"Valid", "0,1:2", "1,2:3", false},
  {"Separators126", kSeparators126, repeated ("1,", 126) + "1", false},
  {"Separators127", kSeparators127, repeated ("1:", 127) + "1", false},
  {"WrappingNumbers", "2147483647,4294967295:4294967296", "-2147483648,0:1", false},
  {"Letter", "1a2", "2", true},
  {"OnlyLetters", "abc", "1", true},
  {"SpaceAfterSeparator", "1, 2", "2,1", true},
  {"LeadingSpace", " 1", "1", true},
  {"Minus", "-1", "1", true},
  {"MinusBetween", "1-2", "2", true},
  {"Plus", "+1", "1", true},
  {"Dot", "1.5", "2", true},
  {"NonAscii", "0:\xc3\xa9", "1:1", true},
  {"NonAsciiFirst", "\xc3\xa9" "0", "1", true},
  {"InvalidUtf8", "1\xff" "2", "2", true},
  {"ContinuationByteAlone", "3,\x80", "4,1", true},
  {"TruncatedTwoByteAtTheEnd", "3\xc3", "4", true},
  {"TruncatedThreeByteAtTheEnd", "1,2\xe2\x82", "2,3", true},
  {"TruncatedFourByteAlone", "\xf0", "1", true},
  {"OneMiB", kLongLayout, kLongLayoutWritten, false},
  {"OneMiBThenALetter", kLongLayout + "x", kLongLayoutWritten, true},
};

class LayoutInput : public HostInputTest, public ::testing::WithParamInterface<LayoutCase> {
 protected:
  /* The one mode map channel 1 received holds the layout and the channel. */
  void ExpectLayout (const std::string &written)
  {
    const std::vector<const CallRecord *> modes = ModeMapsFor (1);
    ASSERT_EQ (modes.size (), 1u);
    const CallEntry *layout = call_entry (modes[0], "layout");
    ASSERT_NE (layout, nullptr);
    ASSERT_EQ (layout->type, CALL_VALUE_STRING);
    EXPECT_TRUE (written == layout->s) << "layout is " << printable (layout->s) << ", expected "
                                       << printable (written);
  }
};

TEST_P (LayoutInput, ConvertsUpToTheFirstInvalidCharacterAndWarnsWithTheWholeText)
{
  const LayoutCase &c = GetParam ();
  std::vector<Problem> problems;
  if (c.invalid)
    problems.push_back (warning ("Incorrect layout: " + c.text));

  set_property (channel (1), "video-source-string", c.text.c_str ());
  Load ();
  expect_problems (problems);
  ExpectLayout (c.written);
  NextPhase ();

  set_property (channel (1), "video-source-string", c.text.c_str ());
  expect_problems (problems);
  EXPECT_EQ (journal_outline (), std::vector<std::string> ({"mode_new", "get_id 1", "mode_apply 1"}));
  ExpectLayout (c.written);
  NextPhase ();
}

INSTANTIATE_TEST_SUITE_P (Layouts, LayoutInput, ::testing::ValuesIn (kLayoutCases),
                          [] (const ::testing::TestParamInfo<LayoutCase> &info) {
                            return std::string (info.param.label);
                          });

/* ---- arrays ---- */

struct ArrayProperty {
  const char *property;
  const char *first_key;
  const char *second_key;
};

void
PrintTo (const ArrayProperty &a, std::ostream *os)
{
  *os << a.property;
}

const ArrayProperty kArrayProperties[] = {
  {"resolution-wh", "width", "height"},
  {"quenza-min-fps-fraction", "quenza.min_fps_num", "quenza.min_fps_den"},
};

struct ArrayLength {
  const char *label;
  guint n;
};

void
PrintTo (const ArrayLength &a, std::ostream *os)
{
  *os << a.label;
}

const ArrayLength kArrayLengths[] = {{"None", 0}, {"One", 1}, {"Two", 2}, {"Three", 3}, {"TenThousand", 10000}};

class ArrayInput : public HostInputTest,
                   public ::testing::WithParamInterface<std::tuple<ArrayProperty, ArrayLength>> {
 protected:
  /* Elements 640, 480, 7, 8, ...: only the first two may reach the library. */
  static std::vector<guint> Elements (guint n)
  {
    std::vector<guint> values;
    for (guint i = 0; i < n; i++)
      values.push_back (i == 0 ? 640u : i == 1 ? 480u : 5u + i);
    return values;
  }

  void ExpectPair (const ArrayProperty &p, bool written)
  {
    const std::vector<const CallRecord *> maps =
        MapsFor (1, {CALL_OP_CHANNEL_SET_STREAM_PROFILE, CALL_OP_CHANNEL_SET_SETTINGS});
    EXPECT_EQ (maps.size (), 4u);
    for (const CallRecord *call : maps) {
      const CallEntry *first = call_entry (call, p.first_key);
      const CallEntry *second = call_entry (call, p.second_key);
      if (!written) {
        EXPECT_EQ (first, nullptr);
        EXPECT_EQ (second, nullptr);
        continue;
      }
      ASSERT_NE (first, nullptr);
      ASSERT_NE (second, nullptr);
      EXPECT_EQ (first->u, 640u);
      EXPECT_EQ (second->u, 480u);
    }
  }
};

TEST_P (ArrayInput, WritesTheFirstTwoElementsOrWarns)
{
  const ArrayProperty &p = std::get<0> (GetParam ());
  const guint n = std::get<1> (GetParam ()).n;
  const std::vector<guint> values = Elements (n);
  /* Fewer than two elements break the host's contract; the plug-in
   * writes nothing then and says why. */
  std::vector<Problem> once;
  if (n < 2)
    once.push_back (warning ("Property '" + std::string (p.property) + "' holds " + std::to_string (n) +
                             " values, expected 2"));
  std::vector<Problem> twice = once;
  twice.insert (twice.end (), once.begin (), once.end ());

  host_object_set_uint_array (G_OBJECT (channel (1)), p.property, values.data (), n);
  Load ();
  expect_problems (twice);
  ExpectPair (p, n >= 2);
  NextPhase ();

  host_object_set_uint_array (G_OBJECT (channel (1)), p.property, values.data (), n);
  expect_problems (once);
  ExpectPair (p, n >= 2);
  NextPhase ();
}

INSTANTIATE_TEST_SUITE_P (
    Arrays, ArrayInput, ::testing::Combine (::testing::ValuesIn (kArrayProperties), ::testing::ValuesIn (kArrayLengths)),
    [] (const ::testing::TestParamInfo<std::tuple<ArrayProperty, ArrayLength>> &info) {
      std::string name = std::string (std::get<0> (info.param).property) + "_" + std::get<1> (info.param).label;
      for (char &c : name)
        if (!g_ascii_isalnum (c))
          c = '_';
      return name;
    });

/* ---- a "channels" array that does not hold pointers ---- */

struct NumbersCase {
  const char *label;
  std::vector<guint32> numbers;
};

void
PrintTo (const NumbersCase &c, std::ostream *os)
{
  *os << c.label;
}

const NumbersCase kNumbersCases[] = {
  {"TwoNumbers", {1, 2}},
  {"NoNumbers", {}},
};

class ChannelsAsNumbers : public HostInputTest, public ::testing::WithParamInterface<NumbersCase> {};

/* A host that declares "channels" as an array of 32-bit numbers: one
 * warning naming the property, no channel wired, the rest of start-up as
 * always. */
TEST_P (ChannelsAsNumbers, WarnsOnceAndWiresNoChannel)
{
  const std::vector<guint32> &numbers = GetParam ().numbers;
  host_video_conf_set_channels_as_numbers (conf_.get (), numbers.data (), numbers.size ());

  EXPECT_TRUE (load_plugin (conf_.get ()));
  expect_problems ({critical_prefix (kNoBusCritical), warning (kFlagInitWarning),
                    warning ("plugin-ryn: Property 'channels' holds elements of 4 bytes, expected " +
                             std::to_string (sizeof (gpointer)))});
  EXPECT_EQ (journal_outline (), std::vector<std::string> ({"system_new", "get_caps", "limit"}));
  EXPECT_EQ (live_objects (), live_objects (0, 0, 0, 0));
  for (guint n = 1; n <= 2; n++)
    EXPECT_EQ (notify_handlers (channel (n)), 0u) << "channel " << n;

  /* The stream limit still follows the host. */
  ryn_control_journal_clear ();
  set_property (conf_.get (), "max-viewers", "3");
  EXPECT_EQ (journal_outline (), std::vector<std::string> ({"limit"}));
  expect_problems ({});
}

INSTANTIATE_TEST_SUITE_P (Channels, ChannelsAsNumbers, ::testing::ValuesIn (kNumbersCases),
                          [] (const ::testing::TestParamInfo<NumbersCase> &info) {
                            return std::string (info.param.label);
                          });

/* ---- a host that drops the connection owning a channel's record ---- */

/* The connection of the first supported row owns the channel's record:
 * "color-enabled" where "bw-encoding" is true, "compression" otherwise. */
struct OwnerDrop {
  const char *label;
  bool bw_encoding;
  const char *owner;
};

void
PrintTo (const OwnerDrop &c, std::ostream *os)
{
  *os << c.label;
}

const OwnerDrop kOwnerDrops[] = {
  {"ColorEnabled", true, "color-enabled"},
  {"Compression", false, "compression"},
};

class OwnerDropped : public HostInputTest, public ::testing::WithParamInterface<OwnerDrop> {};

/* Dropping the owner's connection releases the channel's library object at
 * that moment; the channel's other connections stay, and what they receive
 * later reaches nothing. The host destroying its objects at the end takes
 * the rest with it (valgrind and LSan see any leak). */
TEST_P (OwnerDropped, LaterChangesOfTheChannelReachNothingAndOtherChannelsWork)
{
  const OwnerDrop &c = GetParam ();
  set_property (conf_.get (), "bw-encoding", c.bw_encoding ? "true" : "false");
  Load ();
  expect_problems ({});
  NextPhase ();
  test_log::clear ();

  EXPECT_EQ (disconnect_notify (channel (1), c.owner), 1u);
  EXPECT_EQ (live_objects (), live_objects (0, 0, 1, 0)) << "channel 1's library object outlived its owner";
  EXPECT_EQ (notify_handlers (channel (1)), 29u);

  /* One change for each destination: settings and stream profile, stream
   * profile alone, mode. Nothing reaches the library, and each change logs
   * a debug line at most. */
  set_property (channel (1), "quenza-strength", "30");
  set_property (channel (1), "frames-per-second", "25");
  set_property (channel (1), "video-source-string", "1,2");
  EXPECT_EQ (ryn_control_journal_length (), 0u) << ::testing::PrintToString (journal_outline ());
  EXPECT_LE (test_log::records ().size (), 3u);
  for (const LogRecord &record : test_log::records ())
    EXPECT_EQ (record.level, G_LOG_LEVEL_DEBUG) << record.message;
  expect_problems ({});
  EXPECT_EQ (live_objects (), live_objects (0, 0, 1, 0));

  /* Channel 2 keeps its own record. */
  set_property (channel (2), "quenza-strength", "30");
  EXPECT_EQ (journal_outline (), std::vector<std::string> ({"profile 2 default 2", "profile 2 default 0",
                                                            "profile 2 default 1", "settings 2"}));
  expect_problems ({});
  EXPECT_EQ (live_objects (), live_objects (0, 0, 1, 0));
}

INSTANTIATE_TEST_SUITE_P (Owners, OwnerDropped, ::testing::ValuesIn (kOwnerDrops),
                          [] (const ::testing::TestParamInfo<OwnerDrop> &info) {
                            return std::string (info.param.label);
                          });

/* ---- a host whose channel class declares other types ---- */

/* The channel properties with the value types the host promises: the three
 * support properties and the 30 forwarded ones ("32-bit, either
 * signedness" as unsigned; "vbr-mode-bitrate-dummy" is never read). */
struct Declared {
  const char *name;
  GType (*type) ();
  const char *text; /* strings: a value the plug-in accepts, set before start-up */
};

GType type_boolean () { return G_TYPE_BOOLEAN; }
GType type_int () { return G_TYPE_INT; }
GType type_uint () { return G_TYPE_UINT; }
GType type_int64 () { return G_TYPE_INT64; }
GType type_uint64 () { return G_TYPE_UINT64; }
GType type_float () { return G_TYPE_FLOAT; }
GType type_double () { return G_TYPE_DOUBLE; }
GType type_string () { return G_TYPE_STRING; }
GType type_array () { return G_TYPE_ARRAY; }

const Declared kPromisedTypes[] = {
  {"groupview-supported", type_boolean, nullptr},
  {"palette-supported", type_boolean, nullptr},
  {"mirror-supported", type_boolean, nullptr},
  {"frame-skip-mode", type_string, "drop"},
  {"h264-profile", type_string, "main"},
  {"overlays", type_string, ""},
  {"palette", type_string, ""},
  {"rc-mode", type_string, "vbr"},
  {"rc-priority", type_string, "quality"},
  {"video-source-string", type_string, "0"},
  {"quenza-profile", type_string, "classic"},
  {"quenza-chroma-qp-mode", type_string, "off"},
  {"quenza-fps-mode", type_string, "fixed"},
  {"quenza-gop-mode", type_string, "fixed"},
  {"quenza-strength", type_string, "off"},
  {"color-enabled", type_boolean, nullptr},
  {"enabled", type_boolean, nullptr},
  {"mirror-enabled", type_boolean, nullptr},
  {"signed-video-enabled", type_boolean, nullptr},
  {"square-pixel-enabled", type_boolean, nullptr},
  {"mpeg-pcount", type_int, nullptr},
  {"compression", type_uint, nullptr},
  {"frames-per-second", type_uint, nullptr},
  {"quenza-profile-level", type_uint, nullptr},
  {"quenza-max-gop-length", type_uint, nullptr},
  {"rc-abr-max-bitrate", type_uint, nullptr},
  {"rc-abr-retention-time", type_uint, nullptr},
  {"rc-abr-target-bitrate", type_uint, nullptr},
  {"rc-max-bitrate", type_uint, nullptr},
  {"max-frames-per-second", type_double, nullptr},
  {"resolution-wh", type_array, nullptr},
  {"quenza-min-fps-fraction", type_array, nullptr},
  {"vbr-mode-bitrate-dummy", type_uint, nullptr},
};
constexpr guint kNProperties = G_N_ELEMENTS (kPromisedTypes);

/* One property declared with another type, the value the host sets, and
 * what the one map of that notification must then hold. */
struct Mistyped {
  const char *label;
  const char *property;
  GType (*type) ();
  void (*set) (GValue *value); /* the value, on a GValue of that type */
  const char *entries;         /* the map, as the stand-in prints it */
  bool glib_warns;             /* GLib cannot read it as the promised type */
};

void
PrintTo (const Mistyped &m, std::ostream *os)
{
  *os << m.label;
}

const Mistyped kMistyped[] = {
  /* GLib converts these: the result is the converted value's. */
  {"RcModeAsInt", "rc-mode", type_int, [] (GValue *v) { g_value_set_int (v, 2); },
   "{rc.mode=u:4294967295}", false},
  {"RcPriorityAsInt", "rc-priority", type_int, [] (GValue *v) { g_value_set_int (v, 1); },
   "{rc.prio=u:4294967295}", false},
  {"MaxFramesPerSecondAsFloat", "max-frames-per-second", type_float,
   [] (GValue *v) { g_value_set_float (v, 12.5f); }, "{framerate=d:12.500000}", false},
  {"MaxBitrateAsInt64", "rc-max-bitrate", type_int64, [] (GValue *v) { g_value_set_int64 (v, 1000); },
   "{bitrate[2]=u:1024000}", false},
  {"RetentionTimeAsUint64", "rc-abr-retention-time", type_uint64,
   [] (GValue *v) { g_value_set_uint64 (v, 2); }, "{abr.retention_time=u:172800}", false},
  {"TargetBitrateAsDouble", "rc-abr-target-bitrate", type_double,
   [] (GValue *v) { g_value_set_double (v, 3.0); }, "{abr.target_bitrate=u:3072}", false},
  {"EnabledAsInt", "enabled", type_int, [] (GValue *v) { g_value_set_int (v, 1); }, "{enabled=b:true}", false},
  {"MpegPcountAsUint", "mpeg-pcount", type_uint, [] (GValue *v) { g_value_set_uint (v, 29); },
   "{gop_length=u:30}", false},
  /* GLib cannot convert these: it warns, and the value's default is used. */
  {"CompressionAsString", "compression", type_string, [] (GValue *v) { g_value_set_string (v, "30"); },
   "{compression=u:0}", true},
  {"OverlaysAsArray", "overlays", type_array, [] (GValue *) {}, "{}", true},
  {"LayoutAsArray", "video-source-string", type_array, [] (GValue *) {}, "{}", true},
};

/* A channel class built from kPromisedTypes with one property replaced. The
 * class is registered once per process, for the case the test runs. */
struct MistypedChannel {
  GObject parent;
  GValue *values;
};

struct MistypedChannelClass {
  GObjectClass parent;
};

const Mistyped *class_case = nullptr;
GParamSpec *class_pspecs[kNProperties];

GParamSpec *
pspec_for (const char *name, GType type)
{
  const GParamFlags flags = static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  switch (type) {
    case G_TYPE_BOOLEAN: return g_param_spec_boolean (name, nullptr, nullptr, TRUE, flags);
    case G_TYPE_INT: return g_param_spec_int (name, nullptr, nullptr, G_MININT, G_MAXINT, 0, flags);
    case G_TYPE_UINT: return g_param_spec_uint (name, nullptr, nullptr, 0, G_MAXUINT, 0, flags);
    case G_TYPE_INT64: return g_param_spec_int64 (name, nullptr, nullptr, G_MININT64, G_MAXINT64, 0, flags);
    case G_TYPE_UINT64: return g_param_spec_uint64 (name, nullptr, nullptr, 0, G_MAXUINT64, 0, flags);
    case G_TYPE_FLOAT: return g_param_spec_float (name, nullptr, nullptr, -G_MAXFLOAT, G_MAXFLOAT, 0, flags);
    case G_TYPE_DOUBLE: return g_param_spec_double (name, nullptr, nullptr, -G_MAXDOUBLE, G_MAXDOUBLE, 0, flags);
    case G_TYPE_STRING: return g_param_spec_string (name, nullptr, nullptr, "", flags);
    default: return g_param_spec_boxed (name, nullptr, nullptr, type, flags);
  }
}

void
mistyped_get (GObject *object, guint id, GValue *value, GParamSpec *)
{
  g_value_copy (&reinterpret_cast<MistypedChannel *> (object)->values[id - 1], value);
}

void
mistyped_set (GObject *object, guint id, const GValue *value, GParamSpec *)
{
  g_value_copy (value, &reinterpret_cast<MistypedChannel *> (object)->values[id - 1]);
}

void
mistyped_finalize (GObject *object)
{
  auto *self = reinterpret_cast<MistypedChannel *> (object);
  for (guint i = 0; i < kNProperties; i++)
    g_value_unset (&self->values[i]);
  g_free (self->values);
  G_OBJECT_CLASS (g_type_class_peek_parent (G_OBJECT_GET_CLASS (object)))->finalize (object);
}

void
mistyped_class_init (gpointer klass, gpointer)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->get_property = mistyped_get;
  object_class->set_property = mistyped_set;
  object_class->finalize = mistyped_finalize;
  for (guint i = 0; i < kNProperties; i++) {
    const Declared &d = kPromisedTypes[i];
    const bool replaced = g_strcmp0 (d.name, class_case->property) == 0;
    class_pspecs[i] = pspec_for (d.name, replaced ? class_case->type () : d.type ());
    g_object_class_install_property (object_class, i + 1, class_pspecs[i]);
  }
}

void
mistyped_init (GTypeInstance *instance, gpointer)
{
  auto *self = reinterpret_cast<MistypedChannel *> (instance);
  self->values = g_new0 (GValue, kNProperties);
  for (guint i = 0; i < kNProperties; i++) {
    g_value_init (&self->values[i], G_PARAM_SPEC_VALUE_TYPE (class_pspecs[i]));
    g_param_value_set_default (class_pspecs[i], &self->values[i]);
    if (G_VALUE_HOLDS (&self->values[i], G_TYPE_STRING) && kPromisedTypes[i].text != nullptr)
      g_value_set_static_string (&self->values[i], kPromisedTypes[i].text);
    if (G_VALUE_HOLDS (&self->values[i], G_TYPE_ARRAY)) {
      /* Two elements, as the host promises for its arrays. */
      GArray *pair = g_array_new (FALSE, TRUE, sizeof (guint32));
      const guint32 two[] = {1, 1};
      g_array_append_vals (pair, two, 2);
      g_value_take_boxed (&self->values[i], pair);
    }
  }
}

GType
mistyped_channel_type (const Mistyped &c)
{
  class_case = &c;
  const GTypeInfo info = {sizeof (MistypedChannelClass), nullptr, nullptr, mistyped_class_init, nullptr, nullptr,
                          sizeof (MistypedChannel), 0, mistyped_init, nullptr};
  return g_type_register_static (G_TYPE_OBJECT, (std::string ("MistypedChannel") + c.label).c_str (), &info,
                                 static_cast<GTypeFlags> (0));
}

class MistypedHostTest : public LogCaptureTest {
 protected:
  void SetUp () override
  {
    LogCaptureTest::SetUp ();
    ryn_control_reset ();
    use_no_system_bus ();
    conf_.reset (host_video_conf_new (0));
  }

  void TearDown () override
  {
    conf_.reset ();
    EXPECT_EQ (live_objects (), live_objects (0, 0, 0, 0)) << "after the host destroyed its objects";
    LogCaptureTest::TearDown ();
  }

  /* A host global object with one channel object of the case's class. */
  GObject *AddChannel (const Mistyped &c)
  {
    GObject *object = G_OBJECT (g_object_new (mistyped_channel_type (c), nullptr));
    host_video_conf_append_object (conf_.get (), object);
    g_object_unref (object);
    return object;
  }

  HostConfPtr conf_;
};

class MistypedInput : public MistypedHostTest, public ::testing::WithParamInterface<Mistyped> {};

TEST_P (MistypedInput, GLibConvertsOrWarnsAndTheRestOfTheChannelStillWorks)
{
  const Mistyped &c = GetParam ();
  GObject *object = AddChannel (c);

  /* Start-up reads every property once, the mistyped one included. */
  EXPECT_TRUE (load_plugin (conf_.get ()));
  EXPECT_EQ (test_log::claim (kNoBusCritical), 1);
  EXPECT_EQ (test_log::claim (kFlagInitWarning), 1);
  const std::string glib_warning = std::string ("can't retrieve property '") + c.property + "'";
  EXPECT_EQ (test_log::claim (glib_warning), c.glib_warns ? 1 : 0);
  test_log::fail_on_unclaimed ();
  EXPECT_EQ (live_objects (), live_objects (0, 0, 1, 0)) << "after start-up";
  ryn_control_journal_clear ();

  {
    g_auto (GValue) value = G_VALUE_INIT;
    g_value_init (&value, c.type ());
    c.set (&value);
    g_object_set_property (object, c.property, &value);
  }

  EXPECT_EQ (test_log::claim (glib_warning), c.glib_warns ? 1 : 0);
  const std::vector<std::string> outline = journal_outline ();
  EXPECT_FALSE (outline.empty ()) << "the notification reached no applier";
  guint n_maps = 0;
  for (guint i = 0; i < ryn_control_journal_length (); i++) {
    const CallRecord *call = ryn_control_journal_get (i);
    if (call->op != CALL_OP_CHANNEL_SET_STREAM_PROFILE && call->op != CALL_OP_CHANNEL_SET_SETTINGS &&
        call->op != CALL_OP_MODE_APPLY)
      continue;
    n_maps++;
    g_autofree gchar *entries = ryn_control_format_entries (call->entries, call->n_entries);
    EXPECT_STREQ (entries, c.entries) << ryn_control_op_name (call->op);
  }
  EXPECT_GT (n_maps, 0u);

  /* A property of the promised type on the same channel is unaffected. */
  ryn_control_journal_clear ();
  g_object_set (object, "frames-per-second", 25u, nullptr);
  const std::vector<const CallRecord *> profiles = journal_calls (CALL_OP_CHANNEL_SET_STREAM_PROFILE);
  ASSERT_EQ (profiles.size (), 3u);
  g_autofree gchar *entries = ryn_control_format_entries (profiles[0]->entries, profiles[0]->n_entries);
  EXPECT_STREQ (entries, "{framerate=u:25}");
}

INSTANTIATE_TEST_SUITE_P (Declarations, MistypedInput, ::testing::ValuesIn (kMistyped),
                          [] (const ::testing::TestParamInfo<Mistyped> &info) {
                            return std::string (info.param.label);
                          });

/* A support property that GLib cannot read as a boolean answers "not
 * supported": the row is left out at start-up and its changes are only
 * reported. */
TEST_F (MistypedHostTest, SupportPropertyOfAnotherTypeLeavesTheRowOut)
{
  static const Mistyped c = {"MirrorSupportedAsString", "mirror-supported", type_string,
                             [] (GValue *v) { g_value_set_string (v, "true"); }, nullptr, true};
  GObject *object = AddChannel (c);
  g_object_set (object, "mirror-supported", "true", nullptr);

  EXPECT_TRUE (load_plugin (conf_.get ()));
  EXPECT_EQ (test_log::claim (kNoBusCritical), 1);
  EXPECT_EQ (test_log::claim (kFlagInitWarning), 1);
  EXPECT_EQ (test_log::claim ("can't retrieve property 'mirror-supported'"), 1);
  test_log::fail_on_unclaimed ();
  for (const CallRecord *call : journal_calls (CALL_OP_CHANNEL_SET_SETTINGS))
    EXPECT_EQ (call_entry (call, "horizontal_flip"), nullptr) << "the row was forwarded";
  ryn_control_journal_clear ();
  test_log::clear ();

  g_object_set (object, "mirror-enabled", TRUE, nullptr);
  EXPECT_EQ (test_log::count (G_LOG_LEVEL_INFO, "plugin-ryn: Property mirror-enabled is not supported"), 1);
  EXPECT_EQ (ryn_control_journal_length (), 0u) << "the change reached the library";
}

}  // namespace
