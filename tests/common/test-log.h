/* Log capture for tests: one GLib structured-log writer per process records
 * level, domain and message of every log line. Warnings and criticals that
 * a test does not claim fail it (LogCaptureTest::TearDown). */
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

struct LogRecord {
  GLogLevelFlags level;   /* one of G_LOG_LEVEL_{ERROR,CRITICAL,WARNING,MESSAGE,INFO,DEBUG} */
  std::string domain;     /* empty when the line has no log domain */
  std::string message;
  bool claimed;           /* set by the take/claim helpers below */
};

namespace test_log {
/* Installs the writer (idempotent; g_log_set_writer_func may only be called
 * once per process). Lines are also echoed to stderr when TEST_LOG_VERBOSE is set. */
void install ();
/* g_log_set_debug_enabled (GLib 2.72 and later), also with an older GLib
 * loaded: false, and nothing done, where GLib lacks it. */
bool set_debug_enabled (bool enabled);
void clear ();
std::vector<LogRecord> records ();
/* Records at exactly this level (any domain), in order. */
std::vector<LogRecord> at_level (GLogLevelFlags level);
/* How many records have this level and exactly this message (domain ignored). */
int count (GLogLevelFlags level, const std::string &message);
/* Marks every warning/critical whose message contains needle as expected;
 * returns how many it claimed (lines claimed before do not count again). */
int claim (const std::string &needle);
/* Marks every warning and critical as expected. */
void claim_all ();
/* ADD_FAILURE for each warning/critical that is not claimed. */
void fail_on_unclaimed ();
const char *level_name (GLogLevelFlags level);  /* "error", "critical", "warning", ... */

/* At most 80 bytes of text for a failure message, bytes other than
 * printable ASCII as \xNN. */
std::string printable (const std::string &text);

/* One warning or critical a scenario must log. Exact: the message is the
 * text; prefix: it starts with the text and goes on (the library's or the
 * bus's error message follows) and, when detail is given, contains it. */
struct Problem {
  GLogLevelFlags level;
  std::string text;
  bool prefix = false;
  std::string detail = std::string ();
};
Problem critical (const std::string &text);
Problem critical_prefix (const std::string &text, const std::string &detail = std::string ());
Problem warning (const std::string &text);

/* The unclaimed warnings and criticals logged so far are exactly these, in
 * this order, none with a log domain; claims them all. */
void expect_problems (const std::vector<Problem> &expected);
}  // namespace test_log

/* Fixture base: installs and clears the capture in SetUp, and fails the test
 * on unclaimed warnings/criticals in TearDown. */
class LogCaptureTest : public ::testing::Test {
 protected:
  void SetUp () override;
  void TearDown () override;
};
