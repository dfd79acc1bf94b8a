/* main() for the integration test binaries: every selected test runs in a
 * fork()ed child of its own, so what one scenario leaves in the process (the
 * plug-in's bus connection and cached flag, handlers on host objects, the
 * loaded module) never reaches the next one.
 *
 * A first child initialises GoogleTest and selects the tests the way
 * GoogleTest would (--gtest_filter, disabled tests, sharding); the parent
 * then runs each in a child of its own, with the caller's arguments plus a
 * filter naming just that test, and reports one line per child. With TEST_RESULTS_DIR set each
 * child writes $TEST_RESULTS_DIR/<binary>.<index>.xml; for a child that dies
 * before writing it (crash, abort) the parent writes a JUnit file with one
 * failed test case instead.
 *
 * Listing (--gtest_list_tests), help, the re-executed child of a
 * "threadsafe" death test and TEST_NO_FORK=1 (for a debugger) run GoogleTest
 * directly in this process. */

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test-log.h"

namespace {

std::string describe_status (int status);

struct SelectedTest {
  std::string full_name; /* "Suite.Name", as --gtest_filter spells it */
  std::string suite;
  std::string name;
};

/* GoogleTest's filter wildcards: '*' any run of characters, '?' one. */
bool
glob_match (const char *pattern, const char *text)
{
  const char *star = NULL;
  const char *resume = NULL;
  while (*text != '\0') {
    if (*pattern == '?' || (*pattern != '*' && *pattern == *text)) {
      pattern++;
      text++;
    } else if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (star != NULL) {
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*')
    pattern++;
  return *pattern == '\0';
}

/* patterns: ':'-separated list of globs. */
bool
matches_any (const std::string &patterns, const std::string &name)
{
  g_auto (GStrv) globs = g_strsplit (patterns.c_str (), ":", -1);
  for (gchar **glob = globs; *glob != NULL; glob++)
    if (glob_match (*glob, name.c_str ()))
      return true;
  return false;
}

/* "POSITIVE[-NEGATIVE]", an empty positive part selecting everything. */
bool
filter_selects (const std::string &filter, const std::string &full_name)
{
  size_t dash = filter.find ('-');
  std::string positive = filter.substr (0, dash);
  std::string negative = dash == std::string::npos ? std::string () : filter.substr (dash + 1);
  if (positive.empty ())
    positive = "*";
  return matches_any (positive, full_name) && !matches_any (negative, full_name);
}

bool
env_int (const char *name, gint64 *out)
{
  const char *text = g_getenv (name);
  return text != NULL && g_ascii_string_to_signed (text, 10, 0, G_MAXINT32, out, NULL);
}

/* What a child that initialised GoogleTest found: the tests to run, and
 * the flags the parent acts on. */
struct Listing {
  bool direct = false; /* --gtest_list_tests or a re-executed death test: no forking */
  std::string output;  /* --gtest_output as given */
  int n_disabled = 0;
  std::vector<SelectedTest> tests;
};

/* Runs in the listing child, after InitGoogleTest: selects the tests the way
 * GoogleTest would (filter, disabled tests, sharding). */
void
select_tests (Listing *listing)
{
  const ::testing::UnitTest *unit = ::testing::UnitTest::GetInstance ();
  const std::string filter = GTEST_FLAG_GET (filter);
  const bool run_disabled = GTEST_FLAG_GET (also_run_disabled_tests);

  gint64 total_shards = 0;
  gint64 shard_index = 0;
  const bool sharded = env_int ("GTEST_TOTAL_SHARDS", &total_shards) && env_int ("GTEST_SHARD_INDEX", &shard_index)
                       && total_shards > 0 && shard_index < total_shards;

  gint64 runnable = 0;
  for (int i = 0; i < unit->total_test_suite_count (); i++) {
    const ::testing::TestSuite *suite = unit->GetTestSuite (i);
    for (int j = 0; j < suite->total_test_count (); j++) {
      const ::testing::TestInfo *info = suite->GetTestInfo (j);
      SelectedTest test{std::string (info->test_suite_name ()) + "." + info->name (), info->test_suite_name (),
                        info->name ()};
      const bool disabled = matches_any ("DISABLED_*:*/DISABLED_*", test.suite)
                            || matches_any ("DISABLED_*:*/DISABLED_*", test.name);
      if (!filter_selects (filter, test.full_name))
        continue;
      if (disabled && !run_disabled) {
        listing->n_disabled++;
        continue;
      }
      if (sharded && runnable++ % total_shards != shard_index)
        continue;
      listing->tests.push_back (test);
    }
  }
}

/* GoogleTest can be initialised once per process, and the XML report is
 * set up by that initialisation; so the parent stays uninitialised and
 * learns the test list from a child that initialises it, over a pipe. */
bool
list_tests (int argc, char **argv, Listing *listing)
{
  int fds[2];
  if (pipe (fds) != 0) {
    perror ("pipe");
    return false;
  }
  fflush (stdout);
  fflush (stderr);
  pid_t pid = fork ();
  if (pid < 0) {
    perror ("fork");
    return false;
  }
  if (pid == 0) {
    close (fds[0]);
    ::testing::InitGoogleTest (&argc, argv);
    Listing found;
    found.direct = GTEST_FLAG_GET (list_tests) || !GTEST_FLAG_GET (internal_run_death_test).empty ();
    found.output = GTEST_FLAG_GET (output);
    if (!found.direct)
      select_tests (&found);
    std::string text = std::string (found.direct ? "direct\n" : "") + "output " + found.output + "\n"
                       + "disabled " + std::to_string (found.n_disabled) + "\n";
    for (const SelectedTest &t : found.tests)
      text += "test " + t.suite + "\t" + t.name + "\n";
    FILE *out = fdopen (fds[1], "w");
    bool written = out != NULL && fwrite (text.data (), 1, text.size (), out) == text.size ();
    written = out != NULL && fclose (out) == 0 && written;
    _exit (written ? 0 : 1);
  }

  close (fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read (fds[0], buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      break;
    text.append (buf, static_cast<size_t> (n));
  }
  close (fds[0]);
  int status = 0;
  while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED (status) || WEXITSTATUS (status) != 0) {
    fprintf (stderr, "listing the tests failed (%s)\n", describe_status (status).c_str ());
    return false;
  }

  g_auto (GStrv) lines = g_strsplit (text.c_str (), "\n", -1);
  for (gchar **line = lines; *line != NULL; line++) {
    if (strcmp (*line, "direct") == 0) {
      listing->direct = true;
    } else if (g_str_has_prefix (*line, "output ")) {
      listing->output = *line + strlen ("output ");
    } else if (g_str_has_prefix (*line, "disabled ")) {
      listing->n_disabled = atoi (*line + strlen ("disabled "));
    } else if (g_str_has_prefix (*line, "test ")) {
      g_auto (GStrv) parts = g_strsplit (*line + strlen ("test "), "\t", 2);
      if (parts[0] != NULL && parts[1] != NULL)
        listing->tests.push_back (SelectedTest{std::string (parts[0]) + "." + parts[1], parts[0], parts[1]});
    }
  }
  return true;
}

std::string
binary_name (const char *argv0)
{
  g_autofree gchar *base = g_path_get_basename (argv0);
  return base;
}

/* The --gtest_output value for child number index: under TEST_RESULTS_DIR,
 * or derived from the caller's own --gtest_output so that the children do
 * not overwrite one another's file. Empty: no report file. */
std::string
child_output (const std::string &user_output, const std::string &binary, size_t index)
{
  const std::string numbered = binary + "." + std::to_string (index);
  const char *results_dir = g_getenv ("TEST_RESULTS_DIR");
  if (results_dir != NULL && *results_dir != '\0') {
    g_mkdir_with_parents (results_dir, 0755);
    return std::string ("xml:") + results_dir + "/" + numbered + ".xml";
  }
  if (user_output.empty ())
    return std::string ();

  size_t colon = user_output.find (':');
  std::string format = user_output.substr (0, colon);
  std::string path = colon == std::string::npos ? std::string () : user_output.substr (colon + 1);
  if (path.empty ())
    path = "test_detail." + format;
  if (path.back () == '/')
    return format + ":" + path + numbered + "." + format;

  size_t slash = path.rfind ('/');
  size_t dot = path.rfind ('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return format + ":" + path + "." + std::to_string (index);
  return format + ":" + path.substr (0, dot) + "." + std::to_string (index) + path.substr (dot);
}

std::string
describe_status (int status)
{
  if (WIFEXITED (status))
    return "exit status " + std::to_string (WEXITSTATUS (status));
  if (WIFSIGNALED (status))
    return "killed by signal " + std::to_string (WTERMSIG (status)) + " (" + strsignal (WTERMSIG (status)) + ")";
  return "status " + std::to_string (status);
}

std::string
xml_escape (const std::string &text)
{
  g_autofree gchar *escaped = g_markup_escape_text (text.c_str (), -1);
  return escaped;
}

/* What GoogleTest would have written, reduced to the one failed case. */
void
write_crash_report (const std::string &path, const SelectedTest &test, const std::string &how, double seconds)
{
  const std::string suite = xml_escape (test.suite);
  const std::string name = xml_escape (test.name);
  const std::string message = xml_escape ("the test process ended without a report: " + how);
  g_autofree gchar *time = g_strdup_printf ("%.3f", seconds);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<testsuites tests=\"1\" failures=\"1\" disabled=\"0\" errors=\"0\" time=\""
                    + std::string (time) + "\" name=\"AllTests\">\n  <testsuite name=\"" + suite
                    + "\" tests=\"1\" failures=\"1\" disabled=\"0\" skipped=\"0\" errors=\"0\" time=\"" + time
                    + "\">\n    <testcase name=\"" + name + "\" status=\"run\" result=\"completed\" time=\"" + time
                    + "\" classname=\"" + suite + "\">\n      <failure message=\"" + message + "\" type=\"\">"
                    + message + "</failure>\n    </testcase>\n  </testsuite>\n</testsuites>\n";
  g_autoptr (GError) error = NULL;
  if (!g_file_set_contents (path.c_str (), xml.c_str (), -1, &error))
    fprintf (stderr, "cannot write %s: %s\n", path.c_str (), error->message);
}

/* The child for one test: GoogleTest initialised with the caller's
 * arguments plus a filter naming just this test and, when reports are
 * wanted, this child's own report file (later flags override earlier ones). */
[[noreturn]] void
run_child (int argc, char **argv, const SelectedTest &test, const std::string &output, int done_fd)
{
  /* The parent has done the sharding already. */
  g_unsetenv ("GTEST_TOTAL_SHARDS");
  g_unsetenv ("GTEST_SHARD_INDEX");
  g_unsetenv ("GTEST_SHARD_STATUS_FILE");

  std::string filter_arg = "--gtest_filter=" + test.full_name;
  std::string output_arg = "--gtest_output=" + output;
  std::vector<char *> args (argv, argv + argc);
  args.push_back (&filter_arg[0]);
  if (!output.empty ())
    args.push_back (&output_arg[0]);
  int child_argc = static_cast<int> (args.size ());
  args.push_back (NULL);

  ::testing::InitGoogleTest (&child_argc, args.data ());
  test_log::install ();
  int rc = RUN_ALL_TESTS ();
  fflush (stdout);
  fflush (stderr);
  /* Tells the parent the test ran to its end: a test that exits the process
   * half-way with status 0 must not pass. */
  if (write (done_fd, "d", 1) != 1)
    rc = 1;
  exit (rc);
}

bool
wants_help (int argc, char **argv)
{
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (strcmp (a, "-h") == 0 || strcmp (a, "-?") == 0 || strcmp (a, "/?") == 0 || strcmp (a, "--help") == 0
        || strcmp (a, "--gtest_help") == 0 || strcmp (a, "-gtest_help") == 0)
      return true;
  }
  return false;
}

}  // namespace

int
main (int argc, char **argv)
{
  const std::string binary = binary_name (argv[0]);
  Listing listing;
  if (!wants_help (argc, argv) && g_strcmp0 (g_getenv ("TEST_NO_FORK"), "1") != 0) {
    if (!list_tests (argc, argv, &listing))
      return 1;
  } else {
    listing.direct = true;
  }

  if (listing.direct) {
    ::testing::InitGoogleTest (&argc, argv);
    test_log::install ();
    return RUN_ALL_TESTS ();
  }

  const std::vector<SelectedTest> &tests = listing.tests;
  printf ("[==========] %s: running %zu tests, each in a process of its own.\n", binary.c_str (), tests.size ());
  gint64 all_start = g_get_monotonic_time ();
  std::vector<std::string> failures;

  for (size_t i = 0; i < tests.size (); i++) {
    const SelectedTest &test = tests[i];
    const std::string output = child_output (listing.output, binary, i);
    const bool xml = output.compare (0, 4, "xml:") == 0;
    const std::string report = xml ? output.substr (4) : std::string ();
    if (xml)
      g_unlink (report.c_str ());

    fflush (stdout);
    fflush (stderr);
    int done[2];
    if (pipe2 (done, O_CLOEXEC) != 0) {
      perror ("pipe2");
      return 1;
    }
    gint64 start = g_get_monotonic_time ();
    pid_t pid = fork ();
    if (pid == 0) {
      close (done[0]);
      run_child (argc, argv, test, output, done[1]);
    }
    close (done[1]);
    fcntl (done[0], F_SETFL, O_NONBLOCK);

    std::string how;
    bool ok = false;
    if (pid < 0) {
      how = std::string ("fork failed: ") + g_strerror (errno);
    } else {
      int status = 0;
      pid_t waited;
      do
        waited = waitpid (pid, &status, 0);
      while (waited < 0 && errno == EINTR);
      if (waited < 0) {
        how = std::string ("waitpid failed: ") + g_strerror (errno);
      } else {
        how = describe_status (status);
        ok = WIFEXITED (status) && WEXITSTATUS (status) == 0;
        char mark = 0;
        if (ok && read (done[0], &mark, 1) != 1) {
          ok = false;
          how = "exited before the test finished";
        }
      }
    }
    close (done[0]);
    double seconds = static_cast<double> (g_get_monotonic_time () - start) / G_USEC_PER_SEC;

    printf ("[ %s ] %s (%s, %.0f ms)\n", ok ? "OK" : "FAILED", test.full_name.c_str (), how.c_str (),
            seconds * 1000);
    if (!ok) {
      failures.push_back (test.full_name + " (" + how + ")");
      if (xml && !g_file_test (report.c_str (), G_FILE_TEST_EXISTS))
        write_crash_report (report, test, how, seconds);
    }
  }

  double all_ms = static_cast<double> (g_get_monotonic_time () - all_start) / 1000;
  printf ("[==========] %zu tests ran (%.0f ms total).\n", tests.size (), all_ms);
  printf ("[  PASSED  ] %zu tests.\n", tests.size () - failures.size ());
  if (!failures.empty ()) {
    printf ("[  FAILED  ] %zu tests, listed below:\n", failures.size ());
    for (const std::string &f : failures)
      printf ("[  FAILED  ] %s\n", f.c_str ());
  }
  if (listing.n_disabled > 0)
    printf ("  YOU HAVE %d DISABLED TEST%s\n", listing.n_disabled, listing.n_disabled == 1 ? "" : "S");
  fflush (stdout);
  return failures.empty () ? 0 : 1;
}
