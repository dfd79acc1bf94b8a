/* The stand-in video library itself: the integration tests trust its journal,
 * its faults and its counts, so those are checked here first. */
#include "ryn-control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes over a string the caller must free, such as the formatters return, and gives back a
// std::string. NULL becomes "(null)", because building a std::string from a null pointer is
// undefined; a comparison then fails with readable text.
std::string
take (gchar *text)
{
  g_autofree gchar *owned = text;
  return owned != nullptr ? std::string (owned) : std::string ("(null)");
}

class RynStandIn : public ::testing::Test {
 protected:
  void SetUp () override { ryn_control_reset (); }
  void TearDown () override { ryn_control_reset (); }
};

// A record must be a snapshot of the map, not a reference to it: the map is changed after it was
// applied, and the earlier record is read only then.
TEST_F (RynStandIn, JournalKeepsTheMapAsItWasAtCallTime)
{
  g_autoptr (GError) error = nullptr;
  g_autoptr (RynChannel) channel = ryn_channel_get (2, &error);
  ASSERT_NE (channel, nullptr);
  g_autoptr (RynMap) map = ryn_map_new ();
  ryn_map_set_uint32 (map, "a", 1);
  ASSERT_TRUE (ryn_channel_set_settings (channel, map, &error));
  // An index is kept rather than a record pointer, since the journal still grows. The calls so far
  // are channel get 0, map new 1, set 2 and settings 3, so this is 3; the two sets below become 4
  // and 5.
  const guint settings_index = ryn_control_journal_length () - 1;

  /* Later changes of the same map must not reach the earlier record. */
  ryn_map_set_uint32 (map, "a", 2);
  ryn_map_set_string (map, "b", "auto");

  const CallRecord *settings = ryn_control_journal_get (settings_index);
  ASSERT_NE (settings, nullptr);
  EXPECT_EQ (settings->op, CALL_OP_CHANNEL_SET_SETTINGS);
  EXPECT_EQ (settings->map_id, ryn_control_map_id (map));
  // Channel 2 has the fixed id 258, but the map's id is asked for, so the test does not depend on
  // how map ids are numbered.
  EXPECT_EQ (take (ryn_control_format_call (settings)),
             "ryn_channel_set_settings channel=2 id=258 map#" +
                 std::to_string (ryn_control_map_id (map)) + " {a=u:1}");

  /* A set's record holds the map after that set. */
  const CallRecord *last = ryn_control_journal_get (ryn_control_journal_length () - 1);
  EXPECT_EQ (last->op, CALL_OP_MAP_SET_STRING);
  EXPECT_STREQ (last->key, "b");
  EXPECT_EQ (take (ryn_control_format_entries (last->entries, last->n_entries)),
             "{a=u:2, b=s:\"auto\"}");

  // The whole journal is compared, which also shows that the ryn_control_* queries above leave no
  // records. That seq equals the index from 0 on depends on the reset in SetUp.
  std::vector<CallOp> ops;
  for (guint i = 0; i < ryn_control_journal_length (); i++) {
    EXPECT_EQ (ryn_control_journal_get (i)->seq, i);
    ops.push_back (ryn_control_journal_get (i)->op);
  }
  EXPECT_EQ (ops, (std::vector<CallOp>{CALL_OP_CHANNEL_GET, CALL_OP_MAP_NEW, CALL_OP_MAP_SET_UINT32,
                                      CALL_OP_CHANNEL_SET_SETTINGS, CALL_OP_MAP_SET_UINT32,
                                      CALL_OP_MAP_SET_STRING}));
}

TEST_F (RynStandIn, ObserverSeesEachRecordAsItIsMade)
{
  // Declared before the map, so it is destroyed after it and outlives every library call in this
  // test; the observer holds a bare pointer to it.
  std::vector<std::string> seen;
  // The lambda captures nothing, so that it converts to a plain C function pointer; the vector
  // reaches it through the data argument.
  ryn_control_set_observer (
      [] (const CallRecord *call, gpointer data) {
        /* The record is already in the journal when the observer runs. */
        EXPECT_EQ (call, ryn_control_journal_get (call->seq));
        // The record is turned into text at once, so what is compared later is its state at the
        // time of the call.
        static_cast<std::vector<std::string> *> (data)->push_back (
            take (ryn_control_format_call (call)));
      },
      &seen);
  g_autoptr (RynMap) map = ryn_map_new ();
  ryn_map_set_boolean (map, "x", TRUE);
  ryn_map_contains (map, "y");
  const std::string id = std::to_string (ryn_control_map_id (map));
  // Only the call with a result to report ends in an arrow and a value. Reading the map's id
  // before this adds no fourth line.
  EXPECT_EQ (seen, (std::vector<std::string>{
                       "ryn_map_new map#" + id + " {}",
                       "ryn_map_set_boolean key=x map#" + id + " {x=b:true}",
                       "ryn_map_contains key=y map#" + id + " {x=b:true} -> false",
                   }));
}

// Faults are numbered from 1 per operation, and several may be armed for one operation side by
// side: here calls 2 and 4 fail while 1, 3 and 5 succeed.
TEST_F (RynStandIn, FaultHitsOnlyTheNthCallOfItsOperation)
{
  g_autoptr (RynMap) map = ryn_map_new ();
  ASSERT_TRUE (ryn_control_fail_call (CALL_OP_STREAM_SET_LIMIT, 2, "limit refused"));
  ASSERT_TRUE (ryn_control_fail_call (CALL_OP_STREAM_SET_LIMIT, 4, "again"));
  /* Calls of other operations do not move the count. */
  ASSERT_TRUE (ryn_control_fail_call (CALL_OP_MODE_APPLY, 1, "not this one"));

  // Indexed from 0 while calls count from 1: entry 1 is the second call, "limit refused", and
  // entry 3 the fourth, "again".
  const char *expected[] = {nullptr, "limit refused", nullptr, "again", nullptr};
  for (guint i = 0; i < G_N_ELEMENTS (expected); i++) {
    SCOPED_TRACE (i + 1);
    // A fresh error for each pass: GLib wants the slot to be NULL before a call that may set it.
    g_autoptr (GError) error = nullptr;
    gboolean done = ryn_stream_set_limit (map, &error);
    // The last record belongs to the call just made, as no other library call comes between.
    const CallRecord *call = ryn_control_journal_get (ryn_control_journal_length () - 1);
    if (expected[i] == nullptr) {
      EXPECT_TRUE (done);
      EXPECT_EQ (error, nullptr);
      EXPECT_FALSE (call->failed);
      EXPECT_EQ (call->error_message, nullptr);
    } else {
      EXPECT_FALSE (done);
      ASSERT_NE (error, nullptr);
      EXPECT_TRUE (g_error_matches (error, RYN_ERROR, RYN_ERROR_FAILED));
      EXPECT_STREQ (error->message, expected[i]);
      EXPECT_TRUE (call->failed);
      EXPECT_STREQ (call->error_message, expected[i]);
    }
  }
  // Failed calls count too: three successes and two failures make 5. Arming a fault for
  // ryn_mode_apply is not a call of it, so that count stays 0.
  EXPECT_EQ (ryn_control_call_count (CALL_OP_STREAM_SET_LIMIT), 5u);
  EXPECT_EQ (ryn_control_call_count (CALL_OP_MODE_APPLY), 0u);
}

TEST_F (RynStandIn, FaultZeroFailsEveryCallAndConstructorsReturnNothing)
{
  ASSERT_TRUE (ryn_control_fail_call (CALL_OP_MODE_NEW, 0, "no modes"));
  ASSERT_TRUE (ryn_control_fail_call (CALL_OP_SYSTEM_GET_CAPS, 0, "no caps"));
  // Three passes, because a single one could not tell "every call" from "the first call".
  for (int i = 0; i < 3; i++) {
    g_autoptr (GError) error = nullptr;
    g_autoptr (RynMode) mode = ryn_mode_new (&error);
    EXPECT_EQ (mode, nullptr);
    ASSERT_NE (error, nullptr);
    EXPECT_STREQ (error->message, "no modes");
  }
  // One error slot serves both calls: ryn_system_new has no fault armed and leaves it NULL, so the
  // slot is still free for ryn_system_get_caps.
  g_autoptr (GError) error = nullptr;
  g_autoptr (RynSystem) system = ryn_system_new (&error);
  ASSERT_NE (system, nullptr);
  g_autoptr (RynMap) caps = ryn_system_get_caps (system, &error);
  EXPECT_EQ (caps, nullptr);
  // A failed constructor must not leave an object behind that nobody holds. These are absolute
  // zeros, so a mode or map leaked earlier in the process would show here as well.
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_MODE), 0u);
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_MAP), 0u);
}

TEST_F (RynStandIn, OnlyFallibleOperationsTakeFaults)
{
  for (guint i = 0; i < CALL_N_OPS; i++) {
    CallOp op = static_cast<CallOp> (i);
    SCOPED_TRACE (ryn_control_op_name (op));
    // Arming is refused with FALSE for an operation without an error slot, which could not report
    // the fault. No library call follows in this test, so the armed faults never strike before the
    // reset.
    EXPECT_EQ (ryn_control_fail_call (op, 1, "x"), ryn_control_op_is_fallible (op));
    CallOp back;
    // An assertion that stops the test, because back is uninitialised and must not be read if the
    // lookup fails.
    ASSERT_TRUE (ryn_control_op_from_name (ryn_control_op_name (op), &back));
    EXPECT_EQ (back, op);
  }
  EXPECT_EQ (ryn_control_op_name (CALL_N_OPS), nullptr);
  EXPECT_FALSE (ryn_control_op_from_name ("ryn_control_reset", nullptr));
}

// Quiet mode drops only the journal. The call count still advances, so a fault set for the second
// call still strikes the second call.
TEST_F (RynStandIn, QuietModeStillCountsAndFails)
{
  ryn_control_set_quiet (TRUE);
  ASSERT_TRUE (ryn_control_fail_call (CALL_OP_CHANNEL_GET, 2, "busy"));
  // Shared by both calls: the first succeeds and leaves it NULL, the second fills it.
  g_autoptr (GError) error = nullptr;
  g_autoptr (RynChannel) first = ryn_channel_get (1, &error);
  EXPECT_NE (first, nullptr);
  g_autoptr (RynChannel) second = ryn_channel_get (1, &error);
  EXPECT_EQ (second, nullptr);
  ASSERT_NE (error, nullptr);
  EXPECT_STREQ (error->message, "busy");
  EXPECT_EQ (ryn_control_call_count (CALL_OP_CHANNEL_GET), 2u);
  EXPECT_EQ (ryn_control_journal_length (), 0u);
}

TEST_F (RynStandIn, LiveCountsFollowEveryObject)
{
  // Starting counts are taken so that the checks compare differences, whatever objects already
  // exist.
  const guint before[] = {ryn_control_live_count (CONTROL_OBJECT_SYSTEM),
                          ryn_control_live_count (CONTROL_OBJECT_MAP),
                          ryn_control_live_count (CONTROL_OBJECT_CHANNEL),
                          ryn_control_live_count (CONTROL_OBJECT_MODE)};
  {
    g_autoptr (RynSystem) system = ryn_system_new (nullptr);
    g_autoptr (RynMap) caps = ryn_system_get_caps (system, nullptr);
    g_autoptr (RynMap) map = ryn_map_new ();
    g_autoptr (RynMode) mode = ryn_mode_new (nullptr);
    ASSERT_NE (mode, nullptr);
    /* Every ryn_channel_get gives a new object, also for the same number. */
    g_autoptr (RynChannel) a = ryn_channel_get (3, nullptr);
    g_autoptr (RynChannel) b = ryn_channel_get (3, nullptr);
    EXPECT_NE (a, b);
    EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_SYSTEM), before[0] + 1);
    // Two maps: the capabilities are a map object of their own, which the caller must release like
    // one from ryn_map_new.
    EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_MAP), before[1] + 2);
    EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_CHANNEL), before[2] + 2);
    EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_MODE), before[3] + 1);
    EXPECT_NE (ryn_control_map_id (caps), ryn_control_map_id (map));
  }
  // The inner block has ended and its g_autoptr variables have released their objects, so each
  // count must be back where it began.
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_SYSTEM), before[0]);
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_MAP), before[1]);
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_CHANNEL), before[2]);
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_MODE), before[3]);
}

TEST_F (RynStandIn, ChannelsExistFromOneToMaxWithIdsUnlikeTheirNumbers)
{
  // A small maximum puts both edges within reach: 1 and 4 are the first and last valid numbers, 0
  // and 5 the nearest invalid ones.
  ryn_control_set_max_channels (4);
  for (guint number = 1; number <= 4; number++) {
    g_autoptr (GError) error = nullptr;
    g_autoptr (RynChannel) channel = ryn_channel_get (number, &error);
    ASSERT_NE (channel, nullptr);
    guint32 id = ryn_channel_get_id (channel);
    EXPECT_EQ (id, ryn_control_channel_id_for_number (number));
    // Ids differ from numbers, so code that passes one for the other is noticed; channel 2, for
    // instance, has id 258.
    EXPECT_NE (id, number);
    const CallRecord *call = ryn_control_journal_get (ryn_control_journal_length () - 1);
    EXPECT_EQ (call->op, CALL_OP_CHANNEL_GET_ID);
    EXPECT_EQ (call->channel_number, number);
    EXPECT_EQ (call->channel_id, id);
  }
  // These failures need no armed fault and carry their own code, RYN_ERROR_NO_CHANNEL, where an
  // armed fault gives RYN_ERROR_FAILED.
  for (guint number : {0u, 5u}) {
    SCOPED_TRACE (number);
    g_autoptr (GError) error = nullptr;
    g_autoptr (RynChannel) channel = ryn_channel_get (number, &error);
    EXPECT_EQ (channel, nullptr);
    ASSERT_NE (error, nullptr);
    EXPECT_TRUE (g_error_matches (error, RYN_ERROR, RYN_ERROR_NO_CHANNEL));
    EXPECT_EQ (error->message, "no such channel " + std::to_string (number));
    const CallRecord *call = ryn_control_journal_get (ryn_control_journal_length () - 1);
    EXPECT_TRUE (call->failed);
    // The number asked for is recorded even though no channel came of it.
    EXPECT_EQ (call->channel_number, number);
  }
  /* Reset brings back the default range. */
  ryn_control_reset ();
  // Far above the maximum of 4 set earlier, so this succeeds only if the reset undid that setting.
  g_autoptr (RynChannel) channel = ryn_channel_get (1024, nullptr);
  EXPECT_NE (channel, nullptr);
}

TEST_F (RynStandIn, FailedChannelGetCanReturnTheChannelBesideTheError)
{
  ASSERT_TRUE (ryn_control_fail_call (CALL_OP_CHANNEL_GET, 0, "half there"));
  {
    g_autoptr (GError) error = nullptr;
    g_autoptr (RynChannel) channel = ryn_channel_get (2, &error);
    EXPECT_EQ (channel, nullptr) << "by default a failed get returns no object";
    ASSERT_NE (error, nullptr);
  }
  // The fault armed above stays in force, as 0 means every call; this changes only whether an
  // object comes back beside the error.
  ryn_control_set_channel_with_error (TRUE);
  {
    g_autoptr (GError) error = nullptr;
    g_autoptr (RynChannel) channel = ryn_channel_get (2, &error);
    ASSERT_NE (channel, nullptr);
    ASSERT_NE (error, nullptr);
    EXPECT_STREQ (error->message, "half there");
    EXPECT_EQ (ryn_channel_get_id (channel), ryn_control_channel_id_for_number (2));
    // The channel returned with the error is a real, counted object that the caller has to
    // release. The count of 1 also shows that the failed get in the block before left none.
    EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_CHANNEL), 1u);
    // Two from the end, because ryn_channel_get_id above made the last record.
    const CallRecord *get = ryn_control_journal_get (ryn_control_journal_length () - 2);
    EXPECT_EQ (get->op, CALL_OP_CHANNEL_GET);
    EXPECT_TRUE (get->failed);
  }
  EXPECT_EQ (ryn_control_live_count (CONTROL_OBJECT_CHANNEL), 0u);
  /* Without a fault nothing changes, and reset turns it off again. */
  ryn_control_reset ();
  // The reset cleared the fault, so the setting is switched on alone here: a get that succeeds
  // must not gain an error from it.
  ryn_control_set_channel_with_error (TRUE);
  {
    g_autoptr (GError) error = nullptr;
    g_autoptr (RynChannel) channel = ryn_channel_get (3, &error);
    EXPECT_NE (channel, nullptr);
    EXPECT_EQ (error, nullptr);
  }
  ryn_control_reset ();
  // The same fault as at the start, now after a reset: no object again, so the setting did not
  // survive it.
  ASSERT_TRUE (ryn_control_fail_call (CALL_OP_CHANNEL_GET, 0, "gone"));
  g_autoptr (GError) error = nullptr;
  g_autoptr (RynChannel) channel = ryn_channel_get (2, &error);
  EXPECT_EQ (channel, nullptr);
}

TEST_F (RynStandIn, CapabilitiesHoldChannelAsConfigured)
{
  struct {
    ControlCapState state;
    gboolean contains;
    gboolean value;
  } cases[] = {
      {CONTROL_CAP_TRUE, TRUE, TRUE},
      {CONTROL_CAP_FALSE, TRUE, FALSE},
      {CONTROL_CAP_ABSENT, FALSE, FALSE},
  };
  // One system serves all cases: the capability is changed after the system was made, and each
  // ryn_system_get_caps must follow the current setting.
  g_autoptr (RynSystem) system = ryn_system_new (nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE (c.state);
    ryn_control_set_channel_cap (c.state);
    g_autoptr (RynMap) caps = ryn_system_get_caps (system, nullptr);
    ASSERT_NE (caps, nullptr);
    EXPECT_EQ (ryn_map_contains (caps, "channel"), c.contains);
    // With FALSE as fallback, a stored false and a missing key look alike; the TRUE fallback below
    // separates them, giving FALSE for the first and TRUE for the second.
    EXPECT_EQ (ryn_map_get_boolean (caps, "channel", FALSE), c.value);
    /* A missing key gives the fallback, whatever it is. */
    EXPECT_EQ (ryn_map_get_boolean (caps, "channel", TRUE), c.contains ? c.value : TRUE);
    const CallEntry *entry = ryn_control_map_lookup (caps, "channel");
    if (c.contains) {
      ASSERT_NE (entry, nullptr);
      EXPECT_EQ (entry->type, CALL_VALUE_BOOLEAN);
    } else {
      EXPECT_EQ (entry, nullptr);
    }
  }
}

// Each key changes type at least once, yet the map keeps two entries in their first order: "first"
// goes from 7 to 2.5 and stays at index 0.
TEST_F (RynStandIn, SettingAKeyAgainReplacesTypeAndValueInPlace)
{
  g_autoptr (RynMap) map = ryn_map_new ();
  ryn_map_set_uint32 (map, "first", 7);
  ryn_map_set_string (map, "second", "x");
  ryn_map_set_double (map, "first", 2.5);
  ryn_map_set_boolean (map, "second", TRUE);
  const CallEntry *entry = ryn_control_map_lookup (map, "second");
  // The text passed in is the map's own storage for the key. A setter that released or moved the
  // entry before copying the value would read freed memory.
  ryn_map_set_string (map, "second", entry->key);  /* a value from the map itself */

  ASSERT_EQ (ryn_control_map_size (map), 2u);
  EXPECT_STREQ (ryn_control_map_entry (map, 0)->key, "first");
  EXPECT_EQ (ryn_control_map_entry (map, 2), nullptr);
  // The address of entry 0 is passed as an array of two, which relies on the map keeping its
  // entries next to each other in memory.
  g_autofree gchar *text = ryn_control_format_entries (ryn_control_map_entry (map, 0), 2);
  EXPECT_STREQ (text, "{first=d:2.500000, second=s:\"second\"}");
  /* Not a boolean: the fallback. */
  EXPECT_TRUE (ryn_map_get_boolean (map, "first", TRUE));
  // Asked with both fallbacks, since either one alone could be met by a constant answer.
  EXPECT_FALSE (ryn_map_get_boolean (map, "first", FALSE));
}

TEST_F (RynStandIn, EntriesFormatAsDocumented)
{
  // The largest guint32 would show as -1 if printed signed, and doubles always have six decimals.
  // In a string value the quote, backslash and newline are each escaped. The casts only drop const
  // for the struct's fields; the literals are never freed or changed.
  struct {
    CallEntry entry;
    const char *text;
  } cases[] = {
      {{(gchar *) "bitrate", CALL_VALUE_UINT32, 4294967295u, FALSE, nullptr, 0.0}, "bitrate=u:4294967295"},
      {{(gchar *) "mirror", CALL_VALUE_BOOLEAN, 0, FALSE, nullptr, 0.0}, "mirror=b:false"},
      {{(gchar *) "view", CALL_VALUE_STRING, 0, FALSE, (gchar *) "auto", 0.0}, "view=s:\"auto\""},
      {{(gchar *) "t", CALL_VALUE_STRING, 0, FALSE, (gchar *) "a\"b\\c\n", 0.0}, "t=s:\"a\\\"b\\\\c\\n\""},
      {{(gchar *) "fps", CALL_VALUE_DOUBLE, 0, FALSE, nullptr, 25.0}, "fps=d:25.000000"},
      {{(gchar *) "neg", CALL_VALUE_DOUBLE, 0, FALSE, nullptr, -0.125}, "neg=d:-0.125000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.text);
    EXPECT_EQ (take (ryn_control_format_entry (&c.entry)), c.text);
  }
  // NULL is valid for an empty list, as the count of 0 means nothing is read.
  EXPECT_EQ (take (ryn_control_format_entries (nullptr, 0)), "{}");
}

TEST_F (RynStandIn, StreamProfileCallFormatsWithProfileAndFormat)
{
  g_autoptr (RynChannel) channel = ryn_channel_get (2, nullptr);
  g_autoptr (RynMap) map = ryn_map_new ();
  ryn_map_set_uint32 (map, "quenza.strength", 4);
  ASSERT_TRUE (ryn_channel_set_stream_profile (channel, "default", 2, map, nullptr));
  const CallRecord *call = ryn_control_journal_get (ryn_control_journal_length () - 1);
  // The id appears in the line although this test never calls ryn_channel_get_id: the record takes
  // it from the channel.
  EXPECT_EQ (take (ryn_control_format_call (call)),
             "ryn_channel_set_stream_profile channel=2 id=258 profile=default format=2 map#" +
                 std::to_string (ryn_control_map_id (map)) + " {quenza.strength=u:4}");
}

/* The caller's and the library's texts in a call's line (profile, key,
 * error message, an entry's key) are escaped as a string value is, but
 * without its quotes: ordinary text reads as it is, and nothing in them
 * can end the line. */
TEST_F (RynStandIn, CallTextsAreEscapedSoALineStaysOneLine)
{
  // Control characters without a short escape come out in hex: the bell as \x07, a carriage return
  // as \x0d. Quotes in a message stay as they are, unlike those in a string value.
  struct {
    CallOp op;
    const char *profile, *key, *message, *entry_key;
    const char *text;
  } cases[] = {
      {CALL_OP_CHANNEL_SET_STREAM_PROFILE, "default", nullptr, "encoder busy: \"x\" (2/3)", nullptr,
       "ryn_channel_set_stream_profile channel=2 profile=default format=1 failed: encoder busy: "
       "\"x\" (2/3)"},
      {CALL_OP_CHANNEL_SET_STREAM_PROFILE, "main\nryn_mode_apply", nullptr,
       "busy\nryn_mode_apply map#9 {} = TRUE", nullptr,
       "ryn_channel_set_stream_profile channel=2 profile=main\\nryn_mode_apply format=1 failed: "
       "busy\\nryn_mode_apply map#9 {} = TRUE"},
      {CALL_OP_MAP_SET_UINT32, nullptr, "a\tb\\c", nullptr, "a\tb\\c",
       "ryn_map_set_uint32 key=a\\tb\\\\c map#3 {a\\tb\\\\c=u:7}"},
      {CALL_OP_MODE_APPLY, nullptr, nullptr, "bell\a del\x7f cr\r", "k\n",
       "ryn_mode_apply map#3 {k\\n=u:7} failed: bell\\x07 del\\x7f cr\\x0d"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.text);
    CallEntry entry = {(gchar *) c.entry_key, CALL_VALUE_UINT32, 7, FALSE, nullptr, 0.0};
    // Records are built by hand and zeroed first, and the formatter leaves out what is unset: with
    // channel_id 0 the expected lines have no "id=", and with map_id 0 no "map#".
    CallRecord call = {};
    call.op = c.op;
    call.channel_number = c.op == CALL_OP_CHANNEL_SET_STREAM_PROFILE ? 2 : 0;
    call.profile_name = (gchar *) c.profile;
    call.stream_format = 1;
    call.key = (gchar *) c.key;
    call.failed = c.message != nullptr;
    call.error_message = (gchar *) c.message;
    if (c.entry_key != nullptr) {
      call.map_id = 3;
      // Borrowed from the stack: entry lives as long as call within the pass, and nothing here
      // frees the record's fields.
      call.entries = &entry;
      call.n_entries = 1;
    }
    EXPECT_EQ (take (ryn_control_format_call (&call)), c.text);
  }
}

}  // namespace
