// The editor's signal emission: without subscribers it must not allocate; with subscribers it
// makes one snapshot of the slot list per emission, whatever their number.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "allocation_counter.h"
#include "services/signal.h"

namespace {

void BM_SignalEmit(benchmark::State& state) {
  kv::editor::Signal<std::uint64_t> signal;
  std::uint64_t sum = 0;
  std::vector<kv::editor::Connection> connections;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    connections.push_back(signal.connect([&sum](std::uint64_t v) { sum += v; }));
  }
  std::uint64_t version = 0;
  const std::uint64_t before = kv::bench::allocation_count();
  for (auto _ : state) {
    signal.emit(++version);
    benchmark::DoNotOptimize(sum);
  }
  const std::uint64_t allocations = kv::bench::allocation_count() - before;
  state.counters["allocs_per_emit"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
  state.counters["subscribers"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SignalEmit)->Arg(0)->Arg(1)->Arg(10);

}  // namespace

BENCHMARK_MAIN();
