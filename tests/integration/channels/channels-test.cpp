/* Channel wiring at start-up, change notifications and the appliers, driven
 * the way the device drives them: the built module is loaded through the
 * host loader, against the stand-in video library, and every test runs in a
 * process of its own (the module's feature flag and bus connection are
 * process-wide).
 *
 * What each host property should do is stated once, in kPropertyTable
 * below, as the documentation gives it: the destinations its map reaches
 * and, for values of the property, the entries with their codes. The tests
 * check that the loaded module sent exactly that, to the right channel, in
 * the right order; nothing of the plug-in's own code is linked here. */

#include <glib-object.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ffs-client.h"
#include "host.h"
#include "ryn-control.h"
#include "test-bus.h"
#include "test-env.h"
#include "test-handlers.h"
#include "test-host.h"
#include "test-journal.h"
#include "test-lines.h"
#include "test-log.h"
#include "test-ptr.h"

namespace {

/* ---- the stand-in library's journal, copied into plain values ---- */

/* key -> value as the stand-in library writes it: "u:30", "b:true",
 * "s:\"auto\"", "d:12.500000" */
using Entries = std::map<std::string, std::string>;

/* The stand-in's "key=value" text of the entry, without "key=". */
std::string
format_value (const CallEntry &entry)
{
  g_autofree gchar *text = ryn_control_format_entry (&entry);
  const std::string line (text);
  // The text starts with the key and "=", so for the key "framerate" and the text "framerate=u:25"
  // skip is 9 + 1 = 10 and "u:25" is left. A null key counts as length 0. The size check matters
  // because substr throws when the start lies past the end; a text that short is returned whole.
  const size_t skip = (entry.key != nullptr ? strlen (entry.key) : 0) + 1;
  return skip <= line.size () ? line.substr (skip) : line;
}

// The map sorts by key, so the order in which the entries were written is lost, and a key that
// occurs twice keeps its last value. Tests that care about write order read the CALL_OP_MAP_SET_*
// records instead.
Entries
entries_of (const CallEntry *entries, guint n_entries)
{
  Entries result;
  for (guint i = 0; i < n_entries; i++)
    result[entries[i].key] = format_value (entries[i]);
  return result;
}

/* The entry's value, or "(none)". */
std::string
value_of (const Entries &entries, const std::string &key)
{
  // An absent key gives a text that differs from the "u:", "b:", "s:" and "d:" forms, so a
  // comparison fails with a readable message and nothing is inserted into the map.
  auto it = entries.find (key);
  return it != entries.end () ? it->second : "(none)";
}

// One journal record with its strings and entries copied, so it stays usable after clear_journal
// or reset_library. Null strings of the record become empty ones here.
struct Call {
  CallOp op;
  bool failed;
  std::string error;
  guint64 map_id;
  guint channel;
  std::string profile;
  guint32 format;
  std::string key;
  Entries entries;
  size_t logs_before; /* log records that existed when the call returned */
  std::string line;   /* call_line (test-journal.h) */
};

/* How many log lines existed when each journal record was made, by seq. */
std::vector<size_t> log_marks;

// Runs inside the library's call, so the mark is taken at that moment and not when the test reads
// the journal. It is noexcept because the caller is the library: an allocation failure ends the
// process instead of unwinding through it.
void
observe_call (const CallRecord *call, gpointer) noexcept
{
  // Marks are indexed by seq, and a gap is filled with 0. With three marks and a record of seq 5,
  // the vector grows to six and indexes 3 and 4 hold 0.
  if (log_marks.size () <= call->seq)
    log_marks.resize (call->seq + 1, 0);
  log_marks[call->seq] = test_log::records ().size ();
}

// The observer is set again after the reset, so marks are recorded whether or not the reset keeps
// one. FaultTest also calls this in mid-test, after the module has been loaded.
void
reset_library ()
{
  ryn_control_reset ();
  log_marks.clear ();
  ryn_control_set_observer (observe_call, nullptr);
}

// Records and marks are dropped together because journal() pairs them by seq. The observer stays
// in place, so the calls that follow are marked again.
void
clear_journal ()
{
  ryn_control_journal_clear ();
  log_marks.clear ();
}

// Takes a snapshot: calls that the module makes later do not show up in a vector returned earlier,
// so tests call this again after each step.
std::vector<Call>
journal ()
{
  std::vector<Call> calls;
  for (guint i = 0; i < ryn_control_journal_length (); i++) {
    const CallRecord *c = ryn_control_journal_get (i);
    Call call;
    call.op = c->op;
    call.failed = c->failed;
    call.error = c->error_message != nullptr ? c->error_message : "";
    call.map_id = c->map_id;
    call.channel = c->channel_number;
    call.profile = c->profile_name != nullptr ? c->profile_name : "";
    call.format = c->stream_format;
    call.key = c->key != nullptr ? c->key : "";
    call.entries = entries_of (c->entries, c->n_entries);
    // A record beyond the last mark gets 0. In ValueTest that makes the "warning came first" check
    // fail, where reading past the vector would be undefined.
    call.logs_before = c->seq < log_marks.size () ? log_marks[c->seq] : 0;
    call.line = call_line (c);
    calls.push_back (std::move (call));
  }
  return calls;
}

// Keeps the journal's order, which the callers rely on: they compare the result with an ordered
// list or pick calls out of it by position.
std::vector<Call>
only (const std::vector<Call> &calls, std::initializer_list<CallOp> ops)
{
  std::vector<Call> result;
  for (const Call &call : calls)
    if (std::find (ops.begin (), ops.end (), call.op) != ops.end ())
      result.push_back (call);
  return result;
}

std::string
describe (const Call &call)
{
  return call.line;
}

// Comparing lists of texts, not Call structs, lets a failed EXPECT_EQ print both call sequences in
// full.
std::vector<std::string>
describe (const std::vector<Call> &calls)
{
  std::vector<std::string> lines;
  for (const Call &call : calls)
    lines.push_back (describe (call));
  return lines;
}

/* The calls that hand a map or a mode to the library, plus the id lookup of apply_mode. */
std::vector<Call>
applier_calls (const std::vector<Call> &calls)
{
  // Creating and filling maps, and fetching the channel, are left out on purpose, so the expected
  // lists show only what reaches the library's settings, stream profiles and mode.
  return only (calls, {CALL_OP_CHANNEL_SET_STREAM_PROFILE, CALL_OP_CHANNEL_SET_SETTINGS,
                       CALL_OP_MODE_NEW, CALL_OP_CHANNEL_GET_ID, CALL_OP_MODE_APPLY});
}

// What a row marked kToBoth sends for one channel, in order: the formats 2, 0 and 1, then the
// settings. For channel 3 this is "profile 3 default 2", "profile 3 default 0", "profile 3 default
// 1", "settings 3". Start-up sends the same four calls before it turns to the mode.
std::vector<std::string>
profiles_then_settings (guint channel)
{
  const std::string n = std::to_string (channel);
  return {"profile " + n + " default 2", "profile " + n + " default 0",
          "profile " + n + " default 1", "settings " + n};
}

// The id comes from the library's own mapping, so no test depends on how ids are numbered. The
// "u:" prefix matches what format_value gives for a uint32 entry.
std::string
channel_id_value (guint channel)
{
  return "u:" + std::to_string (ryn_control_channel_id_for_number (channel));
}

/* ---- the property table, as documented ---- */

enum Destination { kSettings, kStreamProfile, kMode };
// One bit per destination: 1 for settings, 2 for the stream profile and 4 for the mode. kToBoth is
// therefore 3 and does not include the mode.
enum : unsigned { kToSettings = 1u << kSettings, kToStreamProfile = 1u << kStreamProfile, kToMode = 1u << kMode };
constexpr unsigned kToBoth = kToSettings | kToStreamProfile;

/* Entries in the order the converter writes them: key, value as "u:30". */
using Writes = std::vector<std::pair<std::string, std::string>>;

/* One value of a host property and what the plug-in makes of it. */
struct ValueCase {
  const char *text;     /* in the syntax of host_object_set_from_string */
  // May be empty: a rejected enumeration value such as "skip" adds no entry, yet its map is still
  // sent. Where a row lists two entries, such as width and height, their order is the order of the
  // writes and is checked at start-up.
  Writes entries;       /* the map the value gives */
  // A warning does not imply an empty map. The layout "1a2" is warned about and still gives "2":
  // the digit 1 is used, raised by one as in the other layouts, where "0,1:2" becomes "1,2:3".
  const char *warning;  /* the converter's warning, or NULL */
};

/* One forwarded host property: where its map goes, and values with their
 * outcome. The first value is a plain one (no warning), which the start-up
 * tests give every channel. Rows are in the documented table order. */
struct PropertyRow {
  const char *property;
  // A set of the kTo* bits. The start-up maps, the expected calls and the expected writes are all
  // derived from it through marks().
  unsigned destinations;
  // Must hold at least one value, because SetFirstValues and expected_startup_map both use
  // front(). That first value must stay free of a warning, or the start-up tests would end with an
  // unclaimed log line.
  std::vector<ValueCase> values;
};

// Row order matters, since the wiring test compares map writes in this order and the owner cases
// depend on which row comes first. Several values sit on the edge of 32 bits. 4194303 * 1024 is
// 4294966272 and still fits, while 4194304 * 1024 is 2^32 and becomes 0. A retention time of 2
// gives 2 * 86400 = 172800, and 49711 * 86400 = 4295030400 wraps to 63104. The mpeg-pcount value
// is raised by one, so -1 gives 0 and 2147483647 gives 2147483648.
const std::vector<PropertyRow> kPropertyTable = {
  {"color-enabled", kToBoth, {{"true", {{"monochrome", "b:false"}}, nullptr}, {"false", {{"monochrome", "b:true"}}, nullptr}}},
  {"compression", kToStreamProfile, {{"40", {{"compression", "u:40"}}, nullptr}}},
  {"enabled", kToBoth, {{"true", {{"enabled", "b:true"}}, nullptr}, {"false", {{"enabled", "b:false"}}, nullptr}}},
  {"frame-skip-mode", kToBoth,
   {{"empty", {{"quenza.skip_mode", "u:1"}}, nullptr},
    {"drop", {{"quenza.skip_mode", "u:0"}}, nullptr},
    {"skip", {}, "Unsupported frame-skip-mode: 'skip'"}}},
  {"frames-per-second", kToStreamProfile, {{"25", {{"framerate", "u:25"}}, nullptr}}},
  {"h264-profile", kToBoth,
   {{"main", {{"h264.profile", "u:1"}}, nullptr},
    {"baseline", {{"h264.profile", "u:0"}}, nullptr},
    {"high", {{"h264.profile", "u:2"}}, nullptr},
    {"High", {}, "Unsupported h264_profile: 'High'"}}},
  {"max-frames-per-second", kToSettings, {{"12.5", {{"framerate", "d:12.500000"}}, nullptr}}},
  {"mirror-enabled", kToBoth, {{"true", {{"horizontal_flip", "b:true"}}, nullptr}}},
  {"mpeg-pcount", kToBoth,
   {{"0", {{"gop_length", "u:1"}}, nullptr},
    {"-1", {{"gop_length", "u:0"}}, nullptr},
    {"2147483647", {{"gop_length", "u:2147483648"}}, nullptr}}},
  {"overlays", kToStreamProfile, {{"clock", {{"overlays", "s:\"clock\""}}, nullptr}}},
  {"palette", kToBoth, {{"iron", {{"ir.palette", "s:\"iron\""}}, nullptr}}},
  {"vbr-mode-bitrate-dummy", kToBoth, {{"7", {{"bitrate[1]", "u:0"}}, nullptr}, {"0", {{"bitrate[1]", "u:0"}}, nullptr}}},
  {"rc-abr-max-bitrate", kToBoth,
   {{"4194303", {{"bitrate[3]", "u:4294966272"}}, nullptr}, {"4194304", {{"bitrate[3]", "u:0"}}, nullptr}}},
  {"rc-abr-retention-time", kToBoth,
   {{"2", {{"abr.retention_time", "u:172800"}}, nullptr}, {"49711", {{"abr.retention_time", "u:63104"}}, nullptr}}},
  {"rc-abr-target-bitrate", kToBoth, {{"1000", {{"abr.target_bitrate", "u:1024000"}}, nullptr}}},
  {"rc-max-bitrate", kToBoth, {{"2048", {{"bitrate[2]", "u:2097152"}}, nullptr}}},
  {"rc-mode", kToBoth,
   {{"abr", {{"rc.mode", "u:3"}}, nullptr},
    {"mbr", {{"rc.mode", "u:2"}}, nullptr},
    {"cbr", {{"rc.mode", "u:2"}}, nullptr},
    {"vbr", {{"rc.mode", "u:1"}}, nullptr},
    {"CBR", {{"rc.mode", "u:4294967295"}}, nullptr}}},
  {"rc-priority", kToBoth,
   {{"quality", {{"rc.prio", "u:1"}}, nullptr},
    {"framerate", {{"rc.prio", "u:0"}}, nullptr},
    {"fullframerate", {{"rc.prio", "u:2"}}, nullptr},
    {"speed", {{"rc.prio", "u:4294967295"}}, nullptr}}},
  {"resolution-wh", kToBoth,
   {{"640,480", {{"width", "u:640"}, {"height", "u:480"}}, nullptr},
    {"1280,720,7", {{"width", "u:1280"}, {"height", "u:720"}}, nullptr}}},
  {"signed-video-enabled", kToBoth, {{"true", {{"sign", "b:true"}}, nullptr}, {"false", {{"sign", "b:false"}}, nullptr}}},
  {"square-pixel-enabled", kToBoth, {{"true", {{"SAR", "s:\"square\""}}, nullptr}, {"false", {{"SAR", "s:\"auto\""}}, nullptr}}},
  {"video-source-string", kToMode,
   {{"0,1:2", {{"layout", "s:\"1,2:3\""}}, nullptr},
    {"", {{"layout", "s:\"1\""}}, nullptr},
    {"3,", {{"layout", "s:\"4,1\""}}, nullptr},
    {",:", {{"layout", "s:\"1,1:1\""}}, nullptr},
    {"007", {{"layout", "s:\"8\""}}, nullptr},
    {"9", {{"layout", "s:\"10\""}}, nullptr},
    {"1a2", {{"layout", "s:\"2\""}}, "Incorrect layout: 1a2"}}},
  {"quenza-profile", kToBoth,
   {{"storage", {{"quenza.profile", "u:1"}}, nullptr},
    {"classic", {{"quenza.profile", "u:0"}}, nullptr},
    {"Classic", {}, "Unsupported Quenza profile: 'Classic'"}}},
  {"quenza-profile-level", kToBoth, {{"3", {{"quenza.profile_level", "u:3"}}, nullptr}}},
  {"quenza-chroma-qp-mode", kToBoth,
   {{"on", {{"quenza.chroma_qp_mode", "u:1"}}, nullptr},
    {"off", {{"quenza.chroma_qp_mode", "u:0"}}, nullptr},
    {"auto", {}, "Unsupported Quenza chroma-qp-mode: 'auto'"}}},
  {"quenza-fps-mode", kToBoth,
   {{"dynamic", {{"quenza.fps_mode", "u:1"}}, nullptr},
    {"fixed", {{"quenza.fps_mode", "u:0"}}, nullptr},
    {"static", {}, "Unsupported Quenza value: 'static'"}}},
  {"quenza-gop-mode", kToBoth,
   {{"dynamic", {{"quenza.gop_mode", "u:1"}}, nullptr},
    {"fixed", {{"quenza.gop_mode", "u:0"}}, nullptr},
    {"static", {}, "Unsupported Quenza value: 'static'"}}},
  {"quenza-max-gop-length", kToStreamProfile, {{"60", {{"quenza.max_gop_length", "u:60"}}, nullptr}}},
  {"quenza-min-fps-fraction", kToBoth,
   {{"1,2", {{"quenza.min_fps_num", "u:1"}, {"quenza.min_fps_den", "u:2"}}, nullptr}}},
  {"quenza-strength", kToBoth,
   {{"30", {{"quenza.strength", "u:4"}}, nullptr},
    {"off", {{"quenza.strength", "u:0"}}, nullptr},
    {"10", {{"quenza.strength", "u:1"}}, nullptr},
    {"20", {{"quenza.strength", "u:2"}}, nullptr},
    {"40", {{"quenza.strength", "u:5"}}, nullptr},
    {"50", {{"quenza.strength", "u:6"}}, nullptr},
    {"25", {}, "Unsupported Quenza strength: '25'"},
    {"", {}, "Unsupported Quenza strength: ''"},
    {"Off", {}, "Unsupported Quenza strength: 'Off'"}}},
};

// Tests one bit of the row's set. For a kToBoth row (3), kStreamProfile gives 3 & 2, which is
// true, and kMode gives 3 & 4, which is false.
bool
marks (const PropertyRow &row, Destination destination)
{
  return (row.destinations & (1u << destination)) != 0;
}

/* The five support properties of the device and its channels. */
struct Support {
  // The member order is part of the contract: the tests fill this struct by position, as in {true,
  // true, true, false, true}, and StartupCombinationTest maps bits 1, 2, 4, 8 and 16 to it in this
  // order. Swapping two members would compile and quietly test something else.
  bool groupview;
  bool palette;
  bool mirror;
  bool bw_encoding;
  bool signed_video;
};

/* The one row each support property decides; every other row is always forwarded. */
bool
forwarded (const PropertyRow &row, const Support &support)
{
  // Says only whether the support properties let the row through. "signed-video-enabled" needs the
  // feature flag as well, which callers check separately. "video-source-string" is the one row
  // marked for the mode, so without groupview no row adds to the mode map.
  const std::string name = row.property;
  if (name == "video-source-string")
    return support.groupview;
  if (name == "palette")
    return support.palette;
  if (name == "mirror-enabled")
    return support.mirror;
  if (name == "color-enabled")
    return support.bw_encoding;
  if (name == "signed-video-enabled")
    return support.signed_video;
  return true;
}

// Marks the row that has a second gate, the feature flag, on top of its support property.
bool
is_signed_video (const PropertyRow &row)
{
  return g_strcmp0 (row.property, "signed-video-enabled") == 0;
}

// Has to stay below kPropertyTable: both are initialised at run time, in the order of their
// definitions in this file. It is also the number of "notify" handlers expected on a wired
// channel.
const guint kRows = static_cast<guint> (kPropertyTable.size ());

/* The entries a start-up map should hold when every channel property holds
 * its row's first value, and how many rows contributed. */
struct ExpectedMap {
  Entries entries;
  // Counts rows, not entries. "resolution-wh" and "quenza-min-fps-fraction" write two entries
  // each, so with everything supported the settings map has 27 entries from 25 rows.
  int rows = 0;
};

// Holds only for a channel prepared with SetFirstValues before the module was loaded. Entries that
// do not come from a table row, "view" and "channel" in the mode map, are added by the caller.
ExpectedMap
expected_startup_map (Destination destination, const Support &support, bool flag)
{
  ExpectedMap expected;
  for (const PropertyRow &row : kPropertyTable) {
    if (!marks (row, destination) || !forwarded (row, support) || (is_signed_video (row) && !flag))
      continue;
    expected.rows++;
    for (const auto &entry : row.values.front ().entries)
      expected.entries[entry.first] = entry.second;
  }
  return expected;
}

/* ---- log lines of the plug-in ---- */

std::string
flag_startup_line (guint channel)
{
  return "plugin-ryn: feature flag 'pass_signed_video_enabled' is FALSE, do not include "
         "'signed-video-enabled' in RYN maps for channel " +
         std::to_string (channel);
}

// The newline at the end belongs to the message. The tests compare whole lines, so it has to be
// there.
const char kFlagNotifyLine[] =
    "plugin-ryn: Feature flag is 'FALSE', do not pass 'signed-video-enabled to RYN\n";

std::string
received_line (const std::string &property)
{
  return "plugin-ryn: Received notification for '" + property + "' property.";
}

std::string
unsupported_line (const std::string &property)
{
  return "plugin-ryn: Property " + property + " is not supported";
}

std::string
wiring_line (guint channel)
{
  return "plugin-ryn: connect to notifications from channel " + std::to_string (channel) +
         " for ryn plugin";
}

std::string
level_and_message (const LogRecord &record)
{
  return std::string (test_log::level_name (record.level)) + ": " + record.message;
}

/* Every line logged so far as "level: message", in order. */
std::vector<std::string>
all_lines ()
{
  // Takes in every level and also claimed lines. Tests call it after Settle has emptied the log,
  // so an exact comparison covers the latest step alone and catches a line too many as well as one
  // too few.
  std::vector<std::string> lines;
  for (const LogRecord &record : test_log::records ())
    lines.push_back (level_and_message (record));
  return lines;
}

/* Warnings and criticals so far, leaving out the feature flag client's start-up lines. */
std::vector<std::string>
problems ()
{
  // Claiming a line does not remove it from this list, so a test may claim its warnings before or
  // after it looks here. Each text starts with the level, so a warning that turns into a critical
  // is noticed.
  std::vector<std::string> lines;
  for (const LogRecord &record : test_log::records ()) {
    if (record.level != G_LOG_LEVEL_WARNING && record.level != G_LOG_LEVEL_CRITICAL)
      continue;
    // The critical is matched as a prefix, because the connection's own error text follows it; the
    // warning has to match as a whole.
    if (record.message.find (kNoBusCritical) == 0 || record.message == kFlagInitWarning)
      continue;
    lines.push_back (level_and_message (record));
  }
  return lines;
}

int
count_starting_with (GLogLevelFlags level, const std::string &prefix)
{
  int n = 0;
  // compare looks at no more than prefix.size() characters, and a message shorter than the prefix
  // compares unequal, so it is not counted.
  for (const LogRecord &record : test_log::records ())
    if (record.level == level && record.message.compare (0, prefix.size (), prefix) == 0)
      n++;
  return n;
}

/* ---- the fixture ---- */

class ChannelsTest : public LogCaptureTest {
 protected:
  // The base class comes first: it installs and clears the log capture that observe_call counts
  // lines in.
  void SetUp () override
  {
    LogCaptureTest::SetUp ();
    reset_library ();
  }

  void TearDown () override
  {
    /* Dropping the host's objects destroys every connection: each channel's
     * record goes with the connection that owns it. */
    conf_.reset ();
    EXPECT_EQ (host_channel_live_count (), 0u) << "the plug-in kept a host object alive";
    EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_CHANNEL), 0u) << "a channel record was not freed";
    ExpectNoTransientObjects ();
    // Detached only after the checks above, so calls made while the host's objects went away were
    // still observed.
    ryn_control_set_observer (nullptr, nullptr);
    bus_.reset ();
    // Comes last so that a warning or critical logged by the steps above, when the connections and
    // the bus went away, still fails the test if nobody claimed it.
    LogCaptureTest::TearDown ();
  }

  // Channel records are left out because they live as long as the connection that owns them. Maps,
  // modes and the system object must be gone as soon as start-up or a notification is over, which
  // is why Settle calls this between steps.
  static void ExpectNoTransientObjects ()
  {
    EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_MAP), 0u) << "a map outlived its step";
    EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_MODE), 0u) << "a mode object was not released";
    EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_SYSTEM), 0u);
  }

  // Has to run before conf(), channel() or one of the Load helpers is used. The new configuration
  // starts with the host's default property values.
  void MakeConf (guint n_channels) { conf_.reset (host_video_conf_new (n_channels)); }

  HostVideoConf *conf () { return conf_.get (); }

  /* Channel by number, from 1. */
  GObject *channel (guint number) { return test_host::channel (conf_.get (), number); }

  static void Set (gpointer object, const char *property, const char *text)
  {
    // A failed ASSERT returns from this helper only, and the calling test goes on. Once the module
    // is loaded, setting a property runs its notify handler before this returns, so the journal
    // and the log can be read on the next line.
    ASSERT_TRUE (test_host::set_property (object, property, text));
  }

  static const char *Bool (bool value) { return value ? "true" : "false"; }

  /* Every forwarded property of the channel takes its row's first value. */
  void SetFirstValues (guint number)
  {
    // Unsupported rows get a value too, so a start-up map without them shows that the support test
    // held them back and not that they were unset. Call this before loading; afterwards each Set
    // would send a notification of its own.
    for (const PropertyRow &row : kPropertyTable)
      Set (channel (number), row.property, row.values.front ().text);
  }

  // Black-and-white encoding and signed video are properties of the device, the other three belong
  // to each channel. The tests call this between MakeConf and loading, because the start-up maps
  // and the handlers depend on the values found then.
  void ApplySupport (const Support &support)
  {
    Set (conf (), "bw-encoding", Bool (support.bw_encoding));
    Set (conf (), "signed-video-supported", Bool (support.signed_video));
    for (guint n = 1; n <= host_video_conf_get_n_channels (conf ()); n++) {
      Set (channel (n), "groupview-supported", Bool (support.groupview));
      Set (channel (n), "palette-supported", Bool (support.palette));
      Set (channel (n), "mirror-supported", Bool (support.mirror));
    }
  }

  void Load () { ASSERT_TRUE (test_host::load_plugin (conf_.get ())); }

  /* No system bus at all: the flag stays false, and the client's two
   * start-up lines are expected. */
  void LoadWithoutBus ()
  {
    // The address has to be changed before Load, since the flag client tries to connect while the
    // module starts.
    test_env::use_no_system_bus ();
    Load ();
    EXPECT_EQ (count_starting_with (G_LOG_LEVEL_CRITICAL, kNoBusCritical), 1);
    EXPECT_EQ (test_log::count (G_LOG_LEVEL_WARNING, kFlagInitWarning), 1);
    // Claimed here so that neither Settle nor TearDown fails on these two lines. The counts above
    // have already made sure that each was logged exactly once.
    test_log::claim (kNoBusCritical);
    test_log::claim (kFlagInitWarning);
  }

  /* A private system bus whose feature-flag service answers the flag. */
  void LoadWithFlag (bool flag)
  {
    // The service has to own its name before the module asks for the flag, and start_service waits
    // for that. If an ASSERT in StartFlagService fails, only that helper returns and Load still
    // runs, so tests check HasFatalFailure afterwards.
    StartFlagService (flag);
    Load ();
  }

  void StartFlagService (bool flag)
  {
    bus_ = std::make_unique<TestBus> ();
    // Starting the bus also points DBUS_SYSTEM_BUS_ADDRESS at it, which is how the module, loaded
    // later, ends up on this bus.
    ASSERT_TRUE (bus_->start ());
    ASSERT_TRUE (bus_->start_service ({"--flag", std::string ("pass_signed_video_default=") + Bool (flag)}));
  }

  /* The service stores the flag and announces it; sync() returns once the
   * plug-in's client has handled the announcement. */
  void ChangeFlag (bool flag)
  {
    // Needs the bus and service from StartFlagService, because bus_ is null otherwise. The error
    // is freed automatically, and its text is read only where the call set one.
    g_autoptr (GError) error = nullptr;
    ASSERT_TRUE (ffs_set_flags (bus_->connection (), {{"pass_signed_video_default", flag}}, &error))
        << (error != nullptr ? error->message : "");
    // Without this round trip the test could set a property while the module still holds the old
    // flag value, and the result would depend on timing.
    ASSERT_TRUE (bus_->sync ());
  }

  void LoadFor (bool flag)
  {
    // For false, no daemon or service is needed, because a module without a bus keeps the flag
    // false. A service that answers false is covered by
    // FlagTurningTrueTakesEffectAtTheNextNotification.
    if (flag)
      LoadWithFlag (true);
    else
      LoadWithoutBus ();
  }

  /* Ends the start-up phase of a test: anything unexpected it logged fails
   * the test, and the journal starts afresh for what follows. */
  static void Settle ()
  {
    // The order counts: unclaimed problems are reported before the log is cleared, since clearing
    // first would throw them away unseen. After this, all_lines() and journal() show only what the
    // next step does.
    ExpectNoTransientObjects ();
    test_log::fail_on_unclaimed ();
    test_log::clear ();
    clear_journal ();
  }

  GObjectPtr<HostVideoConf> conf_;
  // Null in tests that load without a bus. TearDown resets it only after the host's objects are
  // gone.
  std::unique_ptr<TestBus> bus_;
};

/* ---- start-up maps and handlers for every support combination ---- */

struct StartupCase {
  Support support;
  bool flag;
};

std::string
startup_case_name (const ::testing::TestParamInfo<std::tuple<int, bool>> &info)
{
  // Reads the bits in the same order as Case(), so name and tested support agree. 21 is 1 + 4 + 16
  // and, with the flag set, gives "groupview_nopalette_mirror_nobw_signed_flagtrue".
  const int bits = std::get<0> (info.param);
  std::string name;
  name += (bits & 1) ? "groupview" : "nogroupview";
  name += (bits & 2) ? "_palette" : "_nopalette";
  name += (bits & 4) ? "_mirror" : "_nomirror";
  name += (bits & 8) ? "_bw" : "_nobw";
  name += (bits & 16) ? "_signed" : "_nosigned";
  name += std::get<1> (info.param) ? "_flagtrue" : "_flagfalse";
  return name;
}

class StartupCombinationTest : public ChannelsTest,
                               public ::testing::WithParamInterface<std::tuple<int, bool>> {
 protected:
  StartupCase Case () const
  {
    // Fills Support by position. 10 is 2 + 8, so palette and bw_encoding are true and the other
    // three false.
    const int bits = std::get<0> (GetParam ());
    return {{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0},
            std::get<1> (GetParam ())};
  }
};

// Works in two stages. It first compares the maps sent at start-up with those built from the
// table. Then it notifies each property in turn and tells from the log and the calls which kind of
// handler the row received: forwarding, held back by the flag, or unsupported.
TEST_P (StartupCombinationTest, MapsAndHandlersFollowTheSupportTests)
{
  const StartupCase c = Case ();
  MakeConf (1);
  ApplySupport (c.support);
  SetFirstValues (1);
  LoadFor (c.flag);
  ASSERT_FALSE (HasFatalFailure ());

  const std::vector<Call> calls = journal ();
  GObject *ch = channel (1);

  /* The flag's start-up line only where "signed-video-enabled" is forwarded but held back. */
  EXPECT_EQ (test_log::count (G_LOG_LEVEL_DEBUG, flag_startup_line (1)),
             c.support.signed_video && !c.flag ? 1 : 0);

  // Seven calls with groupview and six without, because the id lookup is made only when the mode
  // names its channel. Either way index 3 is the settings call and the last one applies the mode.
  std::vector<std::string> expected_calls = profiles_then_settings (1);
  expected_calls.push_back ("mode_new");
  if (c.support.groupview)
    expected_calls.push_back ("get_id 1");
  /* The mode names its channel only where it shows the layout. */
  expected_calls.push_back (c.support.groupview ? "mode_apply 1" : "mode_apply");
  const std::vector<Call> applied = applier_calls (calls);
  // An ASSERT, because the checks below index applied[0] to applied[3] and use back(), which is
  // only valid once the list has the expected shape.
  ASSERT_EQ (describe (applied), expected_calls);

  const ExpectedMap settings = expected_startup_map (kSettings, c.support, c.flag);
  const ExpectedMap profile = expected_startup_map (kStreamProfile, c.support, c.flag);
  ExpectedMap mode = expected_startup_map (kMode, c.support, c.flag);
  // "view" is in the mode map whatever is supported, so without groupview it is the only entry
  // there.
  mode.entries["view"] = "s:\"auto\"";
  if (c.support.groupview)
    mode.entries["channel"] = channel_id_value (1);

  for (int i = 0; i < 3; i++)
    EXPECT_EQ (applied[i].entries, profile.entries) << "stream profile call " << i;
  EXPECT_EQ (applied[3].entries, settings.entries);
  EXPECT_EQ (applied.back ().entries, mode.entries);
  EXPECT_EQ (applied.back ().entries.count ("sign"), 0u);
  EXPECT_EQ (applied[3].entries.count ("sign"), c.support.signed_video && c.flag ? 1u : 0u);
  EXPECT_EQ (applied[0].entries.count ("sign"), c.support.signed_video && c.flag ? 1u : 0u);

  const bool everything = c.support.groupview && c.support.palette && c.support.mirror &&
                          c.support.bw_encoding && c.support.signed_video && c.flag;
  // Fixed totals guard the table itself, since the comparisons above derive both marks and entries
  // from it. Of 30 rows, five skip the settings (compression, frames-per-second, overlays,
  // quenza-max-gop-length, video-source-string), leaving 25. Two skip the stream profile
  // (max-frames-per-second, video-source-string), leaving 28.
  if (everything) {
    EXPECT_EQ (settings.rows, 25);
    EXPECT_EQ (profile.rows, 28);
    EXPECT_EQ (mode.rows, 1);
  }

  Settle ();

  /* Which handler each row got: a notification of each property, in table order. */
  for (const PropertyRow &row : kPropertyTable) {
    SCOPED_TRACE (row.property);
    // Notifies without changing the value, so the handler runs on the first value that is still
    // set.
    g_object_notify (ch, row.property);
    const std::vector<Call> sent = journal ();

    // An unsupported row is connected as well: its handler logs one info line and leaves the
    // library alone.
    if (!forwarded (row, c.support)) {
      EXPECT_EQ (all_lines (), std::vector<std::string> ({"info: " + unsupported_line (row.property)}));
      EXPECT_TRUE (sent.empty ()) << describe (sent).size () << " calls";
    } else if (is_signed_video (row) && !c.flag) {
      EXPECT_EQ (all_lines (), std::vector<std::string> ({"debug: " + received_line (row.property),
                                                          std::string ("debug: ") + kFlagNotifyLine}));
      // The whole journal is empty, so not even a map is created while the flag is false.
      EXPECT_TRUE (sent.empty ());
    } else {
      EXPECT_EQ (all_lines (), std::vector<std::string> ({"debug: " + received_line (row.property)}));
      std::vector<std::string> expected;
      // One map_new however many destinations follow: a notification builds a single map and hands
      // it to each of them.
      expected.push_back ("map_new");
      if (marks (row, kStreamProfile))
        for (const char *format : {"2", "0", "1"})
          expected.push_back (std::string ("profile 1 default ") + format);
      if (marks (row, kSettings))
        expected.push_back ("settings 1");
      if (marks (row, kMode)) {
        expected.push_back ("mode_new");
        expected.push_back ("get_id 1");
        expected.push_back ("mode_apply 1");
      }
      EXPECT_EQ (describe (only (sent, {CALL_OP_MAP_NEW, CALL_OP_CHANNEL_SET_STREAM_PROFILE,
                                        CALL_OP_CHANNEL_SET_SETTINGS, CALL_OP_MODE_NEW,
                                        CALL_OP_CHANNEL_GET_ID, CALL_OP_MODE_APPLY})),
                 expected);
    }
    // Empties log and journal before the next row, as the exact comparisons above assume.
    Settle ();
  }
}

// Range leaves out its upper end, so the bits run from 0 to 31. With both flag values this makes
// 64 cases.
INSTANTIATE_TEST_SUITE_P (SupportCombinations, StartupCombinationTest,
                          ::testing::Combine (::testing::Range (0, 32), ::testing::Bool ()),
                          startup_case_name);

/* ---- wiring order ---- */

TEST_F (ChannelsTest, EachChannelIsWiredAndAppliedBeforeTheNextIsAskedFor)
{
  MakeConf (3);
  // Black-and-white encoding is off, so "color-enabled" must be missing from the writes checked
  // further down.
  ApplySupport ({true, true, true, false, true});
  for (guint n = 1; n <= 3; n++)
    SetFirstValues (n);
  LoadWithoutBus ();
  const std::vector<Call> calls = journal ();

  // Eight calls per channel, 24 in all: the fetch, three profiles, the settings and three for the
  // mode. The list is built channel by channel, so work on one channel mixed into another's would
  // show.
  std::vector<std::string> expected;
  for (guint n = 1; n <= 3; n++) {
    expected.push_back ("get " + std::to_string (n));
    for (const std::string &line : profiles_then_settings (n))
      expected.push_back (line);
    expected.push_back ("mode_new");
    expected.push_back ("get_id " + std::to_string (n));
    expected.push_back ("mode_apply " + std::to_string (n));
  }
  EXPECT_EQ (describe (only (calls, {CALL_OP_CHANNEL_GET, CALL_OP_CHANNEL_SET_STREAM_PROFILE,
                                     CALL_OP_CHANNEL_SET_SETTINGS, CALL_OP_MODE_NEW,
                                     CALL_OP_CHANNEL_GET_ID, CALL_OP_MODE_APPLY})),
             expected);

  /* Each channel's stretch of the journal, from its ryn_channel_get to the next one. */
  std::vector<size_t> starts;
  for (size_t i = 0; i < calls.size (); i++)
    if (calls[i].op == CALL_OP_CHANNEL_GET)
      starts.push_back (i);
  ASSERT_EQ (starts.size (), 3u);
  // A closing bound, so that channel n covers starts[n - 1] up to but not including starts[n], for
  // the last channel too.
  starts.push_back (calls.size ());

  for (guint n = 1; n <= 3; n++) {
    SCOPED_TRACE ("channel " + std::to_string (n));
    const std::vector<Call> stretch (calls.begin () + starts[n - 1], calls.begin () + starts[n]);
    EXPECT_EQ (test_log::count (G_LOG_LEVEL_DEBUG, wiring_line (n)), 1);

    for (const Call &call : stretch) {
      // Records with channel 0 name no channel and are passed over; any that does name one must
      // name the channel being wired.
      if (call.channel != 0) {
        EXPECT_EQ (call.channel, n) << describe (call);
      }
    }

    /* Three fresh maps: settings, stream profile, mode, in this order. */
    const std::vector<Call> made = only (stretch, {CALL_OP_MAP_NEW});
    // The maps are told apart by the order of their creation, so this size has to be right before
    // the three ids are read.
    ASSERT_EQ (made.size (), 3u);
    const guint64 settings_id = made[0].map_id;
    const guint64 profile_id = made[1].map_id;
    const guint64 mode_id = made[2].map_id;

    const std::vector<Call> applied = applier_calls (stretch);
    // Three profiles, the settings, then mode_new, get_id and mode_apply. That puts the settings
    // at index 3 and the mode's application at index 6.
    ASSERT_EQ (applied.size (), 7u);
    for (int i = 0; i < 3; i++)
      EXPECT_EQ (applied[i].map_id, profile_id);
    EXPECT_EQ (applied[3].map_id, settings_id);
    EXPECT_EQ (applied[6].map_id, mode_id);
    EXPECT_EQ (value_of (applied[6].entries, "channel"), channel_id_value (n));

    /* Before the first applier: "view" in the mode map, then every
     * supported row in table order, its converter called for the settings
     * map, the stream-profile map and the mode map, in this order. */
    std::vector<std::string> expected_writes = {"mode view"};
    // Has to equal the support given to ApplySupport at the top of the test. The signed video row
    // is skipped as well, because without a bus the flag is false.
    const Support support = {true, true, true, false, true};
    for (const PropertyRow &row : kPropertyTable) {
      if (!forwarded (row, support) || is_signed_video (row))
        continue;
      const Writes &writes = row.values.front ().entries;
      // Rows on the outside, destinations inside: "resolution-wh" gives "settings width",
      // "settings height", "profile width", "profile height". A module that filled one whole map
      // after the other would fail here.
      for (Destination d : {kSettings, kStreamProfile, kMode}) {
        if (!marks (row, d))
          continue;
        const char *map_name = d == kSettings ? "settings " : d == kStreamProfile ? "profile " : "mode ";
        for (const auto &write : writes)
          expected_writes.push_back (map_name + write.first);
      }
    }
    std::vector<std::string> writes;
    for (const Call &call : stretch) {
      // Stops at the first applier, so the mode's "channel" entry, which is written later, is not
      // part of this comparison.
      if (call.op == CALL_OP_CHANNEL_SET_STREAM_PROFILE)
        break;
      if (call.op != CALL_OP_MAP_SET_UINT32 && call.op != CALL_OP_MAP_SET_BOOLEAN &&
          call.op != CALL_OP_MAP_SET_STRING && call.op != CALL_OP_MAP_SET_DOUBLE)
        continue;
      // A write to a map other than these three appears as "other " in the failure, so it is not
      // silently dropped.
      const char *map_name = call.map_id == settings_id  ? "settings "
                             : call.map_id == profile_id ? "profile "
                             : call.map_id == mode_id    ? "mode "
                                                         : "other ";
      writes.push_back (map_name + call.key);
    }
    EXPECT_EQ (writes, expected_writes);
  }
}

TEST_F (ChannelsTest, EveryChannelGetsOneConnectionPerRow)
{
  MakeConf (2);
  LoadWithoutBus ();
  for (guint n = 1; n <= 2; n++) {
    SCOPED_TRACE ("channel " + std::to_string (n));
    // The total catches handlers that the loop below cannot see, such as one connected to "notify"
    // without a property. No support is set here: a row has its one handler whether or not it is
    // supported.
    EXPECT_EQ (notify_handlers (channel (n)), kRows);
    for (const PropertyRow &row : kPropertyTable)
      EXPECT_EQ (handlers_for (channel (n), row.property), 1u) << row.property;
  }
}

/* ---- the feature flag and "signed-video-enabled" ---- */

TEST_F (ChannelsTest, FlagFalseHoldsSignBackAtStartUpAndAtEveryNotification)
{
  MakeConf (2);
  LoadWithoutBus ();

  for (guint n = 1; n <= 2; n++) {
    EXPECT_EQ (test_log::count (G_LOG_LEVEL_DEBUG, flag_startup_line (n)), 1) << n;
  }
  for (const Call &call : applier_calls (journal ()))
    EXPECT_EQ (call.entries.count ("sign"), 0u) << describe (call);
  Settle ();

  // Channel 2 starts out false, so the alternating values make every Set a real change. Both
  // values have to be held back.
  for (const char *value : {"true", "false", "true"}) {
    SCOPED_TRACE (value);
    Set (channel (2), "signed-video-enabled", value);
    EXPECT_EQ (all_lines (), std::vector<std::string> ({"debug: " + received_line ("signed-video-enabled"),
                                                        std::string ("debug: ") + kFlagNotifyLine}));
    EXPECT_TRUE (journal ().empty ()) << "something reached the library";
    Settle ();
  }
}

TEST_F (ChannelsTest, FlagTrueSendsSignAtStartUpAndOnChange)
{
  MakeConf (2);
  Set (channel (1), "signed-video-enabled", "true");
  LoadWithFlag (true);
  ASSERT_FALSE (HasFatalFailure ());

  EXPECT_EQ (count_starting_with (G_LOG_LEVEL_DEBUG, "plugin-ryn: feature flag"), 0);
  for (const Call &call : applier_calls (journal ())) {
    if (call.op == CALL_OP_CHANNEL_SET_STREAM_PROFILE || call.op == CALL_OP_CHANNEL_SET_SETTINGS) {
      // Channel 2 was left at its default, and the module sends that as an explicit false instead
      // of leaving "sign" out.
      EXPECT_EQ (value_of (call.entries, "sign"), call.channel == 1 ? "b:true" : "b:false") << describe (call);
    }
  }
  Settle ();

  Set (channel (2), "signed-video-enabled", "true");
  const std::vector<Call> sent = applier_calls (journal ());
  EXPECT_EQ (describe (sent), profiles_then_settings (2));
  // A notification's map carries the changed property alone, unlike the start-up maps, which
  // collect every forwarded row.
  for (const Call &call : sent)
    EXPECT_EQ (call.entries, Entries ({{"sign", "b:true"}})) << describe (call);
  EXPECT_EQ (all_lines (), std::vector<std::string> ({"debug: " + received_line ("signed-video-enabled")}));
}

TEST_F (ChannelsTest, FlagTurningTrueTakesEffectAtTheNextNotification)
{
  MakeConf (1);
  // Uses a service that answers false, not a missing bus, because the client needs a connection to
  // hear of the change that follows.
  LoadWithFlag (false);
  ASSERT_FALSE (HasFatalFailure ());
  EXPECT_EQ (test_log::count (G_LOG_LEVEL_DEBUG, flag_startup_line (1)), 1);
  Settle ();

  // The flag is looked at when a notification arrives. Turning it on does not send the current
  // "signed-video-enabled" value by itself.
  ChangeFlag (true);
  EXPECT_TRUE (only (journal (), {CALL_OP_MAP_NEW, CALL_OP_CHANNEL_SET_STREAM_PROFILE,
                                  CALL_OP_CHANNEL_SET_SETTINGS, CALL_OP_MODE_APPLY})
                   .empty ())
      << "a change of the flag alone must not reach the library";
  Settle ();

  Set (channel (1), "signed-video-enabled", "true");
  const std::vector<Call> sent = applier_calls (journal ());
  EXPECT_EQ (describe (sent), profiles_then_settings (1));
  for (const Call &call : sent)
    EXPECT_EQ (call.entries, Entries ({{"sign", "b:true"}}));
  Settle ();

  ChangeFlag (false);
  // Clears the log first, so the single flag line counted below can only come from the Set that
  // follows.
  Settle ();
  Set (channel (1), "signed-video-enabled", "false");
  EXPECT_TRUE (journal ().empty ());
  EXPECT_EQ (test_log::count (G_LOG_LEVEL_DEBUG, kFlagNotifyLine), 1);
}

/* ---- every value of the table, in a notification ---- */

/* One value of one row: indexes into kPropertyTable. */
struct ValueRef {
  size_t row;
  size_t value;
};

std::vector<ValueRef>
all_values ()
{
  std::vector<ValueRef> refs;
  for (size_t r = 0; r < kPropertyTable.size (); r++)
    for (size_t v = 0; v < kPropertyTable[r].values.size (); v++)
      refs.push_back ({r, v});
  return refs;
}

std::string
value_case_name (const ::testing::TestParamInfo<ValueRef> &info)
{
  const PropertyRow &row = kPropertyTable[info.param.row];
  const char *text = row.values[info.param.value].text;
  std::string name = std::string (row.property) + "_" + (*text != '\0' ? text : "empty");
  // GoogleTest takes only letters, digits and underscores in a case name, so "0,1:2" of
  // "video-source-string" becomes "video_source_string_0_1_2". Names must be unique: two texts of
  // one row that differ only in punctuation, such as "3," and "3:", would clash.
  for (char &c : name)
    if (!g_ascii_isalnum (c))
      c = '_';
  return name;
}

void
PrintTo (const ValueRef &ref, std::ostream *os)
{
  *os << kPropertyTable[ref.row].property << " = \"" << kPropertyTable[ref.row].values[ref.value].text << "\"";
}

class ValueTest : public ChannelsTest, public ::testing::WithParamInterface<ValueRef> {};

/* The host sets the property of channel 2: one fresh map with the value's
 * entries reaches the row's destinations (stream profiles for the formats
 * 2, 0 and 1, then settings; or the mode), and a converter's warning comes
 * before the map goes out all the same. */
TEST_P (ValueTest, OneMapWithTheDocumentedEntriesReachesTheRowsDestinations)
{
  const PropertyRow &row = kPropertyTable[GetParam ().row];
  const ValueCase &c = row.values[GetParam ().value];
  MakeConf (2);
  // Everything is supported, so each row gets its forwarding handler and the outcome depends on
  // the value alone.
  ApplySupport ({true, true, true, true, true});
  if (is_signed_video (row))
    LoadWithFlag (true);
  else
    LoadWithoutBus ();
  ASSERT_FALSE (HasFatalFailure ());
  Settle ();

  Set (channel (2), row.property, c.text);
  const std::vector<Call> calls = journal ();

  const std::vector<Call> made = only (calls, {CALL_OP_MAP_NEW});
  // The checks below compare against made[0], so the test stops here if there is no map.
  ASSERT_EQ (made.size (), 1u) << "one fresh map per notification";
  std::vector<std::string> expected_calls;
  if (marks (row, kStreamProfile))
    for (const char *format : {"2", "0", "1"})
      expected_calls.push_back (std::string ("profile 2 default ") + format);
  if (marks (row, kSettings))
    expected_calls.push_back ("settings 2");
  if (marks (row, kMode))
    expected_calls.insert (expected_calls.end (), {"mode_new", "get_id 2", "mode_apply 2"});
  const std::vector<Call> applied = applier_calls (calls);
  EXPECT_EQ (describe (applied), expected_calls);

  const Entries entries (c.entries.begin (), c.entries.end ());
  for (const Call &call : applied) {
    // These two calls are not compared with the value's entries; only the calls that are given the
    // map are.
    if (call.op == CALL_OP_MODE_NEW || call.op == CALL_OP_CHANNEL_GET_ID)
      continue;
    SCOPED_TRACE (describe (call));
    EXPECT_EQ (call.map_id, made[0].map_id) << "every destination gets the same map";
    Entries expected = entries;
    // The mode's map is the same map with the channel's id added just before it is applied.
    if (call.op == CALL_OP_MODE_APPLY)
      expected["channel"] = channel_id_value (2);
    EXPECT_EQ (call.entries, expected);
  }

  if (c.warning != nullptr) {
    EXPECT_EQ (test_log::count (G_LOG_LEVEL_WARNING, c.warning), 1);
    const std::vector<LogRecord> records = test_log::records ();
    // Starts one past the last index, so a warning that was never logged cannot satisfy the
    // comparison below.
    size_t warning_at = records.size ();
    for (size_t i = 0; i < records.size (); i++)
      if (records[i].message == c.warning)
        warning_at = i;
    ASSERT_FALSE (applied.empty ());
    // logs_before is a count and warning_at an index: a warning at index 1 existed before the call
    // only if the count was at least 2.
    EXPECT_GT (applied.front ().logs_before, warning_at);
    test_log::claim (c.warning);
  }
  // Also rules out further warnings. The claimed one still counts, because problems() ignores
  // claims.
  EXPECT_EQ (problems ().size (), c.warning != nullptr ? 1u : 0u);
  ExpectNoTransientObjects ();
}

INSTANTIATE_TEST_SUITE_P (Notifications, ValueTest, ::testing::ValuesIn (all_values ()), value_case_name);

/* The module wires exactly the rows of kPropertyTable: every property of
 * the host's channel object that gets a handler has a row, and the three
 * support properties get none. */
TEST_F (ChannelsTest, TheTableNamesEveryPropertyTheModuleForwards)
{
  MakeConf (1);
  LoadWithoutBus ();
  const std::vector<std::string> properties = wired_properties (channel (1));
  const std::set<std::string> wired (properties.begin (), properties.end ());
  std::set<std::string> rows;
  for (const PropertyRow &row : kPropertyTable)
    rows.insert (row.property);
  // Compares in both directions: a property wired without a row fails, and so does a row whose
  // property is not wired.
  EXPECT_EQ (wired, rows);
  // A set drops repeats, so the fixed size also catches a property listed twice in the table.
  EXPECT_EQ (rows.size (), 30u);
  for (const char *support : {"groupview-supported", "palette-supported", "mirror-supported"})
    EXPECT_EQ (wired.count (support), 0u) << support;
}

TEST_F (ChannelsTest, EnumerationOutsideItsListAtStartUpIsWarnedOncePerDestination)
{
  MakeConf (1);
  Set (channel (1), "quenza-strength", "25");
  LoadWithoutBus ();

  // Two, because start-up runs the converter once for the settings map and once for the stream
  // profile map. A notification converts once for both, so ValueTest expects a single warning for
  // the same value.
  EXPECT_EQ (test_log::count (G_LOG_LEVEL_WARNING, "Unsupported Quenza strength: '25'"), 2);
  test_log::claim ("Unsupported Quenza strength: '25'");
  EXPECT_EQ (problems ().size (), 2u);

  const std::vector<Call> applied = applier_calls (journal ());
  ASSERT_EQ (describe (applied),
             std::vector<std::string> ({"profile 1 default 2", "profile 1 default 0",
                                        "profile 1 default 1", "settings 1", "mode_new", "mode_apply"}));
  // Indexes 0 to 2 are the stream profiles and 3 the settings. The rejected value leaves only its
  // own entry out.
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ (applied[i].entries.count ("quenza.strength"), 0u) << describe (applied[i]);
    EXPECT_EQ (applied[i].entries.count ("quenza.profile"), 1u) << "the other rows still go out";
  }
}

/* ---- the appliers' failures ---- */

struct Fault {
  CallOp op;
  // Counts calls of this operation from 1. With 0 every such call fails, as in
  // "EverythingAndModeNew", where one fault gives three stream profile warnings.
  guint nth;
  const char *message;
};

struct FaultCase {
  const char *name;
  std::vector<Fault> faults;
  // In the form that problems() returns, level first, and in the order of the failing calls.
  std::vector<std::string> problems;
  std::vector<std::string> calls;
};

// A failed stream profile or settings call is a warning and the remaining calls are still made.
// Only a failed mode_new shortens the list, since without a mode there is no id lookup and nothing
// to apply. Failures around the mode are criticals.
const FaultCase kFaultCases[] = {
  {"NoFailure", {}, {},
   {"profile 1 default 2", "profile 1 default 0", "profile 1 default 1", "settings 1", "mode_new",
    "get_id 1", "mode_apply 1"}},
  {"FirstStreamProfile", {{CALL_OP_CHANNEL_SET_STREAM_PROFILE, 1, "no format 2"}},
   {"warning: plugin-ryn: Failed to configure stream profile: no format 2"},
   {"profile 1 default 2 !", "profile 1 default 0", "profile 1 default 1", "settings 1",
    "mode_new", "get_id 1", "mode_apply 1"}},
  {"MiddleStreamProfile", {{CALL_OP_CHANNEL_SET_STREAM_PROFILE, 2, "no format 0"}},
   {"warning: plugin-ryn: Failed to configure stream profile: no format 0"},
   {"profile 1 default 2", "profile 1 default 0 !", "profile 1 default 1", "settings 1",
    "mode_new", "get_id 1", "mode_apply 1"}},
  {"AllStreamProfiles",
   {{CALL_OP_CHANNEL_SET_STREAM_PROFILE, 1, "first"},
    {CALL_OP_CHANNEL_SET_STREAM_PROFILE, 2, "second"},
    {CALL_OP_CHANNEL_SET_STREAM_PROFILE, 3, "third"}},
   {"warning: plugin-ryn: Failed to configure stream profile: first",
    "warning: plugin-ryn: Failed to configure stream profile: second",
    "warning: plugin-ryn: Failed to configure stream profile: third"},
   {"profile 1 default 2 !", "profile 1 default 0 !", "profile 1 default 1 !", "settings 1",
    "mode_new", "get_id 1", "mode_apply 1"}},
  {"Settings", {{CALL_OP_CHANNEL_SET_SETTINGS, 1, "settings refused"}},
   {"warning: plugin-ryn: Failed to configure channel: settings refused"},
   {"profile 1 default 2", "profile 1 default 0", "profile 1 default 1", "settings 1 !",
    "mode_new", "get_id 1", "mode_apply 1"}},
  {"ModeNew", {{CALL_OP_MODE_NEW, 1, "no mode"}},
   {"critical: plugin-ryn: Failed to create ryn mode: no mode"},
   {"profile 1 default 2", "profile 1 default 0", "profile 1 default 1", "settings 1",
    "mode_new !"}},
  {"ModeApply", {{CALL_OP_MODE_APPLY, 1, "mode refused"}},
   {"critical: plugin-ryn: Failed to apply ryn mode: mode refused"},
   {"profile 1 default 2", "profile 1 default 0", "profile 1 default 1", "settings 1", "mode_new",
    "get_id 1", "mode_apply 1 !"}},
  {"LastProfileSettingsAndModeApply",
   {{CALL_OP_CHANNEL_SET_STREAM_PROFILE, 3, "format 1 refused"},
    {CALL_OP_CHANNEL_SET_SETTINGS, 1, "settings refused"},
    {CALL_OP_MODE_APPLY, 1, "mode refused"}},
   {"warning: plugin-ryn: Failed to configure stream profile: format 1 refused",
    "warning: plugin-ryn: Failed to configure channel: settings refused",
    "critical: plugin-ryn: Failed to apply ryn mode: mode refused"},
   {"profile 1 default 2", "profile 1 default 0", "profile 1 default 1 !", "settings 1 !",
    "mode_new", "get_id 1", "mode_apply 1 !"}},
  {"EverythingAndModeNew",
   {{CALL_OP_CHANNEL_SET_STREAM_PROFILE, 0, "profiles refused"},
    {CALL_OP_CHANNEL_SET_SETTINGS, 0, "settings refused"},
    {CALL_OP_MODE_NEW, 0, "no mode"}},
   {"warning: plugin-ryn: Failed to configure stream profile: profiles refused",
    "warning: plugin-ryn: Failed to configure stream profile: profiles refused",
    "warning: plugin-ryn: Failed to configure stream profile: profiles refused",
    "warning: plugin-ryn: Failed to configure channel: settings refused",
    "critical: plugin-ryn: Failed to create ryn mode: no mode"},
   {"profile 1 default 2 !", "profile 1 default 0 !", "profile 1 default 1 !", "settings 1 !",
    "mode_new !"}},
};

void
PrintTo (const FaultCase &c, std::ostream *os)
{
  *os << c.name;
}

enum Phase { kStartUp, kNotification };

class FaultTest : public ChannelsTest,
                  public ::testing::WithParamInterface<std::tuple<FaultCase, Phase>> {
 protected:
  static void InjectFaults (const FaultCase &c)
  {
    for (const Fault &fault : c.faults)
      ASSERT_TRUE (ryn_control_fail_call (fault.op, fault.nth, fault.message));
  }
};

TEST_P (FaultTest, EachFailureIsLoggedAndTheRestStillApplied)
{
  const FaultCase &c = std::get<0> (GetParam ());
  const Phase phase = std::get<1> (GetParam ());
  MakeConf (1);
  ApplySupport ({true, true, true, false, true});

  if (phase == kStartUp) {
    // Start-up makes its calls inside Load, so the faults have to be in place before it.
    InjectFaults (c);
    LoadWithoutBus ();
  } else {
    LoadWithoutBus ();
    Settle ();
    // Start-up is finished and its records are gone before the faults go in, so fault number 1
    // hits the first call of the notifications.
    reset_library ();
    InjectFaults (c);
    /* A row for the stream profiles and the settings, then the mode's row. */
    Set (channel (1), "quenza-strength", "30");
    // Together the two changes make the same seven calls as start-up: three profiles and the
    // settings from the first, then the three mode calls. One expected list therefore serves both
    // phases.
    Set (channel (1), "video-source-string", "0");
  }

  EXPECT_EQ (describe (only (journal (), {CALL_OP_CHANNEL_SET_STREAM_PROFILE,
                                          CALL_OP_CHANNEL_SET_SETTINGS, CALL_OP_MODE_NEW,
                                          CALL_OP_CHANNEL_GET_ID, CALL_OP_MODE_APPLY})),
             c.calls);
  EXPECT_EQ (problems (), c.problems);
  // Claimed only after the exact comparison above, so nothing unexpected is hidden from it.
  test_log::claim_all ();
  ExpectNoTransientObjects ();
}

// Nine fault cases in two phases, 18 tests.
INSTANTIATE_TEST_SUITE_P (
    Appliers, FaultTest,
    ::testing::Combine (::testing::ValuesIn (kFaultCases), ::testing::Values (kStartUp, kNotification)),
    [] (const ::testing::TestParamInfo<std::tuple<FaultCase, Phase>> &info) {
      return std::string (std::get<0> (info.param).name) +
             (std::get<1> (info.param) == kStartUp ? "_AtStartUp" : "_InNotification");
    });

/* ---- a channel the library cannot give ---- */

TEST_F (ChannelsTest, ChannelTheLibraryCannotGiveIsLeftUnwired)
{
  MakeConf (3);
  // Channels are fetched once each and in order, so the second fetch is the one for channel 2.
  ASSERT_TRUE (ryn_control_fail_call (CALL_OP_CHANNEL_GET, 2, "channel 2 is gone"));
  LoadWithoutBus ();

  EXPECT_EQ (problems (), std::vector<std::string> (
                              {"critical: plugin-ryn: could not retrieve channel 2 from ryn: channel 2 is gone"}));
  test_log::claim ("plugin-ryn: could not retrieve channel 2");
  EXPECT_EQ (test_log::count (G_LOG_LEVEL_DEBUG, wiring_line (1)), 1);
  EXPECT_EQ (test_log::count (G_LOG_LEVEL_DEBUG, wiring_line (2)), 0);
  EXPECT_EQ (test_log::count (G_LOG_LEVEL_DEBUG, wiring_line (3)), 1);
  EXPECT_EQ (test_log::count (G_LOG_LEVEL_DEBUG, flag_startup_line (2)), 0);

  /* Nothing at all happens between the failed get and channel 3's get. */
  const std::vector<Call> calls = journal ();
  std::vector<std::string> gets;
  for (size_t i = 0; i < calls.size (); i++) {
    if (calls[i].op != CALL_OP_CHANNEL_GET)
      continue;
    gets.push_back (describe (calls[i]));
    if (calls[i].failed) {
      // Channel 3's fetch has to follow, so a failed one as the last record is itself an error,
      // and the check keeps the next line inside the vector.
      ASSERT_LT (i + 1, calls.size ());
      EXPECT_EQ (describe (calls[i + 1]), "get 3");
    }
  }
  EXPECT_EQ (gets, std::vector<std::string> ({"get 1", "get 2 !", "get 3"}));
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_CHANNEL), 2u);

  EXPECT_EQ (notify_handlers (channel (1)), kRows);
  EXPECT_EQ (notify_handlers (channel (2)), 0u);
  EXPECT_EQ (notify_handlers (channel (3)), kRows);
  Settle ();

  Set (channel (2), "quenza-strength", "30");
  Set (channel (2), "palette", "iron");
  Set (channel (2), "signed-video-enabled", "true");
  EXPECT_TRUE (journal ().empty ());
  // The text after << is evaluated only when the check fails, and then there is at least one line,
  // so front() is not called on an empty vector.
  EXPECT_TRUE (test_log::records ().empty ()) << all_lines ().front ();
  Settle ();

  /* Channels 1 and 3 each reach their own library channel. */
  Set (channel (3), "quenza-strength", "30");
  // Channel 3 is changed before channel 1, so records mixed up between the two would show in the
  // order of the calls.
  Set (channel (1), "quenza-strength", "30");
  std::vector<std::string> expected = profiles_then_settings (3);
  for (const std::string &line : profiles_then_settings (1))
    expected.push_back (line);
  EXPECT_EQ (describe (applier_calls (journal ())), expected);
}

/* A library may hand out the channel object together with the error: the
 * module still leaves that channel unwired, and releases the object. */
TEST_F (ChannelsTest, ChannelGivenTogetherWithAnErrorIsReleasedAndLeftUnwired)
{
  MakeConf (3);
  ryn_control_set_channel_with_error (TRUE);
  ASSERT_TRUE (ryn_control_fail_call (CALL_OP_CHANNEL_GET, 2, "channel 2 is half there"));
  LoadWithoutBus ();

  EXPECT_EQ (problems (), std::vector<std::string> (
                              {"critical: plugin-ryn: could not retrieve channel 2 from ryn: channel 2 is half there"}));
  test_log::claim ("plugin-ryn: could not retrieve channel 2");
  EXPECT_EQ (test_log::count (G_LOG_LEVEL_DEBUG, wiring_line (2)), 0);
  // Channels 1 and 3 account for both records; a third would be the object handed out with the
  // error.
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_CHANNEL), 2u) << "the object that came with the error was kept";
  EXPECT_EQ (notify_handlers (channel (2)), 0u);
  EXPECT_EQ (notify_handlers (channel (3)), kRows);
  Settle ();

  Set (channel (2), "quenza-strength", "30");
  EXPECT_TRUE (journal ().empty ());
}

/* ---- ownership of the channel records ---- */

TEST_F (ChannelsTest, DestroyingAChannelObjectFreesItsRecord)
{
  MakeConf (3);
  LoadWithoutBus ();
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_CHANNEL), 3u);
  Settle ();

  // Takes a position from 0, while the test's channel numbers start at 1.
  host_video_conf_destroy_channel (conf (), 1); /* channel 2 */
  EXPECT_EQ (host_channel_live_count (), 2u);
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_CHANNEL), 2u);
  EXPECT_TRUE (journal ().empty ()) << "destroying a channel sends nothing";

  /* The others keep their own records: the objects that are now at
   * positions 0 and 1 are channels 1 and 3. */
  Set (G_OBJECT (host_video_conf_get_channel (conf (), 0)), "quenza-strength", "30");
  // Position 1 now holds the former third channel, and its calls must still name library channel
  // 3: the record keeps the channel it was wired to, whatever the position.
  Set (G_OBJECT (host_video_conf_get_channel (conf (), 1)), "quenza-strength", "30");
  std::vector<std::string> expected = profiles_then_settings (1);
  for (const std::string &line : profiles_then_settings (3))
    expected.push_back (line);
  EXPECT_EQ (describe (applier_calls (journal ())), expected);
  Settle ();

  /* The last records take the name index with them. */
  host_video_conf_destroy_all_channels (conf ());
  EXPECT_EQ (host_channel_live_count (), 0u);
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_CHANNEL), 0u);
  EXPECT_TRUE (journal ().empty ());
}

struct OwnerCase {
  const char *name;
  bool bw_encoding;
  // The first row in table order that is supported. Disconnecting its handler frees the channel's
  // record.
  const char *owner;
  // Must have a handler, supported or not, since the test expects each disconnect to remove
  // exactly one. "color-enabled" without black-and-white encoding is such an unsupported row.
  std::vector<const char *> others;
};

const OwnerCase kOwnerCases[] = {
  {"BwEncoding", true, "color-enabled", {"compression", "enabled", "quenza-strength"}},
  {"NoBwEncoding", false, "compression", {"color-enabled", "enabled", "quenza-strength"}},
};

void
PrintTo (const OwnerCase &c, std::ostream *os)
{
  *os << c.name;
}

class OwnerTest : public ChannelsTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P (OwnerTest, FirstSupportedRowsConnectionOwnsTheRecord)
{
  const OwnerCase &c = GetParam ();
  MakeConf (2);
  Set (conf (), "bw-encoding", Bool (c.bw_encoding));
  LoadWithoutBus ();
  ASSERT_EQ (ryn_control_live_count (CONTROL_OBJECT_CHANNEL), 2u);
  Settle ();

  // The other rows go first, while the record is alive. The test changes nothing on channel 1 once
  // the owner is gone, because its remaining handlers have lost their record.
  for (const char *other : c.others) {
    EXPECT_EQ (disconnect_notify (channel (1), other), 1u) << other;
    EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_CHANNEL), 2u) << other << " must not own the record";
  }
  EXPECT_EQ (disconnect_notify (channel (1), c.owner), 1u);
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_CHANNEL), 1u) << c.owner << " owns the record";

  /* Channel 2's record is its own. */
  Set (channel (2), "quenza-strength", "30");
  EXPECT_EQ (describe (applier_calls (journal ())), profiles_then_settings (2));
  EXPECT_EQ (disconnect_notify (channel (2), c.owner), 1u);
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_CHANNEL), 0u);
  EXPECT_EQ (host_channel_live_count (), 2u) << "the host's objects are the host's";
}

INSTANTIATE_TEST_SUITE_P (Ownership, OwnerTest, ::testing::ValuesIn (kOwnerCases),
                          [] (const ::testing::TestParamInfo<OwnerCase> &info) {
                            return std::string (info.param.name);
                          });

/* ---- when the line of every notification is logged ---- */

/* The host here has its own log writer, which GLib hands every debug line.
 * The line logged for each notification follows the rule of GLib's default
 * writer instead: it is logged when G_MESSAGES_DEBUG is "all" when the
 * plug-in starts, or while the host has debug output enabled; the wiring's
 * debug lines reach the writer either way. */
struct DebugRuleCase {
  const char *name;
  const char *messages_debug; /* G_MESSAGES_DEBUG at start-up; NULL: unset */
  bool enabled_at_start;      /* g_log_set_debug_enabled before start-up */
  bool enabled_after_start;   /* ... and before the change */
  bool received_logged;
};

// The two switches are read at different times. The environment variable counts as it was at
// start-up, and only the value "all" helps. GLib's own switch counts as it is at the change, so
// enabling it later logs the line and disabling it later stops it.
const DebugRuleCase kDebugRuleCases[] = {
  {"NothingAsked", nullptr, false, false, false},
  {"MessagesDebugAll", "all", false, false, true},
  {"MessagesDebugNamesADomainOnly", "GLib", false, false, false},
  {"MessagesDebugEmpty", "", false, false, false},
  {"DebugEnabled", nullptr, true, true, true},
  {"DebugEnabledAfterStartUp", nullptr, false, true, true},
  {"DebugDisabledAfterStartUp", nullptr, true, false, false},
};

class DebugRuleTest : public ChannelsTest, public ::testing::WithParamInterface<DebugRuleCase> {};

TEST_P (DebugRuleTest, ReceivedLineFollowsGLibsDebugOutputRule)
{
  const DebugRuleCase &c = GetParam ();
  // The call comes first in the condition because it also sets the state, off included. On an
  // older GLib it returns false, and only the cases that need the switch are skipped; the others
  // run on.
  if (!test_log::set_debug_enabled (c.enabled_at_start) && (c.enabled_at_start || c.enabled_after_start))
    GTEST_SKIP () << "the loaded GLib has no g_log_set_debug_enabled (2.72 and later)";
  if (c.messages_debug != nullptr)
    g_setenv ("G_MESSAGES_DEBUG", c.messages_debug, TRUE);
  else
    g_unsetenv ("G_MESSAGES_DEBUG");

  MakeConf (1);
  LoadWithoutBus ();
  EXPECT_EQ (test_log::count (G_LOG_LEVEL_DEBUG, wiring_line (1)), 1);
  Settle ();

  // Changed only after start-up, so a module that remembered the switch from its start would fail
  // the two "AfterStartUp" cases.
  test_log::set_debug_enabled (c.enabled_after_start);
  Set (channel (1), "quenza-strength", "30");
  test_log::set_debug_enabled (true);

  EXPECT_EQ (test_log::count (G_LOG_LEVEL_DEBUG, received_line ("quenza-strength")), c.received_logged ? 1 : 0);
  /* Logged or not, the change reaches the library as always. */
  EXPECT_EQ (applier_calls (journal ()).size (), 4u) << ::testing::PrintToString (describe (journal ()));
  g_unsetenv ("G_MESSAGES_DEBUG");
}

INSTANTIATE_TEST_SUITE_P (DebugOutput, DebugRuleTest, ::testing::ValuesIn (kDebugRuleCases),
                          [] (const ::testing::TestParamInfo<DebugRuleCase> &info) {
                            return std::string (info.param.name);
                          });

}  // namespace
