/* A host that refuses one notification connection of a channel, through the
 * loaded module. GLib gives handler id 0 for a connection it does not make
 * and then never calls that connection's destroy notify, so the reference of
 * the channel's record that the connection would have held must be given
 * back by the wiring itself, and only for a connection that is not the
 * record's owner: the owner's reference is the record's first one.
 *
 * The refusal: this program defines g_signal_connect_data itself, and a
 * module loaded into it binds to that definition before GObject's (the
 * program's symbols come first in the process's lookup). It answers 0 for
 * one channel object and one property and hands every other connection to
 * GObject. In the same way the program keeps the count of the counted boxes
 * (g_atomic_rc_box) that the module makes, takes and gives back: the
 * channels' records. A box given back once too often, or touched after its
 * last reference went, is noted and not handed on to GLib. */

#include <dlfcn.h>
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <map>
#include <set>
#include <string>
#include <vector>

#include "host.h"
#include "reliability-support.h"
#include "ryn-control.h"
#include "test-log.h"

namespace {

/* ---- the refusal ---- */

gpointer refused_instance = nullptr;
std::string refused_signal;

using ConnectFn = gulong (*) (gpointer, const gchar *, GCallback, gpointer, GClosureNotify, GConnectFlags);

template <typename Fn>
Fn
next_definition (const char *name)
{
  auto fn = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
  if (fn == nullptr)
    g_error ("no definition of %s after this program's", name);
  return fn;
}

/* ---- the module's counted boxes ---- */

using AllocFn = gpointer (*) (gsize);
using AcquireFn = gpointer (*) (gpointer);
using ReleaseFn = void (*) (gpointer);

/* The boxes that the module made, by the references each holds, whoever
 * takes or gives them back (GLib calls the destroy notify that gives a
 * connection's reference back, and the module's release may be its last
 * call). A box whose last reference went is gone until the same memory is
 * made a box again. */
struct BoxCensus {
  std::map<gpointer, int> live;
  std::set<gpointer> gone;
  std::vector<std::string> faults;

  void made (gpointer box)
  {
    gone.erase (box);
    live[box] = 1;
  }
  /* Whether the call may go on to GLib. */
  bool count_acquire (gpointer box)
  {
    if (gone.count (box) != 0) {
      faults.push_back ("a reference taken to a record that is gone");
      return false;
    }
    auto it = live.find (box);
    if (it != live.end ())
      it->second++;
    return true;
  }
  bool count_release (gpointer box)
  {
    if (gone.count (box) != 0) {
      faults.push_back ("a reference given back to a record that is gone");
      return false;
    }
    auto it = live.find (box);
    if (it != live.end () && --it->second == 0) {
      live.erase (it);
      gone.insert (box);
    }
    return true;
  }
};

BoxCensus &
census ()
{
  static BoxCensus instance;
  return instance;
}

/* Whether code at address lies in the plug-in's module. */
bool
called_from_module (const void *address)
{
  Dl_info info = {};
  return dladdr (address, &info) != 0 && info.dli_fname != nullptr
         && g_str_has_suffix (info.dli_fname, "/libplugin-ryn.so");
}

}  // namespace

extern "C" {

__attribute__ ((visibility ("default"))) gulong
g_signal_connect_data (gpointer instance, const gchar *detailed_signal, GCallback c_handler, gpointer data,
                       GClosureNotify destroy_data, GConnectFlags connect_flags)
{
  static const ConnectFn next = next_definition<ConnectFn> ("g_signal_connect_data");
  if (instance != nullptr && instance == refused_instance && refused_signal == detailed_signal)
    return 0;
  return next (instance, detailed_signal, c_handler, data, destroy_data, connect_flags);
}

__attribute__ ((visibility ("default"))) gpointer
g_atomic_rc_box_alloc0 (gsize block_size)
{
  static const AllocFn next = next_definition<AllocFn> ("g_atomic_rc_box_alloc0");
  gpointer box = next (block_size);
  if (called_from_module (__builtin_return_address (0)))
    census ().made (box);
  return box;
}

/* In parentheses: GLib's header also defines these two names as macros. */
__attribute__ ((visibility ("default"))) gpointer
(g_atomic_rc_box_acquire) (gpointer mem_block)
{
  static const AcquireFn next = next_definition<AcquireFn> ("g_atomic_rc_box_acquire");
  if (!census ().count_acquire (mem_block))
    return mem_block;
  return next (mem_block);
}

__attribute__ ((visibility ("default"))) void
(g_atomic_rc_box_release) (gpointer mem_block)
{
  static const ReleaseFn next = next_definition<ReleaseFn> ("g_atomic_rc_box_release");
  if (!census ().count_release (mem_block))
    return;
  next (mem_block);
}

}  // extern "C"

namespace {

using namespace reliability;

constexpr char kConnectWarning[] = "plugin-ryn: failed to connect property notifications for channel 1 from ryn plugin";

/* One refusal on channel 1 of a two-channel host without a bus (so
 * "bw-encoding" is false and "compression" is the channel's first supported
 * row, the owner of its record) and what the host's destruction of channel 1
 * leaves of it. */
struct Refusal {
  const char *label;
  const char *property;           /* the refused "notify::PROPERTY" of channel 1 */
  const char *value;              /* a new value of it */
  const char *changed;            /* another property of channel 1, still forwarded */
  guint records_after_destroy;    /* of the module's records, with channel 2's one */
  guint channels_after_destroy;   /* the library's channel objects still held */
};

/* As the wiring documents it: a connection that is not the owner holds a
 * reference that the host's destruction gives back with the others, so the
 * record goes with its channel; without an owner nothing ever releases the
 * record, and it stays for good with its library channel, but alive: its
 * other connections still forward. */
const Refusal kRefusals[] = {
  {"not_the_owner", "rc-mode", "cbr", "quenza-strength", 1, 1},
  {"the_owner", "compression", "12", "quenza-strength", 2, 2},
};

class RefusedConnectionTest : public LogCaptureTest, public ::testing::WithParamInterface<Refusal> {
 protected:
  void SetUp () override
  {
    LogCaptureTest::SetUp ();
    ryn_control_reset ();
    use_no_system_bus ();
    census () = BoxCensus ();
    conf_.reset (host_video_conf_new (2));
  }

  void TearDown () override
  {
    refused_instance = nullptr;
    conf_.reset ();
    EXPECT_EQ (host_channel_live_count (), 0u) << "a host channel object outlived the host";
    EXPECT_EQ (census ().faults, std::vector<std::string> ());
    LogCaptureTest::TearDown ();
  }

  GObject *channel (guint n) { return test_host::channel (conf_.get (), n); }
  HostConfPtr conf_;
};

TEST_P (RefusedConnectionTest, RecordLivesAsLongAsItsConnections)
{
  const Refusal &refusal = GetParam ();
  refused_instance = channel (1);
  refused_signal = std::string ("notify::") + refusal.property;

  EXPECT_TRUE (load_plugin (conf_.get ()));
  expect_problems ({critical_prefix (kNoBusCritical), warning (kFlagInitWarning), warning (kConnectWarning)});
  EXPECT_EQ (census ().live.size (), 2u) << "one record per wired channel";
  EXPECT_EQ (notify_handlers (channel (1)), 29u);
  EXPECT_EQ (notify_handlers (channel (2)), 30u);
  EXPECT_EQ (census ().faults, std::vector<std::string> ()) << "during start-up";

  /* The refused property reaches nothing; every other one of the channel
   * still reaches the library through the record. */
  ryn_control_journal_clear ();
  set_property (channel (1), refusal.property, refusal.value);
  EXPECT_EQ (journal_outline (), std::vector<std::string> ());
  set_property (channel (1), refusal.changed, "30");
  EXPECT_EQ (journal_outline (), std::vector<std::string> ({"profile 1 default 2", "profile 1 default 0",
                                                            "profile 1 default 1", "settings 1"}));

  /* The host destroys channel 1: every connection it made goes. */
  host_video_conf_destroy_channel (conf_.get (), 0);
  EXPECT_EQ (census ().live.size (), refusal.records_after_destroy);
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_CHANNEL), refusal.channels_after_destroy);

  /* Channel 2, untouched, goes with the rest of the host, and its record with it. */
  conf_.reset ();
  EXPECT_EQ (census ().live.size (), refusal.records_after_destroy - 1);
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_CHANNEL), refusal.channels_after_destroy - 1);
  expect_problems ({});

#if defined(__SANITIZE_ADDRESS__)
  /* A record kept for good is what the wiring documents for a refused
   * owner: the leak checker is told so, for that record alone (with what
   * it holds). */
  for (const auto &box : census ().live)
    __lsan_ignore_object (box.first);
#endif
}

INSTANTIATE_TEST_SUITE_P (Refusals, RefusedConnectionTest, ::testing::ValuesIn (kRefusals),
                          [] (const ::testing::TestParamInfo<Refusal> &info) { return info.param.label; });

}  // namespace
