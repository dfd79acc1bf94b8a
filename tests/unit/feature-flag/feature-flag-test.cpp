/* The feature flag client on a real private bus, against the stand-in
 * feature-flag service in a process of its own. Every test runs in a fresh
 * process (one meson test per case): the client's bus connection and cached
 * flag are process-wide.
 *
 * The tests call the client's functions directly (the plug-in's code linked
 * statically); module-start-test.cpp starts the client through the loaded
 * module, as the host does, and judges it by its log lines and by the
 * "Get" calls the service counted. */
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "feature_flag_testing.h"
#include "test-flag-lines.h"
#include "ffs-client.h"
#include "host.h"
#include "ryn-control.h"
#include "test-bus.h"
#include "test-env.h"
#include "test-log.h"

namespace {

std::vector<std::string>
join (std::vector<std::string> a, const std::vector<std::string> &b)
{
  a.insert (a.end (), b.begin (), b.end ());
  return a;
}

/* A test with a private bus up (and DBUS_SYSTEM_BUS_ADDRESS pointing at it)
 * before the client connects. */
class BusTest : public LogCaptureTest {
 protected:
  void
  SetUp () override
  {
    LogCaptureTest::SetUp ();
    ASSERT_TRUE (bus_.start ());
  }

  /* Starts the service, initialises the client and checks the clean start. */
  void
  start_clean (const std::vector<std::string> &service_args, bool expected_flag)
  {
    ASSERT_TRUE (bus_.start_service (service_args));
    ASSERT_TRUE (feature_flag_init ());
    ASSERT_EQ (feature_flag_pass_signed_video (), expected_flag);
    ASSERT_EQ (bus_.get_call_count (), 1u);
    expect_problems ({});
  }

  /* "FeaturesSet" from the service with exactly these names, then a round
   * trip, so the client has handled it (and made its "Get", if any). */
  void
  emit_from_service (const std::vector<std::string> &names)
  {
    g_autoptr (GError) error = nullptr;
    ASSERT_TRUE (ffs_emit_features_set (bus_.connection (), names, &error)) << error->message;
    ASSERT_TRUE (bus_.sync ());
  }

  void
  store (bool value)
  {
    g_autoptr (GError) error = nullptr;
    ASSERT_TRUE (ffs_store_flags (bus_.connection (), { { FLAG, value } }, &error)) << error->message;
  }

  void
  set_mode (const char *mode)
  {
    g_autoptr (GError) error = nullptr;
    ASSERT_TRUE (ffs_set_mode (bus_.connection (), mode, &error)) << error->message;
  }

  TestBus bus_;
};

/* ---- Before any bus ---- */

class FeatureFlagTest : public LogCaptureTest {};

TEST_F (FeatureFlagTest, GetterIsFalseBeforeInit)
{
  EXPECT_FALSE (feature_flag_pass_signed_video ());
  expect_problems ({});
}

TEST_F (FeatureFlagTest, NoBusFailsInitWithTheConnectionError)
{
  g_autoptr (GError) error = nullptr;
  g_autofree gchar *dir = g_dir_make_tmp ("no-bus-XXXXXX", &error);
  ASSERT_NE (dir, nullptr) << error->message;
  g_autofree gchar *address = g_strdup_printf ("unix:path=%s/no-such-socket", dir);
  g_setenv ("DBUS_SYSTEM_BUS_ADDRESS", address, TRUE);

  EXPECT_FALSE (feature_flag_init ());
  EXPECT_FALSE (feature_flag_pass_signed_video ());
  expect_problems ({ critical_no_bus () });
  g_rmdir (dir);
}

/* ---- The first "Get" at start-up, one case per answer of the service ---- */

struct StartupCase {
  const char *name;
  bool service;                       /* false: no service on the bus */
  std::vector<std::string> args;      /* service options */
  bool init_result;
  bool flag;
  bool get_fails;                     /* one critical line, with detail */
  const char *detail;
};

void
PrintTo (const StartupCase &c, std::ostream *os)
{
  *os << c.name;
}

class StartupReply : public BusTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P (StartupReply, SetsTheFlagFromTheReply)
{
  const StartupCase &c = GetParam ();
  if (c.service) {
    ASSERT_TRUE (bus_.start_service (c.args));
  }

  EXPECT_EQ (feature_flag_init (), c.init_result);
  EXPECT_EQ (feature_flag_pass_signed_video (), c.flag);
  if (c.service) {
    EXPECT_EQ (bus_.get_call_count (), 1u);
  }
  if (c.get_fails)
    expect_problems ({ critical_get_failed (c.detail) });
  else
    expect_problems ({});
}

const StartupCase kStartupCases[] = {
  { "FlagTrue", true, flag_option (true), true, true, false, "" },
  { "FlagFalse", true, flag_option (false), true, false, false, "" },
  { "FlagAbsentFromReply", true, { "--flag", "some_other_flag=true" }, true, false, false, "" },
  /* 10,000 other flags around it, and names that almost match it with the
   * opposite value after it: only the whole name counts */
  { "AmongOtherFlagsTrue", true, join ({ "--mode", "many" }, flag_option (true)), true, true, false, "" },
  { "AmongOtherFlagsFalse", true, join ({ "--mode", "many" }, flag_option (false)), true, false, false, "" },
  /* the reply repeats the name, first with the opposite value: the last wins */
  { "NamedTwiceTrueThenFalse", true, join ({ "--mode", "duplicate" }, flag_option (false)), true, false,
    false, "" },
  { "NamedTwiceFalseThenTrue", true, join ({ "--mode", "duplicate" }, flag_option (true)), true, true,
    false, "" },
  { "EmptyDictionary", true, join ({ "--mode", "empty" }, flag_option (true)), true, false, false, "" },
  /* the client waits for a late answer (well inside the bus time-out) */
  { "SlowReply", true, join ({ "--mode", "slow", "--delay-ms", "300" }, flag_option (true)), true, true,
    false, "" },
  /* members after the dictionary (a later version of the service) are
   * passed over: the dictionary is read as always */
  { "ExtraMemberReply", true, join ({ "--mode", "extra-member" }, flag_option (true)), true, true, false,
    "" },
  /* a reply whose first member is not the dictionary is an error that
   * names the type, and nothing of it is read */
  { "WrongTypeReply", true, join ({ "--mode", "wrong-type" }, flag_option (true)), false, false, true,
    "(a{ss})" },
  { "NoArgumentsReply", true, join ({ "--mode", "no-arguments" }, flag_option (true)), false, false, true,
    "()" },
  { "ErrorReply", true, join ({ "--mode", "error" }, flag_option (true)), false, false, true,
    "feature flags are unavailable" },
  { "ServiceAbsent", false, {}, false, false, true, "com.dornik.FeatureFlagService1" },
};

INSTANTIATE_TEST_SUITE_P (Get, StartupReply, ::testing::ValuesIn (kStartupCases),
                          [] (const ::testing::TestParamInfo<StartupCase> &info) {
                            return std::string (info.param.name);
                          });

/* ---- A later "Get", prompted by "FeaturesSet", after a start that read true ---- */

struct RefetchCase {
  const char *name;
  const char *mode;   /* how the service answers the second "Get" */
  bool flag;          /* the flag afterwards (the service now holds false) */
  bool get_fails;
  const char *detail;
};

void
PrintTo (const RefetchCase &c, std::ostream *os)
{
  *os << c.name;
}

class Refetch : public BusTest, public ::testing::WithParamInterface<RefetchCase> {};

TEST_P (Refetch, FollowsTheReplyOrKeepsTheFlag)
{
  const RefetchCase &c = GetParam ();
  ASSERT_NO_FATAL_FAILURE (start_clean (flag_option (true), true));
  ASSERT_NO_FATAL_FAILURE (store (false));
  ASSERT_NO_FATAL_FAILURE (set_mode (c.mode));

  ASSERT_NO_FATAL_FAILURE (emit_from_service ({ FLAG }));

  EXPECT_EQ (bus_.get_call_count (), 2u);
  EXPECT_EQ (feature_flag_pass_signed_video (), c.flag);
  if (c.get_fails)
    expect_problems ({ critical_get_failed (c.detail), warning (HANDLER_WARNING) });
  else
    expect_problems ({});
}

const RefetchCase kRefetchCases[] = {
  { "Normal", "normal", false, false, "" },
  { "NamedTwice", "duplicate", false, false, "" },
  { "AmongOtherFlags", "many", false, false, "" },
  /* success without the name: the flag keeps its value */
  { "EmptyDictionary", "empty", true, false, "" },
  /* a failing "Get" in the handler: the error line, then the warning */
  { "ErrorReply", "error", true, true, "feature flags are unavailable" },
  { "WrongTypeReply", "wrong-type", true, true, "(a{ss})" },
  { "NoArgumentsReply", "no-arguments", true, true, "()" },
  /* the dictionary is read whatever follows it */
  { "ExtraMemberReply", "extra-member", false, false, "" },
};

INSTANTIATE_TEST_SUITE_P (FeaturesSet, Refetch, ::testing::ValuesIn (kRefetchCases),
                          [] (const ::testing::TestParamInfo<RefetchCase> &info) {
                            return std::string (info.param.name);
                          });

/* ---- Reading a "Get" reply, whatever its shape ---- */

/* The reply as GDBus hands it over (no reply type is asked for, so any
 * shape can come): a tuple whose first member is the dictionary is read,
 * whatever follows; every other shape is refused and leaves the flag as it
 * was. Each case reads into a flag that is true, and names the flag false
 * where it names it at all. Reading writes no cache: only a fetch does. */
struct ReplyCase {
  const char *name;
  const char *reply;   /* GVariant text */
  bool read;           /* what feature_flag_read_reply returns */
  bool flag;           /* the flag it read into, afterwards */
};

void
PrintTo (const ReplyCase &c, std::ostream *os)
{
  *os << c.name;
}

class ReadReply : public LogCaptureTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P (ReadReply, ReadsTheFirstMemberOrRefusesTheReply)
{
  const ReplyCase &c = GetParam ();
  const gboolean cached = feature_flag_pass_signed_video ();

  g_autoptr (GError) error = nullptr;
  g_autoptr (GVariant) reply = g_variant_parse (nullptr, c.reply, nullptr, nullptr, &error);  /* not floating */
  ASSERT_NE (reply, nullptr) << c.reply << ": " << error->message;
  gboolean flag = TRUE;
  EXPECT_EQ (feature_flag_read_reply (reply, &flag), c.read) << c.reply;
  EXPECT_EQ (flag != FALSE, c.flag) << c.reply;
  EXPECT_EQ (feature_flag_pass_signed_video (), cached) << c.reply;
  expect_problems ({});
}

const ReplyCase kReplyCases[] = {
  { "Dictionary", "({'pass_signed_video_default': false},)", true, false },
  { "DictionaryThenText", "({'pass_signed_video_default': false}, 'more')", true, false },
  { "DictionaryThenMore", "({'pass_signed_video_default': false}, uint32 7, [1, 2], <'x'>)", true, false },
  { "EmptyDictionaryThenText", "(@a{sb} {}, 'more')", true, true },
  { "NoMembers", "()", false, true },
  { "TextsForBooleans", "({'pass_signed_video_default': 'false'},)", false, true },
  { "BoxedBooleans", "({'pass_signed_video_default': <false>},)", false, true },
  { "DictionarySecond", "('more', {'pass_signed_video_default': false})", false, true },
  { "DictionaryInAVariant", "(<{'pass_signed_video_default': false}>,)", false, true },
  { "BareDictionary", "{'pass_signed_video_default': false}", false, true },
  { "Boolean", "false", false, true },
  { "ListOfNames", "(['pass_signed_video_default'],)", false, true },
};

INSTANTIATE_TEST_SUITE_P (Get, ReadReply, ::testing::ValuesIn (kReplyCases),
                          [] (const ::testing::TestParamInfo<ReplyCase> &info) {
                            return std::string (info.param.name);
                          });

/* ---- Which "FeaturesSet" lists make a "Get" ---- */

struct NamesCase {
  const char *name;
  std::vector<std::string> names;
  bool fetches;   /* exactly one "Get" when true, none when false */
};

void
PrintTo (const NamesCase &c, std::ostream *os)
{
  *os << c.name;
}

class SignalNames : public BusTest, public ::testing::WithParamInterface<NamesCase> {};

TEST_P (SignalNames, OneGetWhenTheFlagIsNamed)
{
  const NamesCase &c = GetParam ();
  ASSERT_NO_FATAL_FAILURE (start_clean (flag_option (false), false));
  ASSERT_NO_FATAL_FAILURE (store (true));

  ASSERT_NO_FATAL_FAILURE (emit_from_service (c.names));

  EXPECT_EQ (bus_.get_call_count (), c.fetches ? 2u : 1u);
  EXPECT_EQ (feature_flag_pass_signed_video (), c.fetches);
  expect_problems ({});
}

const NamesCase kNamesCases[] = {
  { "Alone", { FLAG }, true },
  { "First", { FLAG, "a", "b" }, true },
  { "Last", { "a", "b", FLAG }, true },
  { "RepeatedAmongOthers", { "x", FLAG, FLAG, "y", FLAG }, true },
  { "OtherFlagsOnly", { "some_other_flag", "another_flag" }, false },
  { "EmptyList", {}, false },
  /* whole and case-sensitive */
  { "NearMisses", { "pass_signed_video_defaul", "PASS_SIGNED_VIDEO_DEFAULT", "pass_signed_video_default_v2",
                    " pass_signed_video_default" }, false },
};

INSTANTIATE_TEST_SUITE_P (FeaturesSet, SignalNames, ::testing::ValuesIn (kNamesCases),
                          [] (const ::testing::TestParamInfo<NamesCase> &info) {
                            return std::string (info.param.name);
                          });

/* ---- "FeaturesSet" whose parameters are not "(as)" ---- */

struct ShapeCase {
  const char *name;
  const char *body;   /* GVariant text of the signal body */
  bool fetches;
};

void
PrintTo (const ShapeCase &c, std::ostream *os)
{
  *os << c.name;
}

class SignalShape : public BusTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P (SignalShape, OnlyAListOfNamesIsFollowed)
{
  const ShapeCase &c = GetParam ();
  ASSERT_NO_FATAL_FAILURE (start_clean (flag_option (false), false));
  ASSERT_NO_FATAL_FAILURE (store (true));

  g_autoptr (GError) error = nullptr;
  g_autoptr (GVariant) body = g_variant_parse (nullptr, c.body, nullptr, nullptr, &error);  /* not floating: ours to drop */
  ASSERT_NE (body, nullptr) << error->message;
  ASSERT_TRUE (ffs_emit_raw (bus_.connection (), body, &error)) << error->message;
  ASSERT_TRUE (bus_.sync ());

  EXPECT_EQ (bus_.get_call_count (), c.fetches ? 2u : 1u);
  EXPECT_EQ (feature_flag_pass_signed_video (), c.fetches);
  expect_problems ({});
}

const ShapeCase kShapeCases[] = {
  /* the well-formed signal through the same path: the others are not
   * ignored for lack of delivery */
  { "ListOfNames", "(['pass_signed_video_default'],)", true },
  { "String", "('pass_signed_video_default',)", false },
  { "ListThenMore", "(['pass_signed_video_default'], uint32 1)", false },
  { "NoArguments", "()", false },
  { "Dictionary", "({'pass_signed_video_default': true},)", false },
  { "ListOfLists", "([['pass_signed_video_default']],)", false },
  { "Variant", "(<['pass_signed_video_default']>,)", false },
  { "Bytes", "(b'pass_signed_video_default',)", false },
};

INSTANTIATE_TEST_SUITE_P (FeaturesSet, SignalShape, ::testing::ValuesIn (kShapeCases),
                          [] (const ::testing::TestParamInfo<ShapeCase> &info) {
                            return std::string (info.param.name);
                          });

/* ---- Who may prompt a "Get" ---- */

class NotOwner : public BusTest, public ::testing::WithParamInterface<bool> {};

/* A peer that does not own the service's name sends the same signal, to
 * everyone or straight to the client's connection: no "Get". The service's
 * own signal afterwards still is followed. */
TEST_P (NotOwner, SignalFromAnotherConnectionIsIgnored)
{
  const bool direct = GetParam ();
  ASSERT_NO_FATAL_FAILURE (start_clean (flag_option (false), false));
  ASSERT_NO_FATAL_FAILURE (store (true));

  g_autoptr (GError) error = nullptr;
  /* The client's connection is the one connection of this process on the
   * bus besides the test's own. */
  const std::vector<std::string> ours = bus_.names_in_this_process ();
  ASSERT_EQ (ours.size (), 1u);
  const char *destination = direct ? ours[0].c_str () : nullptr;
  ASSERT_TRUE (g_dbus_connection_emit_signal (bus_.connection (), destination, FFS_OBJECT_PATH,
                                              FFS_INTERFACE, FFS_SIGNAL_FEATURES_SET,
                                              g_variant_new_parsed ("(['pass_signed_video_default'],)"),
                                              &error))
      << error->message;
  ASSERT_TRUE (bus_.sync ());

  EXPECT_EQ (bus_.get_call_count (), 1u);
  EXPECT_FALSE (feature_flag_pass_signed_video ());

  ASSERT_NO_FATAL_FAILURE (emit_from_service ({ FLAG }));
  EXPECT_EQ (bus_.get_call_count (), 2u);
  EXPECT_TRUE (feature_flag_pass_signed_video ());
  expect_problems ({});
}

INSTANTIATE_TEST_SUITE_P (FeaturesSet, NotOwner, ::testing::Values (false, true),
                          [] (const ::testing::TestParamInfo<bool> &info) {
                            return std::string (info.param ? "Direct" : "Broadcast");
                          });

/* ---- The flag over the service's lifetime ---- */

TEST_F (BusTest, FollowsEachChangeTheServiceAnnounces)
{
  ASSERT_NO_FATAL_FAILURE (start_clean (flag_option (false), false));
  g_autoptr (GError) error = nullptr;

  ASSERT_TRUE (ffs_set_flags (bus_.connection (), { { "some_other_flag", false }, { FLAG, true } }, &error))
      << error->message;
  ASSERT_TRUE (bus_.sync ());
  EXPECT_TRUE (feature_flag_pass_signed_video ());
  EXPECT_EQ (bus_.get_call_count (), 2u);

  ASSERT_TRUE (ffs_set_flags (bus_.connection (), { { FLAG, false } }, &error)) << error->message;
  ASSERT_TRUE (bus_.sync ());
  EXPECT_FALSE (feature_flag_pass_signed_video ());
  EXPECT_EQ (bus_.get_call_count (), 3u);

  ASSERT_TRUE (ffs_set_flags (bus_.connection (), { { "some_other_flag", true } }, &error)) << error->message;
  ASSERT_TRUE (bus_.sync ());
  EXPECT_FALSE (feature_flag_pass_signed_video ());
  EXPECT_EQ (bus_.get_call_count (), 3u);
  expect_problems ({});
}

/* The service is missing at start-up: init fails and the flag stays false
 * until the service, once there, announces the flag. */
TEST_F (BusTest, ServiceAppearingAfterAFailedStartSetsTheFlag)
{
  EXPECT_FALSE (feature_flag_init ());
  EXPECT_FALSE (feature_flag_pass_signed_video ());
  expect_problems ({ critical_get_failed () });

  ASSERT_TRUE (bus_.start_service (flag_option (true)));
  ASSERT_TRUE (bus_.sync ());
  EXPECT_FALSE (feature_flag_pass_signed_video ());   /* nothing asked for it yet */
  EXPECT_EQ (bus_.get_call_count (), 0u);

  ASSERT_NO_FATAL_FAILURE (emit_from_service ({ FLAG }));
  EXPECT_TRUE (feature_flag_pass_signed_video ());
  EXPECT_EQ (bus_.get_call_count (), 1u);
  expect_problems ({});
}

/* A restarted service has a new connection on the bus; its signals are
 * followed, and the flag keeps its value while it is away. */
TEST_F (BusTest, RestartedServiceIsFollowed)
{
  ASSERT_NO_FATAL_FAILURE (start_clean (flag_option (true), true));
  ASSERT_TRUE (bus_.stop_service ());
  EXPECT_TRUE (feature_flag_pass_signed_video ());

  ASSERT_TRUE (bus_.start_service (flag_option (false)));
  ASSERT_NO_FATAL_FAILURE (emit_from_service ({ FLAG }));
  EXPECT_FALSE (feature_flag_pass_signed_video ());
  EXPECT_EQ (bus_.get_call_count (), 1u);
  expect_problems ({});
}

}  // namespace
