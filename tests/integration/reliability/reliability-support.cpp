/*
 * Shared fixture and text helpers that turn the control library's live counts and call journal
 * into strings a test can compare. SetUp resets that library before it builds the two-channel
 * host, and TearDown drops the host before it counts, so whatever is still alive shows up as a
 * mismatch.
 */
#include "reliability-support.h"

#include "test-env.h"

namespace reliability {

std::string
live_objects (guint systems, guint maps, guint channels, guint modes)
{
  return "systems=" + std::to_string (systems) + " maps=" + std::to_string (maps) +
         " channels=" + std::to_string (channels) + " modes=" + std::to_string (modes);
}

std::string
live_objects ()
{
  return live_objects (ryn_control_live_count (CONTROL_OBJECT_SYSTEM), ryn_control_live_count (CONTROL_OBJECT_MAP),
                       ryn_control_live_count (CONTROL_OBJECT_CHANNEL), ryn_control_live_count (CONTROL_OBJECT_MODE));
}

std::vector<std::string>
journal_outline ()
{
  std::vector<std::string> lines;
  for (guint i = 0; i < ryn_control_journal_length (); i++) {
    const CallRecord *call = ryn_control_journal_get (i);
    // A listed operation breaks out of the switch and is pushed; the default's continue moves on
    // to the next record, so an operation without a case here stays out of the outline.
    switch (call->op) {
      case CALL_OP_SYSTEM_NEW:
      case CALL_OP_SYSTEM_GET_CAPS:
      case CALL_OP_STREAM_SET_LIMIT:
      case CALL_OP_CHANNEL_GET:
      case CALL_OP_CHANNEL_SET_STREAM_PROFILE:
      case CALL_OP_CHANNEL_SET_SETTINGS:
      case CALL_OP_MODE_NEW:
      case CALL_OP_CHANNEL_GET_ID:
      case CALL_OP_MODE_APPLY:
        break;
      default:
        continue; /* map operations: the converters' and appliers' details */
    }
    lines.push_back (call_line (call));
  }
  return lines;
}

void
TwoChannelHostTest::SetUp ()
{
  LogCaptureTest::SetUp ();
  ryn_control_reset ();
  use_no_system_bus ();
  conf_.reset (host_video_conf_new (2));
  // Channel numbers start at 1, not 0.
  for (guint n = 1; n <= 2; n++)
    set_property (channel (n), "groupview-supported", "true");
}

void
TwoChannelHostTest::TearDown ()
{
  /* The host destroys its objects: whatever the plug-in holds goes with them. */
  conf_.reset ();
  // EXPECT, not ASSERT: after a mismatch the second census and the base TearDown still run.
  EXPECT_EQ (host_channel_live_count (), 0u) << "a host channel object outlived the host";
  EXPECT_EQ (live_objects (), live_objects (0, 0, 0, 0)) << "after the host destroyed its objects";
  LogCaptureTest::TearDown ();
}

}  // namespace reliability
