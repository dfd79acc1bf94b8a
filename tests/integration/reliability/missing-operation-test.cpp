/* A device library that has the version nodes the module needs but lacks
 * one of its operations. This process is linked against such a libryn.so.1
 * (the stand-in built without ryn_map_set_double), so it is the one the
 * loader binds the module to. Loading the module must fail at once with the
 * loader's "undefined symbol" error, whatever binding the host asks for:
 * otherwise the host would be aborted at the first call of the missing
 * operation, possibly long after start-up. */

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "host.h"
#include "ryn-control.h"
#include "test-env.h"
#include "test-log.h"

namespace {

constexpr char kMissing[] = "undefined symbol: ryn_map_set_double";

class MissingOperation : public LogCaptureTest {
 protected:
  void SetUp () override
  {
    LogCaptureTest::SetUp ();
    /* Also keeps the library in this process's link map: --as-needed drops
     * a library nothing refers to. */
    ryn_control_reset ();
    ASSERT_EQ (dlsym (RTLD_DEFAULT, "ryn_map_set_double"), nullptr)
        << "this process was given the whole library, not the one that lacks an operation";
    ASSERT_NE (dlsym (RTLD_DEFAULT, "ryn_map_set_uint32"), nullptr);
  }
};

/* The host's own loader (immediate binding): it reports the loader's error. */
TEST_F (MissingOperation, HostLoaderReportsTheUndefinedSymbol)
{
  const std::string path = test_env::module_path ();
  g_autoptr (HostVideoConf) conf = host_video_conf_new (1);
  g_autoptr (GError) error = nullptr;
  gboolean result = FALSE;

  EXPECT_FALSE (host_load_plugin (path.c_str (), conf, &result, &error));
  ASSERT_NE (error, nullptr);
  const std::string message = error->message;
  EXPECT_EQ (message.rfind ("cannot load plug-in " + path + ": ", 0), 0u) << message;
  EXPECT_NE (message.find (kMissing), std::string::npos) << message;
}

/* A host that asks for lazy binding, as dlopen's callers often do: the
 * module binds its imports at load even so, and the load fails. */
TEST_F (MissingOperation, LazyBindingHostGetsTheErrorAtLoad)
{
  const std::string path = test_env::module_path ();
  dlerror ();
  void *module = dlopen (path.c_str (), RTLD_LAZY | RTLD_LOCAL);
  const char *reason = dlerror ();
  if (module != nullptr) {
    /* Loaded: nothing of it may run, the first double property would abort us. */
    dlclose (module);
    FAIL () << "the module loaded lazily against a library that lacks ryn_map_set_double";
  }
  ASSERT_NE (reason, nullptr);
  EXPECT_NE (std::string (reason).find (kMissing), std::string::npos) << reason;
}

}  // namespace
