// The proxy and timing panels' per-frame work: the live timeline's step for one frame over a
// full ring of stamped frames (our target: under 0.1 ms), one log payload of 1 MiB (built only
// as far as it is shown, though every byte is read), and the proxy log's rows over 4096 entries
// with a text filter.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "panels/proxy_log_text.h"
#include "services/tests/fake_services.h"
#include "view_models/live_timeline_view_model.h"
#include "view_models/proxy_view_model.h"
#include "services/tests/replay_test_doubles.h"
#include "view_models/tests/timeline_test_doubles.h"

namespace {

using namespace kv::editor;

void BM_TimelineOnFrameFullRing(benchmark::State& state) {
  testing::FedScanStream stream;
  testing::FakePipeline pipeline;
  testing::StatusGateway gateway;
  testing::ScriptedProxyService proxy;
  testing::StubReplayService replay;
  LiveTimelineViewModel vm(stream, pipeline, gateway, proxy, replay);
  kv::devices::ScanFrame f;
  f.source_id = 2;
  f.result.distances.assign(1081, 1500);
  std::uint64_t i = 0;
  const auto feed = [&] {
    ++i;
    f.frame_sequence = i;
    f.result.timestamp_ns = static_cast<std::int64_t>(i) * 25'000'000;
    f.result.sensor_timestamp_ms = static_cast<std::uint32_t>(i * 25);
    stream.feed(f);
  };
  for (int k = 0; k < 300; ++k) feed();
  for (auto _ : state) feed();
  benchmark::DoNotOptimize(vm.host_series.values.data());
}
BENCHMARK(BM_TimelineOnFrameFullRing)->Unit(benchmark::kMicrosecond);

void BM_FormatLogPayloadOneMiB(benchmark::State& state) {
  std::vector<char> bytes(1 << 20, 'A');
  bytes.back() = '\0';  // read to the end: the whole payload turns to hex
  for (auto _ : state) {
    std::string text = format_log_payload(bytes);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_FormatLogPayloadOneMiB)->Unit(benchmark::kMicrosecond);

void BM_RefreshLogFiltered(benchmark::State& state) {
  testing::ScriptedProxyService proxy;
  for (std::uint64_t s = 1; s <= 4096; ++s) {
    kv::proxy::ProxyLogEntry e;
    e.sequence = s;
    e.kind = static_cast<kv::proxy::ProxyLogKind>(s % 3);
    e.text = s % 7 == 0 ? "MD0044072501000 reply" : "GD0000108001 request";
    e.payload.assign(40, 'x');
    proxy.log.push_back(std::move(e));
  }
  testing::AnsweringDialogs dialogs;
  ProxyViewModel vm(proxy, dialogs, [] { return std::vector<kv::network::SerialPortInfo>{}; });
  const std::string filter = "md00";
  std::copy(filter.begin(), filter.end(), vm.log_filter.begin());
  vm.refresh_log();
  for (auto _ : state) {
    auto rows = vm.refresh_log();
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_RefreshLogFiltered)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
