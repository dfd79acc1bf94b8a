/* Bad input from the bus, through the loaded module: a private dbus-daemon
 * stands in for the system bus and the stand-in feature-flag service
 * misbehaves on purpose. The plug-in is judged the way the host and the
 * video library see it: by its log lines, by whether the channels' maps
 * carry "sign" (the feature flag's only effect), by the "Get" calls the
 * service counted, and by whether the host process survives - also when the
 * host unloads the module, and when the bus goes away and comes back. */

#include <dlfcn.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ffs-client.h"
#include "host.h"
#include "reliability-support.h"
#include "ryn-control.h"
#include "test-bus.h"
#include "test-env.h"
#include "test-log.h"

namespace {

using namespace reliability;

constexpr char kFlag[] = "pass_signed_video_default";
const std::string kGetFailed = "Failed to get feature flag 'pass_signed_video_default': ";
const std::string kRefetchWarning = "failed to get value of 'pass_signed_video_default' feature flag";
const std::string kHeldBackAtStartUp =
    "plugin-ryn: feature flag 'pass_signed_video_enabled' is FALSE, do not include 'signed-video-enabled' "
    "in RYN maps for channel ";
const std::string kHeldBackOnChange =
    "plugin-ryn: Feature flag is 'FALSE', do not pass 'signed-video-enabled to RYN\n";

std::vector<std::string>
flag_args (bool value, std::vector<std::string> more = {})
{
  more.push_back ("--flag");
  more.push_back (std::string (kFlag) + (value ? "=true" : "=false"));
  return more;
}

class BusInputTest : public LogCaptureTest {
 protected:
  void SetUp () override
  {
    LogCaptureTest::SetUp ();
    ryn_control_reset ();
    ASSERT_TRUE (bus_.start ());
  }

  void TearDown () override
  {
    conf_.reset ();
    EXPECT_EQ (host_channel_live_count (), 0u);
    EXPECT_EQ (live_objects (), live_objects (0, 0, 0, 0)) << "after the host destroyed its objects";
    LogCaptureTest::TearDown ();
  }

  /* Two channels, "signed-video-supported" true (the host's default). */
  void Load ()
  {
    conf_.reset (host_video_conf_new (2));
    EXPECT_TRUE (load_plugin (conf_.get ()));
  }

  /* What start-up sent: true when every channel's settings and stream
   * profiles carried "sign", false when none did and each channel logged
   * that it was held back. */
  bool StartUpSentSign ()
  {
    guint with_sign = 0;
    guint maps = 0;
    for (CallOp op : {CALL_OP_CHANNEL_SET_SETTINGS, CALL_OP_CHANNEL_SET_STREAM_PROFILE})
      for (const CallRecord *call : journal_calls (op)) {
        maps++;
        with_sign += call_entry (call, "sign") != nullptr;
      }
    EXPECT_EQ (maps, 2u * 4u) << "settings and three stream profiles per channel";
    EXPECT_TRUE (with_sign == 0 || with_sign == maps) << with_sign << " of " << maps << " maps carry sign";
    const int held_back = test_log::count (G_LOG_LEVEL_DEBUG, kHeldBackAtStartUp + "1") +
                          test_log::count (G_LOG_LEVEL_DEBUG, kHeldBackAtStartUp + "2");
    EXPECT_EQ (held_back, with_sign == 0 ? 2 : 0);
    return with_sign == maps;
  }

  /* The plug-in is wired: each channel has its 30 connections, and a change
   * of channel 2 reaches the library. */
  void ExpectWired ()
  {
    for (guint n = 1; n <= 2; n++)
      EXPECT_EQ (notify_handlers (channel (conf_.get (), n)), 30u) << "channel " << n;
    ryn_control_journal_clear ();
    set_property (channel (conf_.get (), 2), "quenza-strength", "30");
    EXPECT_EQ (journal_outline (), std::vector<std::string> ({"profile 2 default 2", "profile 2 default 0",
                                                              "profile 2 default 1", "settings 2"}));
  }

  /* A change of "signed-video-enabled" on channel 1 as the flag now
   * decides it: true when "sign" reached the library, false when the
   * notification was held back. */
  bool ChangeSendsSign ()
  {
    ryn_control_journal_clear ();
    const int held_before = test_log::count (G_LOG_LEVEL_DEBUG, kHeldBackOnChange);
    set_property (channel (conf_.get (), 1), "signed-video-enabled", "true");
    const std::vector<std::string> outline = journal_outline ();
    const bool held = test_log::count (G_LOG_LEVEL_DEBUG, kHeldBackOnChange) == held_before + 1;
    if (held) {
      EXPECT_TRUE (outline.empty ()) << "a held-back change reached the library";
      return false;
    }
    EXPECT_EQ (outline, std::vector<std::string> ({"profile 1 default 2", "profile 1 default 0",
                                                   "profile 1 default 1", "settings 1"}));
    const std::vector<const CallRecord *> settings = journal_calls (CALL_OP_CHANNEL_SET_SETTINGS);
    EXPECT_TRUE (settings.size () == 1 && call_entry (settings[0], "sign") != nullptr);
    return true;
  }

  /* The service stores the flag and announces it; returns once the
   * plug-in has handled the announcement. */
  void ServiceSets (bool value)
  {
    g_autoptr (GError) error = nullptr;
    ASSERT_TRUE (ffs_set_flags (bus_.connection (), {{kFlag, value}}, &error)) << error->message;
    ASSERT_TRUE (bus_.sync ());
  }

  void ServiceStores (bool value)
  {
    g_autoptr (GError) error = nullptr;
    ASSERT_TRUE (ffs_store_flags (bus_.connection (), {{kFlag, value}}, &error)) << error->message;
  }

  void ServiceMode (const char *mode)
  {
    g_autoptr (GError) error = nullptr;
    ASSERT_TRUE (ffs_set_mode (bus_.connection (), mode, &error)) << error->message;
  }

  TestBus bus_;
  HostConfPtr conf_;
};

/* ---- misbehaving replies and signals, one table ---- */

enum Action {
  kNothing,
  kRefetchGetsWrongType,        /* the service answers the next "Get" with (a{ss}) */
  kSignalsOfTheWrongShape,      /* "FeaturesSet" whose parameters are not (as) */
  kSignalWithAnEmptyList,
  kSignalFromANonOwner,         /* another connection sends the service's signal */
  kSignalFromANonOwnerSeenByTheHost, /* the same, while the host's own code listens to every sender */
};

struct BusCase {
  const char *label;
  std::vector<std::string> service_args;
  std::vector<Problem> start_problems;
  bool start_flag;
  Action action;
  std::vector<Problem> action_problems;
  guint gets_after_action; /* "Get" calls the service counted by then */
  bool flag_after_action;
};

void
PrintTo (const BusCase &c, std::ostream *os)
{
  *os << c.label;
}

const std::vector<Problem> kStartFailed = {critical_prefix (kGetFailed), warning (kFlagInitWarning)};

const BusCase kBusCases[] = {
  /* The reply carries texts where booleans belong: an error at start-up,
   * and the flag stays false. */
  {"GetReplyOfTheWrongType", flag_args (true, {"--mode", "wrong-type"}), kStartFailed, false, kNothing, {}, 1,
   false},
  /* A member after the dictionary: the dictionary is read as always. */
  {"GetReplyWithAnExtraMember", flag_args (true, {"--mode", "extra-member"}), {}, true, kNothing, {}, 1, true},
  /* No arguments at all: an error at start-up, and nothing aborts. */
  {"GetReplyWithoutArguments", flag_args (true, {"--mode", "no-arguments"}), kStartFailed, false, kNothing, {},
   1, false},
  /* The name twice, first with the opposite value: the last entry wins. */
  {"GetReplyRepeatsTheNameTrue", flag_args (true, {"--mode", "duplicate"}), {}, true, kNothing, {}, 1, true},
  {"GetReplyRepeatsTheNameFalse", flag_args (false, {"--mode", "duplicate"}), {}, false, kNothing, {}, 1, false},
  /* 10,000 other flags and near-miss names with the opposite value. */
  {"GetReplyWithManyFlagsTrue", flag_args (true, {"--mode", "many"}), {}, true, kNothing, {}, 1, true},
  {"GetReplyWithManyFlagsFalse", flag_args (false, {"--mode", "many"}), {}, false, kNothing, {}, 1, false},
  /* A later "Get" of the wrong type: the error, the handler's warning, and
   * the flag keeps what the first "Get" read. */
  {"RefetchReplyOfTheWrongType", flag_args (true), {}, true, kRefetchGetsWrongType,
   {critical_prefix (kGetFailed), warning (kRefetchWarning)}, 2, true},
  {"SignalsOfTheWrongShape", flag_args (false), {}, false, kSignalsOfTheWrongShape, {}, 1, false},
  {"SignalWithAnEmptyList", flag_args (false), {}, false, kSignalWithAnEmptyList, {}, 1, false},
  {"SignalFromANonOwner", flag_args (false), {}, false, kSignalFromANonOwner, {}, 1, false},
  {"SignalFromANonOwnerSeenByTheHost", flag_args (false), {}, false, kSignalFromANonOwnerSeenByTheHost, {}, 1,
   false},
};

void
emit_raw (GDBusConnection *connection, const char *body_text)
{
  g_autoptr (GError) error = nullptr;
  /* A parsed value is not floating: the helper takes a reference of its own. */
  g_autoptr (GVariant) body = g_variant_parse (nullptr, body_text, nullptr, nullptr, &error);
  ASSERT_NE (body, nullptr) << body_text << ": " << error->message;
  ASSERT_TRUE (ffs_emit_raw (connection, body, &error)) << body_text << ": " << error->message;
}

void
count_signal (GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *, GVariant *,
              gpointer user_data) noexcept
{
  ++*static_cast<guint *> (user_data);
}

class BusInput : public BusInputTest, public ::testing::WithParamInterface<BusCase> {
 protected:
  /* Sends the service's signal from the test's own connection, which does
   * not own the service's name. */
  void SignalFromNonOwner ()
  {
    g_autoptr (GError) error = nullptr;
    ASSERT_TRUE (g_dbus_connection_emit_signal (bus_.connection (), nullptr, FFS_OBJECT_PATH, FFS_INTERFACE,
                                                FFS_SIGNAL_FEATURES_SET,
                                                g_variant_new_parsed ("(['pass_signed_video_default'],)"),
                                                &error))
        << error->message;
    ASSERT_TRUE (bus_.sync ());
  }

  void Act (Action action)
  {
    switch (action) {
      case kNothing:
        break;
      case kRefetchGetsWrongType:
        ServiceMode ("wrong-type");
        ServiceSets (false);
        break;
      case kSignalsOfTheWrongShape:
        /* Each names the flag, in a shape other than a list of names. */
        ServiceStores (true);
        for (const char *body : {"('pass_signed_video_default',)", "({'pass_signed_video_default': true},)",
                                 "()", "(uint32 1,)", "(<['pass_signed_video_default']>,)"})
          emit_raw (bus_.connection (), body);
        ASSERT_TRUE (bus_.sync ());
        break;
      case kSignalWithAnEmptyList: {
        ServiceStores (true);
        g_autoptr (GError) error = nullptr;
        ASSERT_TRUE (ffs_emit_features_set (bus_.connection (), {}, &error)) << error->message;
        ASSERT_TRUE (bus_.sync ());
        break;
      }
      case kSignalFromANonOwner:
        ServiceStores (true);
        SignalFromNonOwner ();
        break;
      case kSignalFromANonOwnerSeenByTheHost: {
        /* Other code of the host listens on the host's own system-bus
         * connection with a catch-all subscription, so the bus delivers
         * the forged signal to this process. */
        ServiceStores (true);
        g_autoptr (GDBusConnection) shared = g_bus_get_sync (G_BUS_TYPE_SYSTEM, nullptr, nullptr);
        ASSERT_NE (shared, nullptr);
        guint received = 0;
        guint id = g_dbus_connection_signal_subscribe (shared, nullptr, FFS_INTERFACE, FFS_SIGNAL_FEATURES_SET, nullptr,
                                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, count_signal, &received,
                                                       nullptr);
        ASSERT_TRUE (bus_.sync ()); /* the match rule is in place */
        SignalFromNonOwner ();
        g_dbus_connection_signal_unsubscribe (shared, id);
        EXPECT_EQ (received, 1u) << "the forged signal reached the host's connection";
        break;
      }
    }
  }
};

TEST_P (BusInput, HostSeesTheDocumentedLinesAndThePlugInStaysWired)
{
  const BusCase &c = GetParam ();
  ASSERT_TRUE (bus_.start_service (c.service_args));

  Load ();
  expect_problems (c.start_problems);
  EXPECT_EQ (bus_.get_call_count (), 1u);
  EXPECT_EQ (StartUpSentSign (), c.start_flag);
  ExpectWired ();

  Act (c.action);
  expect_problems (c.action_problems);
  EXPECT_EQ (bus_.get_call_count (), c.gets_after_action);
  EXPECT_EQ (ChangeSendsSign (), c.flag_after_action);

  /* Whatever happened, the next announcement of the well-behaved service
   * is followed. */
  ServiceMode ("normal");
  ServiceSets (!c.flag_after_action);
  EXPECT_EQ (bus_.get_call_count (), c.gets_after_action + 1);
  EXPECT_EQ (ChangeSendsSign (), !c.flag_after_action);
  expect_problems ({});
  EXPECT_EQ (live_objects (), live_objects (0, 0, 2, 0));
}

INSTANTIATE_TEST_SUITE_P (FeatureFlag, BusInput, ::testing::ValuesIn (kBusCases),
                          [] (const ::testing::TestParamInfo<BusCase> &info) {
                            return std::string (info.param.label);
                          });

/* ---- a "Get" that never comes back ---- */

/* The reply would come after 30 s, beyond the bus library's default 25 s:
 * start-up blocks for those 25 s, then logs the time-out and wires every
 * channel all the same. */
TEST_F (BusInputTest, GetBeyondTheBusTimeOut)
{
  ASSERT_TRUE (bus_.start_service (flag_args (true, {"--mode", "slow", "--delay-ms", "30000"})));

  const gint64 start = g_get_monotonic_time ();
  Load ();
  const double seconds = static_cast<double> (g_get_monotonic_time () - start) / G_USEC_PER_SEC;
  EXPECT_GE (seconds, 20.0) << "the call gave up before the bus library's time-out";
  expect_problems ({critical (kGetFailed + "Timeout was reached"), warning (kFlagInitWarning)});
  EXPECT_FALSE (StartUpSentSign ());
  ExpectWired ();

  /* The client is subscribed even so: the next announcement is followed. */
  ServiceMode ("normal");
  ServiceSets (true);
  EXPECT_TRUE (ChangeSendsSign ());
  expect_problems ({});
}

/* ---- a bus that never answers ---- */

/* Threads of this process right now. */
guint
thread_count ()
{
  guint n = 0;
  g_autoptr (GDir) dir = g_dir_open ("/proc/self/task", 0, nullptr);
  if (dir == nullptr)
    return 0;
  while (g_dir_read_name (dir) != nullptr)
    n++;
  return n;
}

/* The system bus address names a socket of the test's own, listening, in a
 * temporary directory; what answers on it is the test's to say. */
class OwnSocketBusTest : public TwoChannelHostTest {
 protected:
  void SetUp () override
  {
    TwoChannelHostTest::SetUp ();
    g_autoptr (GError) error = nullptr;
    dir_ = g_dir_make_tmp ("plugin-ryn-bus-XXXXXX", &error);
    ASSERT_NE (dir_, nullptr) << error->message;
    path_ = std::string (dir_) + "/bus";

    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT (path_.size (), sizeof address.sun_path);
    memcpy (address.sun_path, path_.c_str (), path_.size () + 1);
    socket_ = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE (socket_, 0) << g_strerror (errno);
    ASSERT_EQ (bind (socket_, reinterpret_cast<struct sockaddr *> (&address), sizeof address), 0)
        << g_strerror (errno);
    ASSERT_EQ (listen (socket_, 8), 0) << g_strerror (errno);
    g_setenv ("DBUS_SYSTEM_BUS_ADDRESS", bus_address ().c_str (), TRUE);
  }

  void TearDown () override
  {
    TwoChannelHostTest::TearDown ();
    if (socket_ >= 0)
      close (socket_);
    if (!path_.empty ())
      g_unlink (path_.c_str ());
    if (dir_ != nullptr)
      g_rmdir (dir_);
    g_free (dir_);
  }

  std::string bus_address () const { return "unix:path=" + path_; }

  gchar *dir_ = nullptr;
  std::string path_;
  int socket_ = -1;
};

/* Nobody ever accepts on the socket: connecting succeeds, as it does to a
 * bus whose daemon is stopped, and the login then waits for an answer that
 * never comes. */
using WedgedBusTest = OwnSocketBusTest;

/* Start-up gives up on the login after the bus library's time-out of 25 s,
 * logs that the bus could not be reached and goes on as without a bus: the
 * stream limit, both channels wired, "signed-video-enabled" held back. No
 * thread of its making is left when the entry point returns. */
TEST_F (WedgedBusTest, StartUpGivesUpOnABusThatNeverAnswers)
{
  /* GIO's own worker thread starts with its task type and lasts as long as
   * the process; a host that uses GIO has it already. */
  g_type_ensure (G_TYPE_TASK);
  const guint threads_before = thread_count ();
  const gint64 start = g_get_monotonic_time ();
  EXPECT_TRUE (load_plugin (conf_.get ()));
  const double seconds = static_cast<double> (g_get_monotonic_time () - start) / G_USEC_PER_SEC;
  EXPECT_GE (seconds, 20.0) << "gave up before the bus library's time-out";
  EXPECT_LT (seconds, 50.0) << "the login was not bounded by one time-out";

  expect_problems ({critical (std::string (kNoBusCritical) + "Timeout was reached"), warning (kFlagInitWarning)});
  for (guint n = 1; n <= 2; n++) {
    EXPECT_EQ (test_log::count (G_LOG_LEVEL_DEBUG, kHeldBackAtStartUp + std::to_string (n)), 1) << n;
    EXPECT_EQ (notify_handlers (channel (n)), 30u) << "channel " << n;
  }
  const std::vector<std::string> outline = journal_outline ();
  ASSERT_GE (outline.size (), 4u);
  EXPECT_EQ (std::vector<std::string> (outline.begin (), outline.begin () + 4),
             std::vector<std::string> ({"system_new", "get_caps", "limit", "get 1"}));
  EXPECT_EQ (live_objects (), live_objects (0, 0, 2, 0));

  /* A thread that ended may stay listed for a moment. */
  for (int i = 0; i < 200 && thread_count () > threads_before; i++)
    g_usleep (10 * 1000);
  EXPECT_LE (thread_count (), threads_before) << "a thread outlived the entry point";

  ryn_control_journal_clear ();
  set_property (channel (2), "quenza-strength", "30");
  EXPECT_EQ (journal_outline (), std::vector<std::string> ({"profile 2 default 2", "profile 2 default 0",
                                                            "profile 2 default 1", "settings 2"}));
  expect_problems ({});
}

/* ---- a bus that refuses the login ---- */

/* The system bus address names a socket whose server answers the client's
 * first line with "REJECTED KERBEROS_V4" and hangs up: a bus that takes only
 * a mechanism this client does not have. The login ends at once, with the
 * bus library's own error. (A bus that refuses a mechanism the client did
 * try, "REJECTED EXTERNAL" after "AUTH EXTERNAL", makes GIO 2.74 leak that
 * mechanism with the connection's socket, whoever logs in.) */
class RefusingBusTest : public OwnSocketBusTest {
 protected:
  void SetUp () override
  {
    OwnSocketBusTest::SetUp ();
    if (socket_ >= 0)
      server_ = g_thread_new ("refusing-bus", serve, this);
  }

  void TearDown () override
  {
    if (socket_ >= 0)
      shutdown (socket_, SHUT_RDWR); /* ends the server's accept */
    if (server_ != nullptr)
      g_thread_join (server_);
    OwnSocketBusTest::TearDown ();
  }

  /* Each client in turn: its credentials byte and first line are read and
   * answered with the refusal. */
  static gpointer serve (gpointer data)
  {
    static const char kRefusal[] = "REJECTED KERBEROS_V4\r\n";
    auto *self = static_cast<RefusingBusTest *> (data);
    for (;;) {
      const int client = accept4 (self->socket_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR)
          continue;
        return nullptr;
      }
      char c = 0;
      ssize_t got;
      while ((got = read (client, &c, 1)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0 && c == '\n') {
          if (write (client, kRefusal, sizeof kRefusal - 1) < 0) {
            /* The client hung up first: its login fails all the same. */
          }
          break;
        }
      }
      close (client);
    }
  }

  GThread *server_ = nullptr;
};

/* Start-up logs the bus library's reason after "Failed to establish D-Bus
 * connection: ", the whole line, and goes on as without a bus. The reason
 * is what the library says about the same login, asked here directly. */
TEST_F (RefusingBusTest, StartUpLogsWhyTheBusRefusedTheLogin)
{
  EXPECT_TRUE (load_plugin (conf_.get ()));

  g_autoptr (GError) error = nullptr;
  g_autoptr (GDBusConnection) connection = g_dbus_connection_new_for_address_sync (
      bus_address ().c_str (),
      static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                         | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_EQ (connection, nullptr) << "the bus took a login";
  ASSERT_NE (error, nullptr);
  const std::string reason = error->message;
  EXPECT_FALSE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) << reason;
  EXPECT_NE (reason, "");

  expect_problems ({critical (std::string (kNoBusCritical) + reason), warning (kFlagInitWarning)});
  for (guint n = 1; n <= 2; n++) {
    EXPECT_EQ (test_log::count (G_LOG_LEVEL_DEBUG, kHeldBackAtStartUp + std::to_string (n)), 1) << n;
    EXPECT_EQ (notify_handlers (channel (n)), 30u) << "channel " << n;
  }
  EXPECT_EQ (live_objects (), live_objects (0, 0, 2, 0));
}

/* ---- a host that unloads the module ---- */

/* The module has no teardown: its notify handlers and its "FeaturesSet"
 * subscription stay connected after the entry point. A host that
 * dlclose()s it once the entry point has returned must find it still
 * resident: the next property change and the next "FeaturesSet" are handled
 * as before, and the process lives on. */
TEST_F (BusInputTest, UnloadedModuleStaysResidentAndHandlesWhatComesNext)
{
  ASSERT_TRUE (bus_.start_service (flag_args (false)));
  Load ();
  expect_problems ({});
  EXPECT_FALSE (StartUpSentSign ());

  /* The host's loader keeps its handle to itself; what it holds is one
   * reference of the module, so dropping that one and the one taken here
   * is what a host that unloads its plug-ins does. */
  const std::string path = test_env::module_path ();
  void *handle = dlopen (path.c_str (), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE (handle, nullptr) << "the module is not loaded: " << dlerror ();
  EXPECT_EQ (dlclose (handle), 0) << dlerror ();
  EXPECT_EQ (dlclose (handle), 0) << dlerror ();
  void *again = dlopen (path.c_str (), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE (again, nullptr) << "dlclose unloaded the module while its handlers were connected";
  if (again != nullptr)
    dlclose (again);

  ExpectWired ();
  ServiceSets (true);
  EXPECT_EQ (bus_.get_call_count (), 2u) << "the \"FeaturesSet\" handler made no \"Get\"";
  EXPECT_TRUE (ChangeSendsSign ());
  expect_problems ({});
}

/* ---- the bus going away after start-up, and coming back ---- */

volatile sig_atomic_t sigterms = 0;

void
count_sigterm (int) noexcept
{
  sigterms = sigterms + 1;
}

/* One "closed" of a connection of this process, with the SIGTERMs raised
 * before it. Emission hooks run before the signal's default handler, the
 * one that raises SIGTERM for a connection that exits on close, so what a
 * connection raised is the count at the next entry (or at the end) minus
 * its own. */
struct Closed {
  GDBusConnection *connection;
  int sigterms_before;
};

gboolean
note_closed (GSignalInvocationHint *, guint, const GValue *values, gpointer user_data) noexcept
{
  static_cast<std::vector<Closed> *> (user_data)->push_back (
      {G_DBUS_CONNECTION (g_value_get_object (&values[0])), sigterms});
  return TRUE;
}

gboolean
note_timeout (gpointer user_data) noexcept
{
  *static_cast<bool *> (user_data) = true;
  return G_SOURCE_REMOVE;
}

/* The system bus stops while the host runs (the daemon crashes or is
 * restarted) and comes back on the same socket. The host took GLib's shared
 * system-bus connection before it loaded the plug-in; that connection stays
 * as GLib made it and ends the process when the bus goes away (caught here
 * as a SIGTERM), which is what such a host relies on. The plug-in's
 * connection is its own and ends nothing. With the bus back, the host's next
 * g_bus_get_sync gives it a fresh connection that works, and the plug-in goes
 * on forwarding property changes with the flag it last read. */
TEST_F (BusInputTest, BusRestartLeavesTheHostItsOwnConnection)
{
  ASSERT_TRUE (bus_.start_service (flag_args (true)));
  g_autoptr (GError) error = nullptr;
  GDBusConnection *host_bus = g_bus_get_sync (G_BUS_TYPE_SYSTEM, nullptr, &error);
  ASSERT_NE (host_bus, nullptr) << error->message;
  ASSERT_TRUE (g_dbus_connection_get_exit_on_close (host_bus)) << "GLib's default for the shared connection";

  Load ();
  expect_problems ({});
  EXPECT_TRUE (StartUpSentSign ());
  EXPECT_TRUE (g_dbus_connection_get_exit_on_close (host_bus))
      << "the plug-in turned off exit-on-close of the host's own connection";
  EXPECT_EQ (bus_.names_in_this_process ().size (), 2u) << "the host's connection and one of the plug-in's own";

  struct sigaction catcher = {};
  struct sigaction previous = {};
  catcher.sa_handler = count_sigterm;
  sigemptyset (&catcher.sa_mask);
  ASSERT_EQ (sigaction (SIGTERM, &catcher, &previous), 0);
  std::vector<Closed> closed;
  const guint closed_signal = g_signal_lookup ("closed", G_TYPE_DBUS_CONNECTION);
  const gulong hook = g_signal_add_emission_hook (closed_signal, 0, note_closed, &closed, nullptr);

  /* The service goes first, so that the bus's own process is the last to go. */
  ASSERT_TRUE (bus_.stop_service ());
  g_autoptr (GVariant) pid = g_dbus_connection_call_sync (
      bus_.connection (), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new ("(s)", "org.freedesktop.DBus"), G_VARIANT_TYPE ("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_NE (pid, nullptr) << error->message;
  guint32 daemon_pid = 0;
  g_variant_get (pid, "(u)", &daemon_pid);
  ASSERT_GT (daemon_pid, 0u);
  ASSERT_EQ (kill (static_cast<pid_t> (daemon_pid), SIGTERM), 0);

  /* The host iterates its main context, where each connection reports the
   * close: the test's, the host's and the plug-in's. */
  bool timed_out = false;
  const guint timeout = g_timeout_add_seconds (30, note_timeout, &timed_out);
  while (closed.size () < 3 && !timed_out)
    g_main_context_iteration (nullptr, TRUE);
  while (g_main_context_pending (nullptr))
    g_main_context_iteration (nullptr, FALSE);
  if (!timed_out)
    g_source_remove (timeout);
  g_signal_remove_emission_hook (closed_signal, hook);
  sigaction (SIGTERM, &previous, nullptr);

  int host_raised = -1;
  int plugin_raised = -1;
  guint plugin_connections = 0;
  for (size_t i = 0; i < closed.size (); i++) {
    const int raised = (i + 1 < closed.size () ? closed[i + 1].sigterms_before : sigterms) - closed[i].sigterms_before;
    if (closed[i].connection == host_bus) {
      host_raised = raised;
    } else if (closed[i].connection == bus_.connection ()) {
      EXPECT_EQ (raised, 0) << "the test's own connection";
    } else {
      plugin_connections++;
      plugin_raised = raised;
    }
  }
  EXPECT_EQ (host_raised, 1) << "the host's own connection did not end the process as GLib made it do";
  ASSERT_EQ (plugin_connections, 1u) << "no connection of the plug-in's own saw the bus go away";
  EXPECT_EQ (plugin_raised, 0) << "the plug-in's connection raised SIGTERM: the host would have been ended";

  /* The host lets go of its closed connection and asks again once the bus
   * is back. */
  g_object_add_weak_pointer (G_OBJECT (host_bus), reinterpret_cast<gpointer *> (&host_bus));
  g_object_unref (host_bus);
  EXPECT_EQ (host_bus, nullptr) << "something else holds the host's closed connection";
  ASSERT_TRUE (bus_.restart_daemon ());
  g_autoptr (GDBusConnection) fresh = g_bus_get_sync (G_BUS_TYPE_SYSTEM, nullptr, &error);
  ASSERT_NE (fresh, nullptr) << error->message;
  EXPECT_FALSE (g_dbus_connection_is_closed (fresh)) << "the host got the closed connection back";
  EXPECT_TRUE (g_dbus_connection_get_exit_on_close (fresh));
  g_autoptr (GVariant) id = g_dbus_connection_call_sync (fresh, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE ("(s)"),
                                                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  EXPECT_NE (id, nullptr) << "the host's connection does not work: " << (error != nullptr ? error->message : "");
  g_clear_error (&error);

  /* Nothing logged; the plug-in forwards as before, with the flag it read. */
  expect_problems ({});
  ExpectWired ();
  EXPECT_TRUE (ChangeSendsSign ());

  /* Its subscription was on the bus that went away: the service on the
   * bus that came back is not followed. */
  ASSERT_TRUE (bus_.start_service (flag_args (false)));
  ServiceSets (false);
  EXPECT_EQ (bus_.get_call_count (), 0u);
  EXPECT_TRUE (ChangeSendsSign ());
  expect_problems ({});
}

}  // namespace
