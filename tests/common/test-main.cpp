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
  g_autofree gchar *binary = g_path_get_basename (argv[0]);
  ::testing::InitGoogleTest (&argc, argv);
  test_log::install ();

  const char *results_dir = g_getenv ("TEST_RESULTS_DIR");
  if (results_dir != NULL && *results_dir != '\0' && GTEST_FLAG_GET (output).empty ()) {
    g_mkdir_with_parents (results_dir, 0755);
    GTEST_FLAG_SET (output, std::string ("xml:") + results_dir + "/" + binary + ".xml");
  }
  return RUN_ALL_TESTS ();
}
