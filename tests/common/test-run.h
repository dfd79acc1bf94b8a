/* Running the tests of one GoogleTest program under meson: see test-run.cpp. */
#pragma once

namespace test_run {
/* RUN_ALL_TESTS (), after ::testing::InitGoogleTest, with the checks every
 * case run by meson needs; returns main's exit status. */
int run_all_tests ();
}  // namespace test_run
