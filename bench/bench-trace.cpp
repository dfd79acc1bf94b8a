/* Driver for the tracer's cost in the host's thread, under callgrind with
 * libryn-trace.so preloaded in front of the stand-in library:
 *
 *   LD_PRELOAD=libryn-trace.so RYN_TRACE=/dev/null \
 *     valgrind --tool=callgrind --instr-atstart=no bench-trace K
 *
 * A map of 30 entries (the size of a channel's start-up settings map) is
 * applied K times as channel settings, the instrumentation on only around
 * those calls. bench/report.py takes the inclusive cost of the calls of
 * ryn_channel_set_settings made here (the tracer's definition) minus what
 * the tracer's definition spends in the library's own. */

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>

#include "ryn-control.h"

namespace {

constexpr guint kEntries = 30;
constexpr guint kWarmUp = 64;

}  // namespace

int
main (int argc, char **argv)
{
  guint64 count = 0;
  if (argc != 2 || !g_ascii_string_to_unsigned (argv[1], 10, 1, 10000000, &count, nullptr)) {
    fprintf (stderr, "usage: bench-trace COUNT\n");
    return 2;
  }
  ryn_control_reset ();
  ryn_control_set_quiet (TRUE);
  GError *error = nullptr;
  RynChannel *channel = ryn_channel_get (1, &error);
  if (channel == nullptr)
    return 1;
  RynMap *map = ryn_map_new ();
  for (guint i = 0; i < kEntries; i++) {
    g_autofree gchar *key = g_strdup_printf ("bench.key%u", i);
    if (i % 3 == 2)
      ryn_map_set_string (map, key, "auto");
    else
      ryn_map_set_uint32 (map, key, i);
  }
  for (guint i = 0; i < kWarmUp; i++)
    ryn_channel_set_settings (channel, map, &error);
  CALLGRIND_START_INSTRUMENTATION;
  for (guint64 i = 0; i < count; i++)
    ryn_channel_set_settings (channel, map, &error);
  CALLGRIND_STOP_INSTRUMENTATION;
  g_object_unref (map);
  g_object_unref (channel);
  return error == nullptr ? 0 : 1;
}
