/* Fault sweep: every fallible call of the video library, at every place the
 * plug-in makes it, fails once, in a run of its own (every case is a meson test
 * of its own: a fresh process, module and library).
 *
 * Every case drives the same scenario through the loaded module: start-up
 * with two channels, then a "max-viewers" change, a "quenza-strength" change
 * of channel 2 (stream profiles and settings) and a "video-source-string"
 * change of channel 2 (a mode). The calls that scenario makes are written out
 * once below (kScenario); each case of the table names the one call that
 * fails, the line that failure must log, and what its failure takes away from
 * the scenario. Everything else must still happen, in the same order. */

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"
#include "reliability-support.h"
#include "ryn-control.h"
#include "test-log.h"

namespace {

using namespace reliability;

/* Which part of the scenario a call belongs to. */
enum Step {
  kProbe,
  kStartLimit,
  kStartChannel1,
  kStartChannel2,
  kNotifyLimit,
  kNotifyProfilesAndSettings,
  kNotifyMode,
};

struct ScenarioCall {
  Step step;
  CallOp op;
  guint channel; /* the channel the call works for; 0 for none */
  guint32 format;
};

/* The fault-free run: the probe, the first stream limit, each channel's
 * get, stream profiles for the formats 2, 0, 1, settings and mode, then the
 * three notifications. */
const std::vector<ScenarioCall> kScenario = {
  {kProbe, CALL_OP_SYSTEM_NEW, 0, 0},
  {kProbe, CALL_OP_SYSTEM_GET_CAPS, 0, 0},
  {kStartLimit, CALL_OP_STREAM_SET_LIMIT, 0, 0},
  {kStartChannel1, CALL_OP_CHANNEL_GET, 1, 0},
  {kStartChannel1, CALL_OP_CHANNEL_SET_STREAM_PROFILE, 1, 2},
  {kStartChannel1, CALL_OP_CHANNEL_SET_STREAM_PROFILE, 1, 0},
  {kStartChannel1, CALL_OP_CHANNEL_SET_STREAM_PROFILE, 1, 1},
  {kStartChannel1, CALL_OP_CHANNEL_SET_SETTINGS, 1, 0},
  {kStartChannel1, CALL_OP_MODE_NEW, 1, 0},
  {kStartChannel1, CALL_OP_CHANNEL_GET_ID, 1, 0},
  {kStartChannel1, CALL_OP_MODE_APPLY, 1, 0},
  {kStartChannel2, CALL_OP_CHANNEL_GET, 2, 0},
  {kStartChannel2, CALL_OP_CHANNEL_SET_STREAM_PROFILE, 2, 2},
  {kStartChannel2, CALL_OP_CHANNEL_SET_STREAM_PROFILE, 2, 0},
  {kStartChannel2, CALL_OP_CHANNEL_SET_STREAM_PROFILE, 2, 1},
  {kStartChannel2, CALL_OP_CHANNEL_SET_SETTINGS, 2, 0},
  {kStartChannel2, CALL_OP_MODE_NEW, 2, 0},
  {kStartChannel2, CALL_OP_CHANNEL_GET_ID, 2, 0},
  {kStartChannel2, CALL_OP_MODE_APPLY, 2, 0},
  {kNotifyLimit, CALL_OP_STREAM_SET_LIMIT, 0, 0},
  {kNotifyProfilesAndSettings, CALL_OP_CHANNEL_SET_STREAM_PROFILE, 2, 2},
  {kNotifyProfilesAndSettings, CALL_OP_CHANNEL_SET_STREAM_PROFILE, 2, 0},
  {kNotifyProfilesAndSettings, CALL_OP_CHANNEL_SET_STREAM_PROFILE, 2, 1},
  {kNotifyProfilesAndSettings, CALL_OP_CHANNEL_SET_SETTINGS, 2, 0},
  {kNotifyMode, CALL_OP_MODE_NEW, 2, 0},
  {kNotifyMode, CALL_OP_CHANNEL_GET_ID, 2, 0},
  {kNotifyMode, CALL_OP_MODE_APPLY, 2, 0},
};

/* What a failure takes away from the scenario; everything else still happens. */
enum Loss {
  kLosesNothing,
  kLosesEverythingAfter, /* a failed probe: the plug-in stays inert */
  kLosesTheChannel,      /* the channel is left unwired: its start-up and its notifications */
  kLosesTheModeApply,    /* no mode object: no id lookup, no apply in that step */
};

struct FaultCase {
  const char *label;
  CallOp op;
  guint nth;                 /* the occurrence that fails, counted from 1 */
  const char *line;          /* the logged line up to the error's message */
  GLogLevelFlags severity;   /* critical stands for the error severity */
  Loss loss;
};

void
PrintTo (const FaultCase &c, std::ostream *os)
{
  *os << c.label;
}

constexpr char kSystemNewLine[] = "plugin-ryn: Failed checking ryn_system_new: ";
constexpr char kGetCapsLine[] = "plugin-ryn: Failed checking ryn_system_get_caps: ";
constexpr char kLimitLine[] = "plugin-ryn: Failed to configure ryn stream: ";
constexpr char kProfileLine[] = "plugin-ryn: Failed to configure stream profile: ";
constexpr char kSettingsLine[] = "plugin-ryn: Failed to configure channel: ";
constexpr char kModeNewLine[] = "plugin-ryn: Failed to create ryn mode: ";
constexpr char kModeApplyLine[] = "plugin-ryn: Failed to apply ryn mode: ";
constexpr GLogLevelFlags kWarning = G_LOG_LEVEL_WARNING;
constexpr GLogLevelFlags kCritical = G_LOG_LEVEL_CRITICAL;

const FaultCase kFaultCases[] = {
  {"SystemNew", CALL_OP_SYSTEM_NEW, 1, kSystemNewLine, kWarning, kLosesEverythingAfter},
  {"SystemGetCaps", CALL_OP_SYSTEM_GET_CAPS, 1, kGetCapsLine, kWarning, kLosesEverythingAfter},
  {"LimitAtStartUp", CALL_OP_STREAM_SET_LIMIT, 1, kLimitLine, kWarning, kLosesNothing},
  {"LimitOnMaxViewers", CALL_OP_STREAM_SET_LIMIT, 2, kLimitLine, kWarning, kLosesNothing},
  {"Channel1Get", CALL_OP_CHANNEL_GET, 1, "plugin-ryn: could not retrieve channel 1 from ryn: ", kCritical,
   kLosesTheChannel},
  {"Channel2Get", CALL_OP_CHANNEL_GET, 2, "plugin-ryn: could not retrieve channel 2 from ryn: ", kCritical,
   kLosesTheChannel},
  {"Channel1ProfileFormat2", CALL_OP_CHANNEL_SET_STREAM_PROFILE, 1, kProfileLine, kWarning, kLosesNothing},
  {"Channel1ProfileFormat0", CALL_OP_CHANNEL_SET_STREAM_PROFILE, 2, kProfileLine, kWarning, kLosesNothing},
  {"Channel1ProfileFormat1", CALL_OP_CHANNEL_SET_STREAM_PROFILE, 3, kProfileLine, kWarning, kLosesNothing},
  {"Channel2ProfileFormat2", CALL_OP_CHANNEL_SET_STREAM_PROFILE, 4, kProfileLine, kWarning, kLosesNothing},
  {"Channel2ProfileFormat0", CALL_OP_CHANNEL_SET_STREAM_PROFILE, 5, kProfileLine, kWarning, kLosesNothing},
  {"Channel2ProfileFormat1", CALL_OP_CHANNEL_SET_STREAM_PROFILE, 6, kProfileLine, kWarning, kLosesNothing},
  {"NotifyProfileFormat2", CALL_OP_CHANNEL_SET_STREAM_PROFILE, 7, kProfileLine, kWarning, kLosesNothing},
  {"NotifyProfileFormat0", CALL_OP_CHANNEL_SET_STREAM_PROFILE, 8, kProfileLine, kWarning, kLosesNothing},
  {"NotifyProfileFormat1", CALL_OP_CHANNEL_SET_STREAM_PROFILE, 9, kProfileLine, kWarning, kLosesNothing},
  {"Channel1Settings", CALL_OP_CHANNEL_SET_SETTINGS, 1, kSettingsLine, kWarning, kLosesNothing},
  {"Channel2Settings", CALL_OP_CHANNEL_SET_SETTINGS, 2, kSettingsLine, kWarning, kLosesNothing},
  {"NotifySettings", CALL_OP_CHANNEL_SET_SETTINGS, 3, kSettingsLine, kWarning, kLosesNothing},
  {"Channel1ModeNew", CALL_OP_MODE_NEW, 1, kModeNewLine, kCritical, kLosesTheModeApply},
  {"Channel2ModeNew", CALL_OP_MODE_NEW, 2, kModeNewLine, kCritical, kLosesTheModeApply},
  {"NotifyModeNew", CALL_OP_MODE_NEW, 3, kModeNewLine, kCritical, kLosesTheModeApply},
  {"Channel1ModeApply", CALL_OP_MODE_APPLY, 1, kModeApplyLine, kCritical, kLosesNothing},
  {"Channel2ModeApply", CALL_OP_MODE_APPLY, 2, kModeApplyLine, kCritical, kLosesNothing},
  {"NotifyModeApply", CALL_OP_MODE_APPLY, 3, kModeApplyLine, kCritical, kLosesNothing},
};

/* Position in kScenario of the nth call of op, or -1. */
int
scenario_index (CallOp op, guint nth)
{
  guint seen = 0;
  for (size_t i = 0; i < kScenario.size (); i++)
    if (kScenario[i].op == op && ++seen == nth)
      return static_cast<int> (i);
  return -1;
}

bool
is_start_up_of_channel (Step step, guint channel)
{
  return (step == kStartChannel1 && channel == 1) || (step == kStartChannel2 && channel == 2);
}

/* The scenario's calls as they must show in the journal when the call at
 * position failed (-1: none) loses what loss says. */
std::vector<std::string>
expected_outline (int failed, Loss loss)
{
  std::vector<std::string> lines;
  for (int i = 0; i < static_cast<int> (kScenario.size ()); i++) {
    const ScenarioCall &call = kScenario[i];
    bool lost = false;
    if (failed >= 0 && i > failed) {
      const ScenarioCall &cause = kScenario[failed];
      switch (loss) {
        case kLosesNothing:
          break;
        case kLosesEverythingAfter:
          lost = true;
          break;
        case kLosesTheChannel:
          /* The rest of its start-up, and every notification it would have
           * forwarded; the other channel and the stream limit go on. */
          lost = call.channel == cause.channel &&
                 (is_start_up_of_channel (call.step, cause.channel) || call.step >= kNotifyLimit);
          break;
        case kLosesTheModeApply:
          lost = call.step == cause.step && (call.op == CALL_OP_CHANNEL_GET_ID || call.op == CALL_OP_MODE_APPLY);
          break;
      }
    }
    if (!lost)
      lines.push_back (call_line (call.op, call.op == CALL_OP_MODE_NEW ? 0 : call.channel, "default",
                                  call.format, i == failed));
  }
  return lines;
}

class FaultSweepTest : public TwoChannelHostTest {
 protected:
  /* Start-up and the three notifications, checking after each step that
   * no map and no mode object is left alive. */
  void RunScenario (guint wired_channels)
  {
    EXPECT_TRUE (load_plugin (conf_.get ())) << "the entry point returns TRUE";
    EXPECT_EQ (live_objects (), live_objects (0, 0, wired_channels, 0)) << "after start-up";

    g_object_set (conf_.get (), "max-viewers", 4, nullptr);
    EXPECT_EQ (live_objects (), live_objects (0, 0, wired_channels, 0)) << "after max-viewers";

    set_property (channel (2), "quenza-strength", "30");
    EXPECT_EQ (live_objects (), live_objects (0, 0, wired_channels, 0)) << "after quenza-strength";

    set_property (channel (2), "video-source-string", "0,1");
    EXPECT_EQ (live_objects (), live_objects (0, 0, wired_channels, 0)) << "after video-source-string";
  }

};

/* The scenario itself, without a fault: what every case departs from. */
TEST_F (FaultSweepTest, NoFaultRunsTheWholeScenario)
{
  RunScenario (2);
  EXPECT_EQ (journal_outline (), expected_outline (-1, kLosesNothing));
  expect_problems ({critical_prefix (kNoBusCritical), warning (kFlagInitWarning)});
  for (guint n = 1; n <= 2; n++)
    EXPECT_EQ (notify_handlers (channel (n)), 30u) << "channel " << n;
}

/* The table names each fallible operation at least once. */
TEST_F (FaultSweepTest, TableCoversEveryFallibleOperation)
{
  for (int op = 0; op < CALL_N_OPS; op++) {
    if (!ryn_control_op_is_fallible (static_cast<CallOp> (op)))
      continue;
    bool covered = false;
    for (const FaultCase &c : kFaultCases)
      covered = covered || c.op == op;
    EXPECT_TRUE (covered) << ryn_control_op_name (static_cast<CallOp> (op)) << " never fails in the sweep";
  }
}

class FaultSweep : public FaultSweepTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P (FaultSweep, ExactlyThatCallFailsAndTheRestStillHappens)
{
  const FaultCase &c = GetParam ();
  const int failed = scenario_index (c.op, c.nth);
  ASSERT_GE (failed, 0) << "the scenario makes no call " << c.nth << " of " << ryn_control_op_name (c.op);
  const std::string message = std::string ("injected failure: ") + c.label;
  ASSERT_TRUE (ryn_control_fail_call (c.op, c.nth, message.c_str ()));

  guint wired = 2;
  if (c.loss == kLosesEverythingAfter)
    wired = 0;
  else if (c.loss == kLosesTheChannel)
    wired = 1;
  RunScenario (wired);

  /* The failed call is the one named, it failed with the injected message,
   * and no other call failed. */
  guint failures = 0;
  for (guint i = 0; i < ryn_control_journal_length (); i++) {
    const CallRecord *call = ryn_control_journal_get (i);
    if (!call->failed)
      continue;
    failures++;
    EXPECT_EQ (call->op, c.op);
    EXPECT_STREQ (call->error_message, message.c_str ());
  }
  EXPECT_EQ (failures, 1u);

  EXPECT_EQ (journal_outline (), expected_outline (failed, c.loss));

  /* The documented line, once, at the documented severity; besides it only
   * the feature flag client's start on a device without a bus (which a
   * failed probe never reaches). */
  const std::string line = c.line + message;
  std::vector<Problem> expected;
  if (c.loss != kLosesEverythingAfter) {
    expected.push_back (critical_prefix (kNoBusCritical));
    expected.push_back (warning (kFlagInitWarning));
  }
  expected.push_back (Problem{c.severity, line, false});
  expect_problems (expected);

  /* A channel the library did not give has no connections; a failed probe
   * leaves nothing connected at all. */
  for (guint n = 1; n <= 2; n++) {
    guint handlers = 30;
    if (c.loss == kLosesEverythingAfter || (c.loss == kLosesTheChannel && kScenario[failed].channel == n))
      handlers = 0;
    EXPECT_EQ (notify_handlers (channel (n)), handlers) << "channel " << n;
  }
  EXPECT_EQ (notify_handlers (conf_.get ()), c.loss == kLosesEverythingAfter ? 0u : 1u) << "global object";
}

INSTANTIATE_TEST_SUITE_P (EveryCall, FaultSweep, ::testing::ValuesIn (kFaultCases),
                          [] (const ::testing::TestParamInfo<FaultCase> &info) {
                            return std::string (info.param.label);
                          });

}  // namespace
