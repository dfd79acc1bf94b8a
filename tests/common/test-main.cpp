/* main() of the GoogleTest programs: the log capture installed, then the
 * tests run with the checks of test-run.h. */

#include <gtest/gtest.h>

#include "test-log.h"
#include "test-run.h"

int
main (int argc, char **argv)
{
  ::testing::InitGoogleTest (&argc, argv);
  test_log::install ();
  return test_run::run_all_tests ();
}
