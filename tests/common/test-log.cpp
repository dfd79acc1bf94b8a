/* The tests' log capture on the process's one capturing writer
 * (log_capture_install): it keeps every line, debug included (GLib's own
 * debug filtering happens only in its default writer, which that one
 * replaces). */

#include "test-log.h"

#include "log-level.h"

#include <cstdio>
#include <mutex>

namespace {

// Guards all_records, which the log writer appends to while tests read, claim and clear.
std::mutex records_lock;
std::vector<LogRecord> all_records;
bool verbose = false;

// Compares for equality, so the level must be a single level without GLib's extra flag bits.
bool
is_checked_level (GLogLevelFlags level)
{
  return level == G_LOG_LEVEL_ERROR || level == G_LOG_LEVEL_CRITICAL || level == G_LOG_LEVEL_WARNING;
}

void
keep_record (LogLine &&line)
{
  // The line's strings are moved out, so from here on the text must be read from the record.
  LogRecord record{line.level, std::move (line.domain), std::move (line.message), false};

  /* A fatal line ends the process right after this: show it, or the reason
   * for the abort would be lost. */
  if (verbose || line.fatal)
    fprintf (stderr, "[log %s]%s%s %s\n", test_log::level_name (record.level), record.domain.empty () ? "" : " ",
             record.domain.c_str (), record.message.c_str ());

  // Taken after the printing, so the lock is held just for the append.
  std::lock_guard<std::mutex> guard (records_lock);
  all_records.push_back (std::move (record));
}

}  // namespace

namespace test_log {

bool
set_debug_enabled (bool enabled)
{
  /* The tests also run with GLib older than 2.72 loaded (the glibfloor setup). */
  return log_set_debug_enabled (enabled);
}

void
install ()
{
  // main and the fixture's SetUp both call install; the first call does the work and later ones
  // return at once.
  static std::once_flag once;
  std::call_once (once, [] {
    // Read before the writer goes in, so the first captured line already follows it.
    verbose = g_getenv ("TEST_LOG_VERBOSE") != nullptr;
    log_capture_install (keep_record);
    /* The plug-in skips formatting debug lines that GLib's default writer
     * would drop; the capture wants every line. Before GLib 2.72 the plug-in
     * formats them when G_MESSAGES_DEBUG is "all" at its entry point. */
    if (!set_debug_enabled (true))
      g_setenv ("G_MESSAGES_DEBUG", "all", TRUE);
  });
}

void
clear ()
{
  std::lock_guard<std::mutex> guard (records_lock);
  all_records.clear ();
}

// Returns a copy made under the lock, so callers can loop over it while new lines arrive.
std::vector<LogRecord>
records ()
{
  std::lock_guard<std::mutex> guard (records_lock);
  return all_records;
}

std::vector<LogRecord>
at_level (GLogLevelFlags level)
{
  std::lock_guard<std::mutex> guard (records_lock);
  std::vector<LogRecord> selected;
  for (const LogRecord &r : all_records)
    if (r.level == level)
      selected.push_back (r);
  return selected;
}

int
count (GLogLevelFlags level, const std::string &message)
{
  std::lock_guard<std::mutex> guard (records_lock);
  int n = 0;
  for (const LogRecord &r : all_records)
    if (r.level == level && r.message == message)
      n++;
  return n;
}

int
claim (const std::string &needle)
{
  std::lock_guard<std::mutex> guard (records_lock);
  int n = 0;
  for (LogRecord &r : all_records) {
    // Skipping claimed lines makes a second claim of the same text return 0. Lines below warning
    // level are not touched even when they contain the needle.
    if (!r.claimed && is_checked_level (r.level) && r.message.find (needle) != std::string::npos) {
      r.claimed = true;
      n++;
    }
  }
  return n;
}

void
claim_all ()
{
  std::lock_guard<std::mutex> guard (records_lock);
  for (LogRecord &r : all_records)
    if (is_checked_level (r.level))
      r.claimed = true;
}

void
fail_on_unclaimed ()
{
  // Works on the copy from records (), so the lock is free while failures are reported.
  for (const LogRecord &r : records ()) {
    if (is_checked_level (r.level) && !r.claimed)
      ADD_FAILURE () << "unexpected " << level_name (r.level) << " in the log"
                     << (r.domain.empty () ? std::string () : " (domain " + r.domain + ")") << ": " << r.message;
  }
}

const char *
level_name (GLogLevelFlags level)
{
  // Reduces a mask to its most severe level first, so a combined value still gets one name.
  return log_level_name (log_level_most_severe (level));
}

Problem
critical (const std::string &text)
{
  return Problem{G_LOG_LEVEL_CRITICAL, text, false, std::string ()};
}

Problem
critical_prefix (const std::string &text, const std::string &detail)
{
  return Problem{G_LOG_LEVEL_CRITICAL, text, true, detail};
}

Problem
warning (const std::string &text)
{
  return Problem{G_LOG_LEVEL_WARNING, text, false, std::string ()};
}

std::string
printable (const std::string &text)
{
  constexpr size_t kShown = 80;
  std::string shown;
  // The limit counts bytes of the input, not of the result: 80 control bytes come out as 320
  // characters.
  for (size_t i = 0; i < text.size () && i < kShown; i++) {
    const unsigned char c = static_cast<unsigned char> (text[i]);
    if (c >= 0x20 && c < 0x7f) {
      shown += static_cast<char> (c);
    } else {
      // An escape such as \x0a takes four characters and the terminator, which fits.
      gchar escaped[8];
      g_snprintf (escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    }
  }
  if (text.size () > kShown)
    shown += "... (" + std::to_string (text.size ()) + " bytes)";
  return shown;
}

void
expect_problems (const std::vector<Problem> &expected)
{
  // Collected before anything is compared, so that the trace below can show the complete list with
  // whichever check fails.
  std::vector<LogRecord> seen;
  for (const LogRecord &record : records ())
    if (!record.claimed && (record.level == G_LOG_LEVEL_ERROR || record.level == G_LOG_LEVEL_CRITICAL ||
                            record.level == G_LOG_LEVEL_WARNING))
      seen.push_back (record);

  std::string listing;
  for (const LogRecord &record : seen)
    listing += std::string ("\n  ") + level_name (record.level) + ": " + printable (record.message);
  SCOPED_TRACE ("logged:" + (listing.empty () ? std::string (" nothing") : listing));

  // A wrong count does not stop the comparison: the loop still checks the pairs that both lists
  // have, which shows where they part.
  EXPECT_EQ (seen.size (), expected.size ());
  for (size_t i = 0; i < seen.size () && i < expected.size (); i++) {
    const LogRecord &record = seen[i];
    const Problem &want = expected[i];
    EXPECT_STREQ (level_name (record.level), level_name (want.level)) << "line " << i;
    EXPECT_EQ (record.domain, "") << "line " << i;
    if (want.prefix) {
      EXPECT_EQ (record.message.compare (0, want.text.size (), want.text), 0)
          << "line " << i << " should start with " << printable (want.text);
      // Strictly longer than the prefix: a line that ends where the error text should begin fails.
      EXPECT_GT (record.message.size (), want.text.size ()) << "line " << i << ": no error message";
      if (!want.detail.empty ()) {
        EXPECT_NE (record.message.find (want.detail), std::string::npos)
            << "line " << i << " should contain " << printable (want.detail);
      }
    } else {
      /* Compared whole but shown shortened: messages may be 1 MiB long. */
      EXPECT_TRUE (record.message == want.text)
          << "line " << i << " is " << printable (record.message) << ", expected " << printable (want.text);
    }
  }
  // Claims even the lines that did not match, so TearDown does not report them a second time.
  claim_all ();
}

}  // namespace test_log

void
LogCaptureTest::SetUp ()
{
  // The writer must be in place before the clear; lines logged by an earlier test or by main are
  // then dropped, and the test starts with an empty list.
  test_log::install ();
  test_log::clear ();
}

void
LogCaptureTest::TearDown ()
{
  // Runs after the test body, so a line may be claimed at any point up to its end.
  test_log::fail_on_unclaimed ();
}
