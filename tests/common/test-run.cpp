/* The checks every GoogleTest program runs its tests with.
 *
 * meson runs each case as a test of its own: one process per case, its
 * --gtest_filter naming just that case (tests/meson.build), so what one
 * scenario leaves in the process (the plug-in's bus connection and cached
 * flag, handlers on host objects, the loaded module) never reaches the next.
 * Around that:
 *  - a filter that selects no test fails, so that a case renamed or gone is
 *    not passed as an empty run;
 *  - a test that ends the process half-way with exit status 0 fails: the
 *    check runs at exit and knows whether RUN_ALL_TESTS came back;
 *  - a run whose cases were all skipped exits 77, which meson counts as
 *    skipped. */

#include "test-run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

/* The test-running process: exit handlers also run in the child of a death
 * test, which is not checked. */
pid_t running_pid = 0;
bool tests_returned = false;

void
check_tests_returned ()
{
  if (tests_returned || getpid () != running_pid)
    return;
  fputs ("the process exited before its test finished\n", stderr);
  fflush (stderr);
  _exit (1);
}

}  // namespace

namespace test_run {

int
run_all_tests ()
{
  const bool listing = GTEST_FLAG_GET (list_tests);
  const bool death_test_child = !GTEST_FLAG_GET (internal_run_death_test).empty ();
  if (!listing && !death_test_child) {
    running_pid = getpid ();
    atexit (check_tests_returned);
  }

  int status = RUN_ALL_TESTS ();
  tests_returned = true;
  if (listing || death_test_child)
    return status;

  const ::testing::UnitTest *unit = ::testing::UnitTest::GetInstance ();
  if (unit->test_to_run_count () == 0) {
    fprintf (stderr, "no test matches --gtest_filter=%s\n", GTEST_FLAG_GET (filter).c_str ());
    return 1;
  }
  if (status == 0 && unit->skipped_test_count () == unit->test_to_run_count ())
    return 77;
  return status;
}

}  // namespace test_run
