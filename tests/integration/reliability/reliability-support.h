/* What the reliability tests share: loading the built module into this
 * process the way the host does, short descriptions of the stand-in
 * library's journal, the live-object census and exact checks of the
 * warnings and criticals a scenario logs. */
#pragma once

#include <glib-object.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "ryn-control.h"
#include "test-env.h"
#include "test-handlers.h"
#include "test-host.h"
#include "test-journal.h"
#include "test-lines.h"
#include "test-log.h"
#include "test-ptr.h"

namespace reliability {

using HostConfPtr = GObjectPtr<HostVideoConf>;

/* Points the plug-in's system bus at an address nobody listens on: its
 * feature flag client then fails its start with the two lines of
 * test-lines.h. */
using test_env::use_no_system_bus;

/* Loading the module, setting properties, channels by number (test-host.h). */
using test_host::channel;
using test_host::load_plugin;
using test_host::set_property;

/* The handlers the plug-in connected (test-handlers.h). */
using ::notify_handlers;
using ::wired_properties;

/* "systems=S maps=M channels=C modes=D" for what is alive now, and the same
 * text for the given counts: compared as texts, a mismatch shows all four. */
std::string live_objects ();
std::string live_objects (guint systems, guint maps, guint channels, guint modes);

/* The calls that matter to a scenario, in journal order, each as
 * call_line (test-journal.h) gives it: the system's, the stream limit and
 * the channels' calls, without the map operations (the converters' and
 * appliers' details). */
std::vector<std::string> journal_outline ();

/* The exact check of a scenario's warnings and criticals (test-log.h). */
using test_log::critical;
using test_log::critical_prefix;
using test_log::expect_problems;
using test_log::printable;
using test_log::Problem;
using test_log::warning;

/* A host with two channel objects that both show a layout (so every mode
 * map carries "channel"), no system bus. At the end the host destroys its
 * objects, and nothing of the host's or the library's may outlive them. */
class TwoChannelHostTest : public LogCaptureTest {
 protected:
  void SetUp () override;
  void TearDown () override;
  GObject *channel (guint n) { return test_host::channel (conf_.get (), n); }
  HostConfPtr conf_;
};


}  // namespace reliability
