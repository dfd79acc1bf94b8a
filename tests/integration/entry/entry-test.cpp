/* The entry point and the global stream limit, driven as the device drives
 * them: the host loader opens the built module and calls its entry point
 * with a host global object, against our video library, whose journal shows
 * what the plug-in asked of it. There is no system bus here, so the feature
 * flag client fails its start; the plug-in must carry on regardless. */

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"
#include "ryn-control.h"
#include "test-env.h"
#include "test-host.h"
#include "test-journal.h"
#include "test-lines.h"
#include "test-log.h"

namespace {

constexpr char kLimitKey[] = "global.max.streams.limit.encoded";
constexpr char kLimitWarning[] = "plugin-ryn: Failed to configure ryn stream: ";

/* Position of the first record of op in the journal, or -1. */
int
first_index (CallOp op)
{
  for (guint i = 0; i < ryn_control_journal_length (); i++)
    if (ryn_control_journal_get (i)->op == op)
      return static_cast<int> (i);
  return -1;
}

/* Whether anything is connected to "notify" (any detail when detail is
 * NULL) on the object. Handlers only: GObject's class closure does not count. */
bool
has_notify_handler (gpointer object, const char *detail)
{
  guint notify = g_signal_lookup ("notify", G_TYPE_OBJECT);
  if (detail == nullptr)
    return g_signal_handler_find (object, G_SIGNAL_MATCH_ID, notify, 0, nullptr, nullptr, nullptr) != 0;
  return g_signal_handler_find (object, static_cast<GSignalMatchType> (G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DETAIL),
                                notify, g_quark_from_string (detail), nullptr, nullptr, nullptr)
         != 0;
}

/* The one entry of a stream-limit map, checked and returned. */
guint32
limit_value (const CallRecord *call)
{
  EXPECT_EQ (call->op, CALL_OP_STREAM_SET_LIMIT);
  EXPECT_EQ (call->n_entries, 1u) << ryn_control_format_entries (call->entries, call->n_entries);
  if (call->n_entries != 1)
    return 0;
  EXPECT_STREQ (call->entries[0].key, kLimitKey);
  EXPECT_EQ (call->entries[0].type, CALL_VALUE_UINT32);
  return call->entries[0].u;
}

class EntryTest : public LogCaptureTest {
 protected:
  void
  SetUp () override
  {
    LogCaptureTest::SetUp ();
    ryn_control_reset ();
    /* The plug-in's system-bus connection fails. */
    test_env::use_no_system_bus ();
  }

  void
  TearDown () override
  {
    g_clear_object (&conf_);
    LogCaptureTest::TearDown ();
  }

  gboolean
  load (guint n_channels)
  {
    conf_ = host_video_conf_new (n_channels);
    return load_conf ();
  }

  /* Loads the module into this process and calls its entry point with conf_. */
  gboolean
  load_conf ()
  {
    return test_host::load_plugin (conf_);
  }

  /* The two lines of a feature flag client that finds no bus, once each. */
  void
  claim_flag_start_failure ()
  {
    EXPECT_EQ (test_log::claim (kNoBusCritical), 1);
    EXPECT_EQ (test_log::claim (kFlagInitWarning), 1);
  }

  void
  expect_nothing_connected ()
  {
    EXPECT_FALSE (has_notify_handler (conf_, nullptr));
    for (guint i = 0; i < host_video_conf_get_n_channels (conf_); i++)
      EXPECT_FALSE (has_notify_handler (host_video_conf_get_channel (conf_, i), nullptr)) << "channel " << i + 1;
  }

  void
  expect_no_library_objects_alive ()
  {
    EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_SYSTEM), 0u);
    EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_MAP), 0u);
    EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_CHANNEL), 0u);
    EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_MODE), 0u);
  }

  HostVideoConf *conf_ = nullptr;
};

/* ---- probe ---- */

struct ProbeFailure {
  const char *label;
  CallOp failing;
  const char *error_message;
  const char *warning;
  std::vector<CallOp> journal; /* everything the plug-in may ask for */
};

/* Without it GoogleTest prints the case's bytes, padding included. */
void
PrintTo (const ProbeFailure &c, std::ostream *os)
{
  *os << c.label;
}

class ProbeFailureTest : public EntryTest, public ::testing::WithParamInterface<ProbeFailure> {};

TEST_P (ProbeFailureTest, LogsOneWarningAndStopsThere)
{
  const ProbeFailure &c = GetParam ();
  ASSERT_TRUE (ryn_control_fail_call (c.failing, 1, c.error_message));

  EXPECT_TRUE (load (2));

  /* The warning is the whole log: no feature flag start, no debug line. */
  ASSERT_EQ (test_log::records ().size (), 1u);
  EXPECT_EQ (test_log::count (G_LOG_LEVEL_WARNING, c.warning), 1);
  EXPECT_EQ (test_log::claim (c.warning), 1);

  EXPECT_EQ (journal_ops (), c.journal);
  const CallRecord *last = ryn_control_journal_get (ryn_control_journal_length () - 1);
  ASSERT_NE (last, nullptr);
  EXPECT_TRUE (last->failed);
  EXPECT_STREQ (last->error_message, c.error_message);

  /* The system object of a failed capabilities read is released too. */
  expect_no_library_objects_alive ();
  expect_nothing_connected ();
}

INSTANTIATE_TEST_SUITE_P (
    Entry, ProbeFailureTest,
    ::testing::Values (
        ProbeFailure{"SystemNew", CALL_OP_SYSTEM_NEW, "no video system",
                     "plugin-ryn: Failed checking ryn_system_new: no video system", {CALL_OP_SYSTEM_NEW}},
        ProbeFailure{"SystemGetCaps", CALL_OP_SYSTEM_GET_CAPS, "capabilities unreadable",
                     "plugin-ryn: Failed checking ryn_system_get_caps: capabilities unreadable",
                     {CALL_OP_SYSTEM_NEW, CALL_OP_SYSTEM_GET_CAPS}}),
    [] (const ::testing::TestParamInfo<ProbeFailure> &info) { return std::string (info.param.label); });

class NoChannelCapabilityTest : public EntryTest, public ::testing::WithParamInterface<ControlCapState> {};

TEST_P (NoChannelCapabilityTest, LeavesThePlugInInert)
{
  ryn_control_set_channel_cap (GetParam ());

  EXPECT_TRUE (load (2));

  EXPECT_TRUE (test_log::records ().empty ()) << "first line: " << test_log::records ().front ().message;
  EXPECT_EQ (journal_ops (),
             std::vector<CallOp> ({CALL_OP_SYSTEM_NEW, CALL_OP_SYSTEM_GET_CAPS, CALL_OP_MAP_GET_BOOLEAN}));
  std::vector<const CallRecord *> asked = journal_calls (CALL_OP_MAP_GET_BOOLEAN);
  ASSERT_EQ (asked.size (), 1u);
  EXPECT_STREQ (asked[0]->key, "channel");
  EXPECT_FALSE (asked[0]->result);
  expect_no_library_objects_alive ();
  expect_nothing_connected ();

  /* Nothing follows the host's changes either. */
  ryn_control_journal_clear ();
  g_object_set (conf_, "max-viewers", 3, nullptr);
  host_object_set_from_string (G_OBJECT (host_video_conf_get_channel (conf_, 0)), "compression", "50", nullptr);
  EXPECT_EQ (ryn_control_journal_length (), 0u);
  EXPECT_TRUE (test_log::records ().empty ());
}

INSTANTIATE_TEST_SUITE_P (Entry, NoChannelCapabilityTest, ::testing::Values (CONTROL_CAP_FALSE, CONTROL_CAP_ABSENT),
                          [] (const ::testing::TestParamInfo<ControlCapState> &info) {
                            return std::string (info.param == CONTROL_CAP_FALSE ? "False" : "Absent");
                          });

/* ---- start-up sequence ---- */

TEST_F (EntryTest, WithoutChannelsAppliesOnlyTheLimit)
{
  EXPECT_TRUE (load (0));
  claim_flag_start_failure ();

  ASSERT_EQ (journal_ops (),
             std::vector<CallOp> ({CALL_OP_SYSTEM_NEW, CALL_OP_SYSTEM_GET_CAPS, CALL_OP_MAP_GET_BOOLEAN, CALL_OP_MAP_NEW,
                                 CALL_OP_MAP_SET_UINT32, CALL_OP_STREAM_SET_LIMIT}));
  EXPECT_TRUE (journal_calls (CALL_OP_MAP_GET_BOOLEAN)[0]->result);
  EXPECT_EQ (limit_value (journal_calls (CALL_OP_STREAM_SET_LIMIT)[0]), 10u);
  expect_no_library_objects_alive ();
  EXPECT_TRUE (has_notify_handler (conf_, "max-viewers"));
}

/* What the library and the host objects look like when the first stream
 * limit reaches the library. */
struct LimitMoment {
  HostVideoConf *conf;
  int limit_calls = 0;
  int channel_gets_before = 0;
  bool handler_connected = false;
  int flag_warnings_before = 0;
  bool channel_handlers_before = false;
};

void
observe_first_limit (const CallRecord *call, gpointer user_data)
{
  auto *moment = static_cast<LimitMoment *> (user_data);
  if (call->op == CALL_OP_CHANNEL_GET && moment->limit_calls == 0)
    moment->channel_gets_before++;
  if (call->op != CALL_OP_STREAM_SET_LIMIT || moment->limit_calls++ > 0)
    return;
  moment->handler_connected = has_notify_handler (moment->conf, "max-viewers");
  moment->flag_warnings_before = test_log::count (G_LOG_LEVEL_WARNING, kFlagInitWarning);
  for (guint i = 0; i < host_video_conf_get_n_channels (moment->conf); i++)
    moment->channel_handlers_before |= has_notify_handler (host_video_conf_get_channel (moment->conf, i), nullptr);
}

TEST_F (EntryTest, LimitFollowsTheFlagAndTheConnectionAndPrecedesTheChannels)
{
  conf_ = host_video_conf_new (3);
  LimitMoment moment{conf_};
  ryn_control_set_observer (observe_first_limit, &moment);

  EXPECT_TRUE (load_conf ());
  ryn_control_set_observer (nullptr, nullptr);
  claim_flag_start_failure ();

  EXPECT_EQ (moment.limit_calls, 1);
  EXPECT_TRUE (moment.handler_connected) << "notify::max-viewers is connected before the first limit";
  EXPECT_EQ (moment.flag_warnings_before, 1) << "the feature flag client starts before the first limit";
  EXPECT_EQ (moment.channel_gets_before, 0);
  EXPECT_FALSE (moment.channel_handlers_before) << "no channel is wired before the first limit";

  std::vector<const CallRecord *> gets = journal_calls (CALL_OP_CHANNEL_GET);
  ASSERT_EQ (gets.size (), 3u);
  for (guint i = 0; i < 3; i++)
    EXPECT_EQ (gets[i]->channel_number, i + 1);
  EXPECT_LT (first_index (CALL_OP_STREAM_SET_LIMIT), first_index (CALL_OP_CHANNEL_GET));
}

TEST_F (EntryTest, ReleasesTheChannelsArray)
{
  EXPECT_TRUE (load (2));
  claim_flag_start_failure ();
  ASSERT_EQ (host_channel_live_count (), 2u);

  /* Were the plug-in still holding the array, its channels would outlive the host's object. */
  g_clear_object (&conf_);
  EXPECT_EQ (host_channel_live_count (), 0u);
  expect_no_library_objects_alive ();
}

/* ---- the limit's value ---- */

struct LimitCase {
  const char *label;
  gint max_viewers;
  guint32 expected;
};

void
PrintTo (const LimitCase &c, std::ostream *os)
{
  *os << c.label;
}

class LimitValueTest : public EntryTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P (LimitValueTest, PassesTheThirtyTwoBitsUnchanged)
{
  conf_ = host_video_conf_new (0);
  g_object_set (conf_, "max-viewers", GetParam ().max_viewers, nullptr);

  EXPECT_TRUE (load_conf ());
  claim_flag_start_failure ();

  std::vector<const CallRecord *> limits = journal_calls (CALL_OP_STREAM_SET_LIMIT);
  ASSERT_EQ (limits.size (), 1u);
  EXPECT_EQ (limit_value (limits[0]), GetParam ().expected);
  EXPECT_FALSE (limits[0]->failed);
  /* The map is one the plug-in made for this, and it is gone again. */
  std::vector<const CallRecord *> made = journal_calls (CALL_OP_MAP_NEW);
  ASSERT_EQ (made.size (), 1u);
  EXPECT_EQ (limits[0]->map_id, made[0]->map_id);
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_MAP), 0u);
}

INSTANTIATE_TEST_SUITE_P (Entry, LimitValueTest,
                          ::testing::Values (LimitCase{"Zero", 0, 0u}, LimitCase{"One", 1, 1u},
                                             LimitCase{"Int32Max", G_MAXINT32, 2147483647u},
                                             LimitCase{"MinusOne", -1, 4294967295u},
                                             LimitCase{"Int32Min", G_MININT32, 2147483648u}),
                          [] (const ::testing::TestParamInfo<LimitCase> &info) {
                            return std::string (info.param.label);
                          });

/* ---- notifications ---- */

TEST_F (EntryTest, EveryNotificationAppliesTheLimitAgain)
{
  EXPECT_TRUE (load (0));
  claim_flag_start_failure ();

  struct Step {
    const char *what;
    void (*change) (HostVideoConf *conf);
    guint32 expected;
  };
  const Step steps[] = {
      {"set 7", [] (HostVideoConf *c) { g_object_set (c, "max-viewers", 7, nullptr); }, 7u},
      {"set 7 again", [] (HostVideoConf *c) { g_object_set (c, "max-viewers", 7, nullptr); }, 7u},
      {"notify without a change", [] (HostVideoConf *c) { g_object_notify (G_OBJECT (c), "max-viewers"); }, 7u},
      {"set -1", [] (HostVideoConf *c) { g_object_set (c, "max-viewers", -1, nullptr); }, 4294967295u},
  };

  std::vector<guint64> maps;
  for (const Step &step : steps) {
    SCOPED_TRACE (step.what);
    ryn_control_journal_clear ();
    step.change (conf_);

    /* One fresh map, its one entry, one limit call: nothing else. */
    ASSERT_EQ (journal_ops (),
               std::vector<CallOp> ({CALL_OP_MAP_NEW, CALL_OP_MAP_SET_UINT32, CALL_OP_STREAM_SET_LIMIT}));
    const CallRecord *made = ryn_control_journal_get (0);
    const CallRecord *limit = ryn_control_journal_get (2);
    EXPECT_EQ (limit_value (limit), step.expected);
    EXPECT_EQ (limit->map_id, made->map_id);
    for (guint64 earlier : maps)
      EXPECT_NE (limit->map_id, earlier) << "each notification makes a new map";
    maps.push_back (limit->map_id);
    EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_MAP), 0u);
  }
}

TEST_F (EntryTest, FailingLimitIsLoggedAndTheSequenceGoesOn)
{
  ASSERT_TRUE (ryn_control_fail_call (CALL_OP_STREAM_SET_LIMIT, 0, "limit refused"));

  EXPECT_TRUE (load (1));
  claim_flag_start_failure ();
  const std::string warning = std::string (kLimitWarning) + "limit refused";
  EXPECT_EQ (test_log::count (G_LOG_LEVEL_WARNING, warning), 1);
  EXPECT_EQ (test_log::claim (warning), 1);
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_MAP), 0u);
  /* The channel is still wired after the failed limit. */
  EXPECT_EQ (journal_calls (CALL_OP_CHANNEL_GET).size (), 1u);
  EXPECT_TRUE (has_notify_handler (conf_, "max-viewers"));

  g_object_set (conf_, "max-viewers", 5, nullptr);
  EXPECT_EQ (test_log::count (G_LOG_LEVEL_WARNING, warning), 2);
  EXPECT_EQ (test_log::claim (warning), 1);
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_MAP), 0u);
}

using EntryDeathTest = EntryTest;

TEST_F (EntryDeathTest, MaxViewersHandlerAssertsItsPropertyName)
{
  EXPECT_TRUE (load (0));
  claim_flag_start_failure ();

  /* The host emits "notify::max-viewers" carrying the description of another property. */
  GParamSpec *other = g_object_class_find_property (G_OBJECT_GET_CLASS (conf_), "bw-encoding");
  ASSERT_NE (other, nullptr);
  EXPECT_DEATH (g_signal_emit_by_name (conf_, "notify::max-viewers", other),
                "src/plugin\\.cpp:[0-9]+:max_viewers_property_notify: assertion failed: "
                "\\(g_strcmp0 \\(pname, \"max-viewers\"\\) == 0\\)");
}

/* A null element of the "channels" array breaks the host's contract with
 * the entry point: GLib's assertion line, whole, names the entry point, its
 * source file and line, and the expression. */
TEST_F (EntryDeathTest, NullChannelAssertionNamesTheEntryPoint)
{
  GTEST_FLAG_SET (death_test_style, "fast");
  conf_ = host_video_conf_new (1);
  host_video_conf_append_channel (conf_, nullptr);
  EXPECT_DEATH (load_conf (),
                "(^|\n)\\*\\*\nERROR:src/plugin\\.cpp:[1-9][0-9]*:video_service_plugin_init: "
                "assertion failed: \\(channel != NULL\\)\n");
}

}  // namespace
