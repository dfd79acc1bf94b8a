/* Runs a fuzz target's LLVMFuzzerTestOneInput over files without libFuzzer:
 * the seed corpora as regression tests in the normal test suite, with any
 * compiler and under the emulator.
 *
 *   corpus-driver-TARGET FILE-OR-DIRECTORY...
 *
 * Directories are read one level deep, in name order. A target that finds
 * a fault aborts, which fails the test; the file being run is named first. */

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz-common.h"

namespace {

bool
collect (const char *path, std::vector<std::string> *files)
{
  if (!g_file_test (path, G_FILE_TEST_IS_DIR)) {
    files->push_back (path);
    return true;
  }
  g_autoptr (GError) error = nullptr;
  g_autoptr (GDir) dir = g_dir_open (path, 0, &error);
  if (dir == nullptr) {
    fprintf (stderr, "%s\n", error->message);
    return false;
  }
  std::vector<std::string> found;
  for (const gchar *name = g_dir_read_name (dir); name != nullptr; name = g_dir_read_name (dir)) {
    g_autofree gchar *file = g_build_filename (path, name, nullptr);
    if (g_file_test (file, G_FILE_TEST_IS_REGULAR))
      found.push_back (file);
  }
  std::sort (found.begin (), found.end ());
  files->insert (files->end (), found.begin (), found.end ());
  return true;
}

}  // namespace

int
main (int argc, char **argv)
{
  if (argc < 2) {
    fprintf (stderr, "usage: %s FILE-OR-DIRECTORY...\n", argv[0]);
    return 2;
  }
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++)
    if (!collect (argv[i], &files))
      return 1;
  if (files.empty ()) {
    fprintf (stderr, "no input files\n");
    return 1;
  }

  LLVMFuzzerInitialize (&argc, &argv);
  for (const std::string &file : files) {
    g_autoptr (GError) error = nullptr;
    g_autofree gchar *contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents (file.c_str (), &contents, &length, &error)) {
      fprintf (stderr, "%s\n", error->message);
      return 1;
    }
    fprintf (stderr, "running %s (%zu bytes)\n", file.c_str (), (size_t) length);
    LLVMFuzzerTestOneInput (reinterpret_cast<const uint8_t *> (contents), length);
  }
  printf ("%zu inputs ran\n", files.size ());
  return 0;
}
