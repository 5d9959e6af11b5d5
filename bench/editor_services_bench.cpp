// The editor's per-frame services: the scan stream's poll of a 4320-step three-echo frame (with
// and without a new frame; without one it must allocate nothing), and a signal's emit to 0, 1
// and 10 subscribers (no allocation without subscribers, one snapshot with them).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "allocation_counter.h"
#include "services/scan_stream.h"
#include "services/signal.h"

namespace {

// Builds the frame both poll benchmarks publish: every step holds the same echo record, so 4320
// steps carry 12960 echo distances, and the single distance equals the first echo's 2500.
kv::devices::ScanFrame three_echo_frame() {
  constexpr std::size_t kSteps = 4320;
  kv::devices::ScanFrame frame;
  frame.result.distances.assign(kSteps, 2500);
  frame.result.intensities.assign(kSteps, 900);
  kv::devices::EchoRecord echo;
  echo.distance = {2500, 2600, 2700};
  echo.intensity = {900, 800, 700};
  echo.count = 3;
  frame.result.echoes.assign(kSteps, echo);
  return frame;
}

// Expects a count read after setup and right before the loop. kAvgIterations divides the
// difference by the iterations run, so 50 allocations over 1000 iterations show as 0.05, and a
// one-off allocation appears as a small fraction instead of zero.
void report_allocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocs_per_iter"] =
      benchmark::Counter(static_cast<double>(kv::bench::allocation_count() - before),
                         benchmark::Counter::kAvgIterations);
}

void BM_ScanStreamPollNoNewFrame(benchmark::State& state) {
  kv::simulation::ScanHub hub;
  hub.publish(three_echo_frame());
  const kv::simulation::SnapshotHandle handle(&hub);
  kv::editor::ScanStreamImpl stream(handle);
  // Takes up the published frame before counting starts, so the polls in the loop find nothing
  // new.
  stream.poll();
  const auto before = kv::bench::allocation_count();
  for (auto _ : state) {
    stream.poll();
    benchmark::DoNotOptimize(stream.current());
  }
  report_allocations(state, before);
}
BENCHMARK(BM_ScanStreamPollNoNewFrame);

void BM_ScanStreamPollNewFrame(benchmark::State& state) {
  kv::simulation::ScanHub hub;
  const auto frame = three_echo_frame();
  const kv::simulation::SnapshotHandle handle(&hub);
  kv::editor::ScanStreamImpl stream(handle);
  for (auto _ : state) {
    // Publishing must repeat in each iteration to give the poll a new frame, but its cost is kept
    // out of the time.
    state.PauseTiming();
    hub.publish(frame);
    state.ResumeTiming();
    stream.poll();
    benchmark::DoNotOptimize(stream.current());
  }
}
BENCHMARK(BM_ScanStreamPollNewFrame);

void BM_SignalEmit(benchmark::State& state) {
  kv::editor::Signal<std::uint64_t> signal;
  std::uint64_t sum = 0;
  // Declared after signal and sum, so the connections are destroyed before either of them.
  std::vector<kv::editor::Connection> connections;
  for (int i = 0; i < state.range(0); ++i) {
    connections.push_back(signal.connect([&sum](std::uint64_t v) { sum += v; }));
  }
  const auto before = kv::bench::allocation_count();
  std::uint64_t version = 0;
  for (auto _ : state) {
    // With 10 subscribers the first emit adds 10 to sum and the second 20.
    signal.emit(++version);
    benchmark::DoNotOptimize(sum);
  }
  report_allocations(state, before);
}
BENCHMARK(BM_SignalEmit)->Arg(0)->Arg(1)->Arg(10);

}  // namespace

BENCHMARK_MAIN();
