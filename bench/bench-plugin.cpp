/* Timings of the plug-in against the host's own floor, in one run:
 *   Floor/CASE       g_object_set on a channel with 30 no-op notify handlers
 *   Notify/CASE      the same set on a channel wired by the plug-in
 *   Startup/N        the entry point over N channels (manual time: the entry
 *                    point's call alone; report per channel = time / N)
 *   HeapPerChannel   heap bytes a wired channel keeps (mallinfo2 deltas)
 *   HeapNotify1M     heap before and after 1,000,000 notifications
 *
 * The plug-in's static library is linked in and its entry point called
 * directly; the stand-in video library runs quiet. Extra option, before the
 * benchmark library's own: --log=drop (default) or --log=default. */

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench-fixture.h"
#include "plugin.h"

namespace {

using bench::NotifyCase;
using bench::ValuePair;

constexpr std::size_t kHeapNotifications = 1000000;

void
BM_Floor (benchmark::State &state, const NotifyCase *c)
{
  ValuePair values (*c);
  g_autoptr (HostChannel) channel = bench::floor_channel_new ();
  std::size_t i = 0;
  for (auto _ : state)
    values.set (G_OBJECT (channel), i++);
}

void
BM_Notify (benchmark::State &state, const NotifyCase *c)
{
  ValuePair values (*c);
  g_autoptr (HostVideoConf) conf = bench::wired_conf_new (video_service_plugin_init, 1);
  GObject *channel = G_OBJECT (host_video_conf_get_channel (conf, 0));
  std::size_t i = 0;
  for (auto _ : state)
    values.set (channel, i++);
}

void
BM_Startup (benchmark::State &state)
{
  const auto n = static_cast<guint> (state.range (0));
  for (auto _ : state) {
    g_autoptr (HostVideoConf) conf = bench::host_conf_new (n);
    auto start = std::chrono::steady_clock::now ();
    video_service_plugin_init (G_OBJECT (conf));
    auto end = std::chrono::steady_clock::now ();
    state.SetIterationTime (std::chrono::duration<double> (end - start).count ());
  }
  state.counters["channels"] = n;
}

/* Heap a wired conf of n channels adds over its unwired host objects. */
std::size_t
heap_of_wiring (guint n)
{
  g_autoptr (HostVideoConf) conf = bench::host_conf_new (n);
  std::size_t before = bench::heap_in_use ();
  video_service_plugin_init (G_OBJECT (conf));
  std::size_t after = bench::heap_in_use ();
  return after - before;
}

void
BM_HeapPerChannel (benchmark::State &state)
{
  constexpr guint kSmall = 64;
  constexpr guint kLarge = 512;
  /* One-time costs (type classes, signal detail quarks) go first. */
  heap_of_wiring (8);
  std::size_t small = 0;
  std::size_t large = 0;
  for (auto _ : state) {
    small = heap_of_wiring (kSmall);
    large = heap_of_wiring (kLarge);
  }
  /* The slope between the two sizes leaves out what a start-up keeps once. */
  state.counters["bytes_per_channel"] =
      (static_cast<double> (large) - static_cast<double> (small)) / (kLarge - kSmall);
  state.counters["bytes_512_whole"] = static_cast<double> (large) / kLarge;
}

void
BM_HeapNotify1M (benchmark::State &state)
{
  std::vector<std::unique_ptr<ValuePair>> values;
  for (std::size_t k = 0; k < bench::kNotifyCaseCount; k++)
    values.push_back (std::make_unique<ValuePair> (bench::kNotifyCases[k]));
  g_autoptr (HostVideoConf) conf = bench::wired_conf_new (video_service_plugin_init, 1);
  GObject *channel = G_OBJECT (host_video_conf_get_channel (conf, 0));

  auto run = [&] (std::size_t count) {
    for (std::size_t i = 0; i < count; i++)
      values[i % values.size ()]->set (channel, i / values.size ());
  };
  run (1000);

  std::size_t before = 0;
  std::size_t after = 0;
  for (auto _ : state) {
    before = bench::heap_in_use ();
    run (kHeapNotifications);
    after = bench::heap_in_use ();
  }
  state.counters["heap_before"] = static_cast<double> (before);
  state.counters["heap_after"] = static_cast<double> (after);
  state.counters["growth"] = static_cast<double> (after) - static_cast<double> (before);
  state.counters["notifications"] = static_cast<double> (kHeapNotifications);
}

}  // namespace

int
main (int argc, char **argv)
{
  bench::LogMode mode = bench::LogMode::Drop;
  std::vector<char *> args;
  for (int i = 0; i < argc; i++) {
    if (i > 0 && strncmp (argv[i], "--log=", 6) == 0) {
      if (!bench::log_mode_from_name (argv[i] + 6, &mode)) {
        fprintf (stderr, "bench-plugin: unknown log mode '%s' (drop or default)\n", argv[i] + 6);
        return 2;
      }
      continue;
    }
    args.push_back (argv[i]);
  }
  int n_args = static_cast<int> (args.size ());
  args.push_back (nullptr);

  bench::process_setup (mode);
  benchmark::AddCustomContext ("log_mode", bench::log_mode_name (mode));

  for (std::size_t k = 0; k < bench::kNotifyCaseCount; k++) {
    const NotifyCase *c = &bench::kNotifyCases[k];
    benchmark::RegisterBenchmark ((std::string ("Floor/") + c->label).c_str (), BM_Floor, c);
    benchmark::RegisterBenchmark ((std::string ("Notify/") + c->label).c_str (), BM_Notify, c);
  }
  benchmark::RegisterBenchmark ("Startup", BM_Startup)
      ->Arg (0)
      ->Arg (1)
      ->Arg (8)
      ->Arg (64)
      ->Arg (512)
      ->UseManualTime ()
      ->Unit (benchmark::kMicrosecond);
  benchmark::RegisterBenchmark ("HeapPerChannel", BM_HeapPerChannel)->Iterations (1);
  benchmark::RegisterBenchmark ("HeapNotify1M", BM_HeapNotify1M)->Iterations (1)->Unit (benchmark::kMillisecond);

  benchmark::Initialize (&n_args, args.data ());
  if (benchmark::ReportUnrecognizedArguments (n_args, args.data ()))
    return 2;
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
