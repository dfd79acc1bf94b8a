/* Driver for instruction counts under callgrind: loads the built module as
 * the host does (dlopen, dlsym of the entry point) and runs one case with the
 * instrumentation on only around the measured calls:
 *
 *   bench-callgrind MODULE LOG-MODE floor:LABEL K     K sets on the floor channel
 *   bench-callgrind MODULE LOG-MODE notify:LABEL K    K sets on a wired channel
 *   bench-callgrind MODULE LOG-MODE startup:N R       R start-ups of N channels
 *
 * LOG-MODE is drop or default (see bench-fixture.h); LABEL one of the cases
 * in bench-fixture.cpp. Run it with
 *   valgrind --tool=callgrind --instr-atstart=no ...
 * The call counts in the output tell K and R back to the reader. */

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>

#include "bench-fixture.h"

namespace {

constexpr std::size_t kWarmUp = 64;

int
usage ()
{
  fprintf (stderr,
           "usage: bench-callgrind MODULE drop|default floor:LABEL|notify:LABEL|startup:N COUNT\n"
           "labels:");
  for (std::size_t k = 0; k < bench::kNotifyCaseCount; k++)
    fprintf (stderr, " %s", bench::kNotifyCases[k].label);
  fprintf (stderr, "\n");
  return 2;
}

bool
parse_count (const char *text, guint64 max, guint64 *out)
{
  return g_ascii_string_to_unsigned (text, 10, 0, max, out, nullptr);
}

void
run_sets (GObject *object, const bench::ValuePair &values, std::size_t count)
{
  for (std::size_t i = 0; i < kWarmUp; i++)
    values.set (object, i);
  CALLGRIND_START_INSTRUMENTATION;
  for (std::size_t i = 0; i < count; i++)
    values.set (object, i);
  CALLGRIND_STOP_INSTRUMENTATION;
}

void
run_startups (bench::EntryPoint entry, guint n, std::size_t repeats)
{
  /* Type classes, signal detail quarks and the first failed bus attempt
   * belong to the first start-up of a process, not to the measured ones. */
  g_object_unref (bench::wired_conf_new (entry, 8));
  for (std::size_t r = 0; r < repeats; r++) {
    g_autoptr (HostVideoConf) conf = bench::host_conf_new (n);
    CALLGRIND_START_INSTRUMENTATION;
    entry (G_OBJECT (conf));
    CALLGRIND_STOP_INSTRUMENTATION;
  }
}

}  // namespace

int
main (int argc, char **argv)
{
  if (argc != 5)
    return usage ();

  bench::LogMode mode;
  if (!bench::log_mode_from_name (argv[2], &mode))
    return usage ();
  guint64 count = 0;
  if (!parse_count (argv[4], G_MAXUINT32, &count) || count == 0)
    return usage ();

  bench::process_setup (mode);

  const bench::EntryPoint entry = bench::load_entry_point ("bench-callgrind", argv[1]);
  if (entry == nullptr)
    return 1;

  const char *what = argv[3];
  if (g_str_has_prefix (what, "floor:") || g_str_has_prefix (what, "notify:")) {
    const char *label = strchr (what, ':') + 1;
    const bench::NotifyCase *c = bench::notify_case_find (label);
    if (c == nullptr)
      return usage ();
    bench::ValuePair values (*c);
    if (what[0] == 'f') {
      g_autoptr (HostChannel) channel = bench::floor_channel_new ();
      run_sets (G_OBJECT (channel), values, count);
    } else {
      g_autoptr (HostVideoConf) conf = bench::wired_conf_new (entry, 1);
      run_sets (G_OBJECT (host_video_conf_get_channel (conf, 0)), values, count);
    }
  } else if (g_str_has_prefix (what, "startup:")) {
    guint64 n = 0;
    if (!parse_count (what + strlen ("startup:"), 1u << 16, &n))
      return usage ();
    run_startups (entry, static_cast<guint> (n), count);
  } else {
    return usage ();
  }
  /* The module stays loaded, as it does in the host. */
  return 0;
}
