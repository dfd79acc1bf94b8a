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
#include "test-handlers.h"
#include "test-env.h"
#include "test-journal.h"
#include "test-log.h"
#include "test-ptr.h"

namespace reliability {

using HostConfPtr = GObjectPtr<HostVideoConf>;

/* Points the plug-in's system bus at an address nobody listens on: its
 * feature flag client then fails its start with the two lines below. */
using test_env::use_no_system_bus;
extern const char kNoBusCritical[];    /* prefix; the connection error follows */
extern const char kFlagInitWarning[];  /* whole line */

/* host_load_plugin on the built module; ADD_FAILURE when the loader fails.
 * Returns what the entry point returned. */
gboolean load_plugin (HostVideoConf *conf);

/* host_object_set_from_string, ADD_FAILURE when the host refuses the text. */
void set_property (gpointer object, const char *property, const char *text);

/* Channel by number, from 1. */
GObject *channel (HostVideoConf *conf, guint number);

/* The handlers the plug-in connected (test-handlers.h). */
using ::notify_handlers;
using ::wired_properties;

/* "systems=S maps=M channels=C modes=D" for what is alive now, and the same
 * text for the given counts: compared as texts, a mismatch shows all four. */
std::string live_objects ();
std::string live_objects (guint systems, guint maps, guint channels, guint modes);

/* Library channel number of a channel id, 0 if none matches. */
guint channel_number_of_id (guint32 id);

/* The calls that matter to a scenario, in journal order, one short line
 * each: "system_new", "get_caps", "limit", "get 2", "profile 2 format 0",
 * "settings 2", "mode_new", "get_id 2", "mode_apply 2" (the channel whose id
 * the mode map carries, "mode_apply" without one); " !" marks a failed call. */
std::vector<std::string> journal_outline ();
std::string outline_call (RynOp op, guint channel, guint32 format, bool failed);

/* The entry under key in a call's map snapshot, or NULL. */
const RynEntry *call_entry (const RynCall *call, const char *key);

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
  GObject *channel (guint n) { return reliability::channel (conf_.get (), n); }
  HostConfPtr conf_;
};


}  // namespace reliability
