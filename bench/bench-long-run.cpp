/* A long run through the host: the built module loaded as the host loads it
 * (dlopen, dlsym of the entry point) into a host of two channels, then
 * property changes of the benchmark's cases in turn, on both channels:
 *
 *   bench-long-run MODULE [CHANGES [WARM-UP]]    (default 100000 and 10000)
 *
 * The host's resident memory (VmRSS) is read after the warm-up and again
 * after the run; one JSON object on stdout gives both. Run with the tracer
 * preloaded and RYN_TRACE_QUEUE_STATS=1, the trace then ends with the
 * tracer's queue figures (bench/report.py reads them). */

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench-fixture.h"

namespace {

constexpr guint kChannels = 2;

int
usage ()
{
  fprintf (stderr, "usage: bench-long-run MODULE [CHANGES [WARM-UP]]\n");
  return 2;
}

/* VmRSS of this process in bytes, 0 when it cannot be read. */
guint64
resident_bytes ()
{
  g_autofree gchar *status = nullptr;
  if (!g_file_get_contents ("/proc/self/status", &status, nullptr, nullptr))
    return 0;
  const char *line = strstr (status, "\nVmRSS:");
  if (line == nullptr)
    return 0;
  return g_ascii_strtoull (line + strlen ("\nVmRSS:"), nullptr, 10) * 1024;
}

}  // namespace

int
main (int argc, char **argv)
{
  guint64 changes = 100000;
  guint64 warm_up = 10000;
  if (argc < 2 || argc > 4)
    return usage ();
  if (argc > 2 && !g_ascii_string_to_unsigned (argv[2], 10, 1, G_MAXUINT32, &changes, nullptr))
    return usage ();
  if (argc > 3 && !g_ascii_string_to_unsigned (argv[3], 10, 0, G_MAXUINT32, &warm_up, nullptr))
    return usage ();

  bench::process_setup (bench::LogMode::Default);
  const bench::EntryPoint entry = bench::load_entry_point ("bench-long-run", argv[1]);
  if (entry == nullptr)
    return 1;

  std::vector<std::unique_ptr<bench::ValuePair>> values;
  for (std::size_t k = 0; k < bench::kNotifyCaseCount; k++)
    values.push_back (std::make_unique<bench::ValuePair> (bench::kNotifyCases[k]));
  g_autoptr (HostVideoConf) conf = bench::wired_conf_new (entry, kChannels);
  GObject *channels[kChannels];
  for (guint n = 0; n < kChannels; n++)
    channels[n] = G_OBJECT (host_video_conf_get_channel (conf, n));

  /* Change i sets case i mod cases on channel (i / cases) mod channels, to
   * value a or b in turn, so that every set changes the value. */
  const std::size_t n_cases = values.size ();
  std::size_t i = 0;
  auto run = [&] (guint64 count) {
    for (guint64 k = 0; k < count; k++, i++)
      values[i % n_cases]->set (channels[(i / n_cases) % kChannels], i / (n_cases * kChannels));
  };

  run (warm_up);
  const guint64 before = resident_bytes ();
  run (changes);
  const guint64 after = resident_bytes ();
  if (before == 0 || after == 0) {
    fprintf (stderr, "bench-long-run: cannot read VmRSS from /proc/self/status\n");
    return 1;
  }
  printf ("{\"changes\": %" G_GUINT64_FORMAT ", \"warm_up\": %" G_GUINT64_FORMAT
          ", \"rss_before\": %" G_GUINT64_FORMAT ", \"rss_after\": %" G_GUINT64_FORMAT
          ", \"growth\": %" G_GINT64_FORMAT "}\n",
          changes, warm_up, before, after, static_cast<gint64> (after) - static_cast<gint64> (before));
  return 0;
}
