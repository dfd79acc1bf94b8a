/* Lifetime and load: eight channels wired through the loaded module take
 * 1,000,000 property changes spread over every row of the property table and
 * every channel, while the feature-flag service flips the flag a hundred
 * times. After every change the library holds exactly what the wired state
 * holds (eight channels, no map, no mode, no system object), and the heap
 * does not grow. Then the host destroys its channel objects and everything
 * goes with them.
 *
 * The number of changes is RELIABILITY_LOAD_CHANGES (default 1,000,000;
 * about 4 s natively, 40 s under the emulator). The binary has one
 * test and its own main, which installs a log writer that only counts: the
 * capture of the other tests keeps every line, which a million changes would
 * turn into heap growth of the test's own. */

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ffs-client.h"
#include "host.h"
#include "reliability-support.h"
#include "test-log.h"
#include "ryn-control.h"
#include "test-bus.h"
#include "test-env.h"
#include "test-run.h"

namespace {

using namespace reliability;

constexpr guint kChannels = 8;
constexpr guint kFlips = 100;
constexpr gint64 kDefaultChanges = 1000000;
/* The heap budget, in bytes in use (mallinfo2's uordblks, all arenas).
 *
 * kHeapSlack bounds the growth summed over the stretches of property
 * changes between two flips, where only the host, the plug-in and the
 * library work: allocator bookkeeping at the two moments of each measure.
 * A leak of a single byte per change would be 1 MB over the default run, far above it. Measured: no growth (the sum
 * comes out a few KiB below zero).
 *
 * The whole run, flips included, may in addition grow by kFlipAllowance per
 * flip: each flip is a few round trips on the bus, and GLib's bus machinery
 * on the test's side grows its own bookkeeping by a few hundred bytes per
 * round trip over the first thousand or so, with or without the plug-in
 * loaded (measured: about 45 KiB over 100 flips either way). A leak of a
 * reply or a message per flip is left to the valgrind and sanitizer runs. */
constexpr size_t kHeapSlack = 64 * 1024;
constexpr size_t kFlipAllowance = 1024;

constexpr char kFlag[] = "pass_signed_video_default";
constexpr char kReceivedPrefix[] = "plugin-ryn: Received notification for '";
constexpr char kHeldBack[] = "plugin-ryn: Feature flag is 'FALSE', do not pass 'signed-video-enabled to RYN\n";

/* ---- a log writer that only counts ---- */

std::atomic<guint64> received_lines{0};
std::atomic<guint64> held_back_lines{0};
std::atomic<guint64> problem_lines{0};
std::mutex problems_lock;
std::vector<std::string> first_problems; /* the first few warnings and criticals, for the report */

GLogWriterOutput
counting_writer (GLogLevelFlags level, const GLogField *fields, gsize n_fields, gpointer) noexcept
{
  const char *message = "";
  for (gsize i = 0; i < n_fields; i++)
    if (strcmp (fields[i].key, "MESSAGE") == 0 && fields[i].length < 0)
      message = static_cast<const char *> (fields[i].value);

  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
    problem_lines++;
    std::lock_guard<std::mutex> guard (problems_lock);
    if (first_problems.size () < 10)
      first_problems.push_back (message);
  } else if (level & G_LOG_LEVEL_DEBUG) {
    if (strncmp (message, kReceivedPrefix, sizeof kReceivedPrefix - 1) == 0)
      received_lines++;
    else if (strcmp (message, kHeldBack) == 0)
      held_back_lines++;
  }
  return G_LOG_WRITER_HANDLED;
}

/* Whether mallinfo2 describes the heap the program uses: a tool that
 * replaces malloc (valgrind) leaves it all zeros. */
bool
heap_statistics_available ()
{
  struct mallinfo2 info = mallinfo2 ();
  return info.arena != 0 || info.uordblks != 0;
}

/* Under a tool that replaces malloc the run is shortened: the tool checks
 * the heap itself, at a far higher cost per change. */
constexpr gint64 kChangesUnderATool = 20000;

gint64
changes_to_make ()
{
  gint64 n = heap_statistics_available () ? kDefaultChanges : kChangesUnderATool;
  const char *text = g_getenv ("RELIABILITY_LOAD_CHANGES");
  if (text != nullptr && !g_ascii_string_to_signed (text, 10, kFlips, G_MAXINT32, &n, nullptr))
    ADD_FAILURE () << "RELIABILITY_LOAD_CHANGES=" << text << " is not a number from " << kFlips;
  return n;
}

size_t
heap_in_use ()
{
  struct mallinfo2 info = mallinfo2 ();
  return info.uordblks;
}

/* ---- valid values for every row ---- */

/* Texts of the string properties that the plug-in takes without a word:
 * the word lists, layouts, and free texts. */
struct ValidTexts {
  const char *property;
  std::vector<const char *> texts;
};

const ValidTexts kValidTexts[] = {
  {"frame-skip-mode", {"drop", "empty"}},
  {"h264-profile", {"baseline", "main", "high"}},
  {"overlays", {"", "clock:top-left"}},
  {"palette", {"iron", "rainbow"}},
  {"rc-mode", {"abr", "mbr", "cbr", "vbr"}},
  {"rc-priority", {"quality", "framerate", "fullframerate"}},
  {"video-source-string", {"0", "0,1:2,3"}},
  {"quenza-profile", {"classic", "storage"}},
  {"quenza-chroma-qp-mode", {"off", "on"}},
  {"quenza-fps-mode", {"fixed", "dynamic"}},
  {"quenza-gop-mode", {"fixed", "dynamic"}},
  {"quenza-strength", {"off", "10", "20", "30", "40", "50"}},
};

struct ValueUnset {
  void operator() (GValue *value) const
  {
    g_value_unset (value);
    g_free (value);
  }
};
using ValuePtr = std::unique_ptr<GValue, ValueUnset>;

ValuePtr
new_value (GType type)
{
  ValuePtr value (g_new0 (GValue, 1));
  g_value_init (value.get (), type);
  return value;
}

/* The values one row takes in turn, made once before the run. */
struct RowValues {
  std::string name;
  std::vector<ValuePtr> values;
};

std::vector<ValuePtr>
values_for (GParamSpec *pspec)
{
  std::vector<ValuePtr> values;
  const GType type = G_PARAM_SPEC_VALUE_TYPE (pspec);
  const char *name = g_param_spec_get_name (pspec);
  if (type == G_TYPE_BOOLEAN) {
    for (gboolean b : {gboolean (FALSE), gboolean (TRUE)}) {
      values.push_back (new_value (type));
      g_value_set_boolean (values.back ().get (), b);
    }
  } else if (type == G_TYPE_INT) {
    for (gint i : {0, 31, -1, G_MAXINT32}) {
      values.push_back (new_value (type));
      g_value_set_int (values.back ().get (), i);
    }
  } else if (type == G_TYPE_UINT) {
    for (guint u : {0u, 30u, 4000000000u}) {
      values.push_back (new_value (type));
      g_value_set_uint (values.back ().get (), u);
    }
  } else if (type == G_TYPE_DOUBLE) {
    for (gdouble d : {25.0, 59.94}) {
      values.push_back (new_value (type));
      g_value_set_double (values.back ().get (), d);
    }
  } else if (type == G_TYPE_ARRAY) {
    for (const auto &pair : {std::make_pair (1920u, 1080u), std::make_pair (640u, 480u)}) {
      GArray *array = g_array_new (FALSE, FALSE, sizeof (guint));
      g_array_append_val (array, pair.first);
      g_array_append_val (array, pair.second);
      values.push_back (new_value (type));
      g_value_take_boxed (values.back ().get (), array);
    }
  } else if (type == G_TYPE_STRING) {
    for (const ValidTexts &valid : kValidTexts)
      if (g_strcmp0 (valid.property, name) == 0)
        for (const char *text : valid.texts) {
          values.push_back (new_value (type));
          g_value_set_string (values.back ().get (), text);
        }
  }
  if (values.empty ())
    ADD_FAILURE () << "no valid values known for " << name << " (" << g_type_name (type) << ")";
  return values;
}

class LoadTest : public ::testing::Test {
 protected:
  void TearDown () override
  {
    if (conf_) {
      conf_.reset ();
      EXPECT_EQ (host_channel_live_count (), 0u);
    }
    std::lock_guard<std::mutex> guard (problems_lock);
    for (const std::string &line : first_problems)
      ADD_FAILURE () << "unexpected warning or critical: " << printable (line);
  }

  void FlipFlag (bool value)
  {
    g_autoptr (GError) error = nullptr;
    ASSERT_TRUE (ffs_set_flags (bus_.connection (), {{kFlag, value}}, &error)) << error->message;
    /* A round trip: the plug-in has handled the signal and made its "Get". */
    ASSERT_TRUE (bus_.sync ());
  }

  TestBus bus_;
  HostConfPtr conf_;
};

TEST_F (LoadTest, MillionChangesKeepTheWiredStateAndTheHeap)
{
  const gint64 n_changes = changes_to_make ();
  ASSERT_TRUE (bus_.start ());
  ASSERT_TRUE (bus_.start_service ({"--flag", std::string (kFlag) + "=false"}));

  /* Every support test passes: all 30 rows reach channel_property_notify. */
  ryn_control_reset ();
  ryn_control_set_quiet (TRUE);
  conf_.reset (host_video_conf_new (kChannels));
  set_property (conf_.get (), "bw-encoding", "true");
  set_property (conf_.get (), "signed-video-supported", "true");
  for (guint n = 1; n <= kChannels; n++)
    for (const char *support : {"groupview-supported", "palette-supported", "mirror-supported"})
      set_property (channel (conf_.get (), n), support, "true");

  ASSERT_TRUE (load_plugin (conf_.get ()));
  const std::string wired = live_objects (0, 0, kChannels, 0);
  ASSERT_EQ (live_objects (), wired);
  for (guint n = 1; n <= kChannels; n++)
    ASSERT_EQ (notify_handlers (channel (conf_.get (), n)), 30u);

  /* The rows: the properties the module connected a handler to. */
  GObjectClass *channel_class = G_OBJECT_GET_CLASS (channel (conf_.get (), 1));
  std::vector<RowValues> rows;
  for (const std::string &name : wired_properties (channel (conf_.get (), 1))) {
    GParamSpec *pspec = g_object_class_find_property (channel_class, name.c_str ());
    ASSERT_NE (pspec, nullptr) << name;
    rows.push_back (RowValues{name, values_for (pspec)});
    ASSERT_FALSE (rows.back ().values.empty ());
  }
  std::vector<GObject *> channels;
  for (guint n = 1; n <= kChannels; n++)
    channels.push_back (channel (conf_.get (), n));

  /* Change i goes to channel i mod 8, and walks the rows; each row takes
   * its values in turn. The flag flips after every n/100 changes. The
   * warm-up is the first n/100 changes and the first flip. */
  const gint64 flip_every = n_changes / kFlips;
  bool flag = false;
  guint flips = 0;
  guint64 sign_changes_held_back = 0;
  size_t heap_after_warm_up = 0;
  size_t segment_start = 0;
  gint64 change_growth = 0; /* over the stretches of changes between flips */
  const size_t n_rows = rows.size ();
  const gint64 start = g_get_monotonic_time ();

  for (gint64 i = 0; i < n_changes; i++) {
    const size_t row = static_cast<size_t> (i / kChannels) % n_rows;
    const RowValues &r = rows[row];
    const GValue *value = r.values[static_cast<size_t> (i / (kChannels * n_rows)) % r.values.size ()].get ();
    g_object_set_property (channels[static_cast<size_t> (i % kChannels)], r.name.c_str (), value);
    if (!flag && r.name == "signed-video-enabled")
      sign_changes_held_back++;

    if (ryn_control_live_count (CONTROL_OBJECT_MAP) != 0 || ryn_control_live_count (CONTROL_OBJECT_MODE) != 0 ||
        ryn_control_live_count (CONTROL_OBJECT_CHANNEL) != kChannels || ryn_control_live_count (CONTROL_OBJECT_SYSTEM) != 0) {
      FAIL () << "after change " << i << " (" << r.name << " of channel " << i % kChannels + 1
              << "): " << live_objects () << ", wired state " << wired;
    }

    if ((i + 1) % flip_every == 0 && flips < kFlips) {
      if (flips > 0)
        change_growth += static_cast<gint64> (heap_in_use ()) - static_cast<gint64> (segment_start);
      flag = !flag;
      ASSERT_NO_FATAL_FAILURE (FlipFlag (flag));
      flips++;
      segment_start = heap_in_use ();
      if (flips == 1)
        heap_after_warm_up = segment_start;
    }
  }
  const size_t heap_at_end = heap_in_use ();
  change_growth += static_cast<gint64> (heap_at_end) - static_cast<gint64> (segment_start);
  const double seconds = static_cast<double> (g_get_monotonic_time () - start) / G_USEC_PER_SEC;
  printf ("%" G_GINT64_FORMAT " changes and %u flips in %.1f s; heap in use: %zu bytes after the warm-up, "
          "%zu at the end; growth over the changes between flips: %" G_GINT64_FORMAT " bytes\n",
          n_changes, flips, seconds, heap_after_warm_up, heap_at_end, change_growth);

  EXPECT_EQ (flips, kFlips);
  EXPECT_EQ (bus_.get_call_count (), 1u + kFlips) << "one Get at start-up and one per flip";
  /* Every change reached the plug-in's handler; those of "signed-video-enabled"
   * while the flag was false were held back, so every flip took effect. */
  EXPECT_EQ (received_lines.load (), static_cast<guint64> (n_changes));
  EXPECT_EQ (held_back_lines.load (), sign_changes_held_back);
  EXPECT_GT (sign_changes_held_back, 0u);
  if (!heap_statistics_available ())
    printf ("malloc is replaced (valgrind or a sanitizer): the heap comparison is left to the tool\n");
  EXPECT_LE (change_growth, static_cast<gint64> (kHeapSlack))
      << "the heap grew by " << change_growth << " bytes over the changes after the warm-up";
  EXPECT_LE (heap_at_end, heap_after_warm_up + kHeapSlack + kFlips * kFlipAllowance)
      << "the heap grew by " << heap_at_end - heap_after_warm_up << " bytes over the whole run";
  EXPECT_EQ (problem_lines.load (), 0u);

  /* The host destroys its channel objects: every channel record goes, and
   * with it the channel's RynChannel. */
  rows.clear ();
  channels.clear ();
  host_video_conf_destroy_all_channels (conf_.get ());
  EXPECT_EQ (host_channel_live_count (), 0u) << "the plug-in kept a host channel object alive";
  EXPECT_EQ (live_objects (), live_objects (0, 0, 0, 0)) << "after the host destroyed its channel objects";
}

}  // namespace

int
main (int argc, char **argv)
{
  ::testing::InitGoogleTest (&argc, argv);
  g_log_set_writer_func (counting_writer, nullptr, nullptr);
  /* The plug-in formats debug lines only when they are wanted (before GLib
   * 2.72: when G_MESSAGES_DEBUG is "all" at its entry point). */
  if (!test_log::set_debug_enabled (true))
    g_setenv ("G_MESSAGES_DEBUG", "all", TRUE);
  return test_run::run_all_tests ();
}
