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
#include "test-journal.h"
#include "test-log.h"

namespace reliability {

struct ObjectUnref {
  void operator() (gpointer object) const { g_object_unref (object); }
};
using HostConfPtr = std::unique_ptr<HostVideoConf, ObjectUnref>;

/* Points the plug-in's system bus at an address nobody listens on: its
 * feature flag client then fails its start with the two lines below. */
void use_no_bus ();
extern const char kNoBusCritical[];    /* prefix; the connection error follows */
extern const char kFlagInitWarning[];  /* whole line */

/* host_load_plugin on the built module; ADD_FAILURE when the loader fails.
 * Returns what the entry point returned. */
gboolean load_plugin (HostVideoConf *conf);

/* host_object_set_from_string, ADD_FAILURE when the host refuses the text. */
void set_property (gpointer object, const char *property, const char *text);

/* Channel by number, from 1. */
GObject *channel (HostVideoConf *conf, guint number);

/* Every "notify" handler connected to the object, whatever its detail. */
guint notify_handlers (gpointer object);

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

/* One warning or critical a scenario must log. Exact: the message is the
 * text; prefix: it starts with the text and goes on (the library's or the
 * bus's error message follows). */
struct Problem {
  GLogLevelFlags level;
  std::string text;
  bool prefix = false;
};
Problem critical (const std::string &text);
Problem critical_prefix (const std::string &text);
Problem warning (const std::string &text);

/* The unclaimed warnings and criticals logged so far are exactly these, in
 * this order, none with a log domain; claims them all. */
void expect_problems (const std::vector<Problem> &expected);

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

/* Shown instead of a 1 MiB message or bytes that are not UTF-8. */
std::string printable (const std::string &text);

}  // namespace reliability
