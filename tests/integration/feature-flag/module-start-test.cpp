/* The feature flag client started through the loaded module, as the host
 * starts it, on a private bus with the stand-in feature-flag service: judged
 * by the log lines and by the "Get" calls the service counted. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test-flag-lines.h"
#include "ffs-client.h"
#include "host.h"
#include "ryn-control.h"
#include "test-bus.h"
#include "test-env.h"
#include "test-host.h"
#include "test-log.h"

namespace {

/* A private bus up (and DBUS_SYSTEM_BUS_ADDRESS pointing at it) before the
 * module is loaded; the stand-in service is started by each test. */
class ModuleStart : public LogCaptureTest {
 protected:
  void
  SetUp () override
  {
    LogCaptureTest::SetUp ();
    ASSERT_TRUE (bus_.start ());
    ryn_control_reset ();
  }

  /* Loads the module into a host with no channels; the entry point returns TRUE. */
  void
  load ()
  {
    conf_ = host_video_conf_new (0);
    ASSERT_TRUE (test_host::load_plugin (conf_));
  }

  void
  TearDown () override
  {
    g_clear_object (&conf_);
    LogCaptureTest::TearDown ();
  }

  HostVideoConf *conf_ = nullptr;
  TestBus bus_;
};

TEST_F (ModuleStart, NoBusLogsTheConnectionErrorThenTheEntryPointWarning)
{
  test_env::use_no_system_bus ();
  ASSERT_NO_FATAL_FAILURE (load ());
  expect_problems ({ critical_no_bus (), warning (kFlagInitWarning) });
}

TEST_F (ModuleStart, ServiceAbsentLogsTheGetErrorThenTheEntryPointWarning)
{
  ASSERT_NO_FATAL_FAILURE (load ());
  expect_problems ({ critical_get_failed (), warning (kFlagInitWarning) });
}

/* A clean start reads the flag once; the module's subscription then follows
 * the service in the host's main context. */
TEST_F (ModuleStart, FlagTrueAtStartUpAndFollowedAfterwards)
{
  ASSERT_TRUE (bus_.start_service (flag_option (true)));
  ASSERT_NO_FATAL_FAILURE (load ());
  EXPECT_EQ (bus_.get_call_count (), 1u);
  expect_problems ({});

  g_autoptr (GError) error = nullptr;
  ASSERT_TRUE (ffs_set_flags (bus_.connection (), { { FLAG, false } }, &error)) << error->message;
  ASSERT_TRUE (bus_.sync ());
  EXPECT_EQ (bus_.get_call_count (), 2u);
  expect_problems ({});
}

/* Without the capability "channel" the plug-in stops before the client starts. */
TEST_F (ModuleStart, NoChannelCapabilityStartsNoClient)
{
  ASSERT_TRUE (bus_.start_service (flag_option (true)));
  ryn_control_set_channel_cap (CONTROL_CAP_FALSE);
  ASSERT_NO_FATAL_FAILURE (load ());
  EXPECT_EQ (bus_.get_call_count (), 0u);
  expect_problems ({});
}

}  // namespace
