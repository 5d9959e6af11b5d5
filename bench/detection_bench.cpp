// The detection worker's work for one scan: 1081 steps against 1 and 32 zones (world points,
// hit counting, the delay state machine and the published word). Our own target: under 0.5 ms
// a scan.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "services/detection_service.h"

namespace {

constexpr std::size_t kSteps = 1081;

kv::editor::DetectionServiceImpl::Config config_with(int zones) {
  kv::editor::DetectionServiceImpl::Config config;
  for (int i = 0; i < zones; ++i) {
    kv::scene::DetectionZone zone;
    zone.id = static_cast<std::uint64_t>(i + 1) << 16;
    zone.output_bit = static_cast<std::uint8_t>(i % 18);
    zone.kind = static_cast<std::uint8_t>(kv::scene::DetectionZoneKind::rectangle);
    zone.min_step_count = 3;
    zone.on_delay_ms = 100;
    zone.off_delay_ms = 200;
    const float angle = static_cast<float>(i) * 0.15F - 2.0F;
    zone.transform =
        kv::scene::Transform2D{3.0F * std::cos(angle), 3.0F * std::sin(angle), angle, 1.0F, 1.0F};
    zone.width = 1.0F;
    zone.height = 0.5F;
    config.zones.push_back(zone);
  }
  for (std::size_t s = 0; s < kSteps; ++s) {
    config.step_angles.push_back((static_cast<float>(s) - 540.0F) * 0.25F * 3.14159265F / 180.0F);
  }
  config.enabled = true;
  return config;
}

void BM_DetectionWorkerPerScan(benchmark::State& state) {
  kv::simulation::ScanHub hub;  // nothing is published: the worker waits, the bench evaluates
  kv::editor::IoStateServiceImpl io;
  kv::editor::DetectionServiceImpl detection(hub, &io,
                                             std::make_shared<kv::core::SteadyTimeSource>());
  detection.set_config(config_with(static_cast<int>(state.range(0))));
  kv::devices::ScanFrame frame;
  frame.result.distances.resize(kSteps);
  for (std::size_t s = 0; s < kSteps; ++s) {
    frame.result.distances[s] = static_cast<std::uint16_t>(2500 + (s * 37) % 1000);
  }
  for (auto _ : state) {
    detection.evaluate_frame(frame);
    benchmark::DoNotOptimize(detection.take_pending_output_mask());
  }
  state.counters["target_ms"] = 0.5;
}
BENCHMARK(BM_DetectionWorkerPerScan)->Arg(1)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
