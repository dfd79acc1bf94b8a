/* main() for unit test binaries: GoogleTest in this one process, with the
 * log capture installed and, under TEST_RESULTS_DIR, an XML report
 * $TEST_RESULTS_DIR/<binary>.xml. */

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "test-log.h"

int
main (int argc, char **argv)
{
  /* The report file is fixed when GoogleTest initialises, so the flag is set
   * before; a --gtest_output on the command line still wins. */
  g_autofree gchar *binary = g_path_get_basename (argv[0]);
  const char *results_dir = g_getenv ("TEST_RESULTS_DIR");
  if (results_dir != NULL && *results_dir != '\0' && GTEST_FLAG_GET (output).empty ()) {
    g_mkdir_with_parents (results_dir, 0755);
    GTEST_FLAG_SET (output, std::string ("xml:") + results_dir + "/" + binary + ".xml");
  }

  ::testing::InitGoogleTest (&argc, argv);
  test_log::install ();
  return RUN_ALL_TESTS ();
}
