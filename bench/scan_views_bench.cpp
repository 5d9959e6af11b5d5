// The scan views' costly paths: the step statistics rows (UI thread, every 0.2 s; target under
// 20 ms for 100 steps at a window of 10,000), against the two comparison sorts; the per-frame
// ingest of 1081 tracked steps; the canvas frame CSV of 1081 steps (target under 1 ms).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "panels/canvas_frame_csv.h"
#include "view_models/step_stats_view_model.h"

namespace {

using kv::editor::StepStatsViewModel;
using kv::editor::ViewportViewModel;

kv::devices::ScanFrame random_frame(std::mt19937& random, std::uint64_t sequence,
                                    std::size_t steps) {
  std::normal_distribution<float> noise(4000.0F, 15.0F);
  kv::devices::ScanFrame frame;
  frame.frame_sequence = sequence;
  for (std::size_t i = 0; i < steps; ++i) {
    frame.result.distances.push_back(static_cast<std::uint16_t>(noise(random)));
    frame.result.intensities.push_back(static_cast<std::uint16_t>(i));
  }
  return frame;
}

// The statistics never look at the viewport.
struct Model {
  alignas(16) unsigned char viewport_stand_in[16] = {};
  StepStatsViewModel model{*reinterpret_cast<ViewportViewModel*>(viewport_stand_in)};
};

void BM_StepStatsRows(benchmark::State& state) {
  Model m;
  m.model.set_window_size(10'000);
  m.model.track_range(0, 99);
  std::mt19937 random(7);
  for (std::uint64_t n = 1; n <= 10'000; ++n) m.model.ingest_frame(random_frame(random, n, 100));
  for (auto _ : state) {
    kv::editor::compute_step_stats_rows(m.model);
    benchmark::DoNotOptimize(m.model.table.rows.data());
  }
}
BENCHMARK(BM_StepStatsRows)->Unit(benchmark::kMillisecond);

// The same figures with the two comparison sorts, for comparison.
void BM_StepStatsComparisonSorts(benchmark::State& state) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(4000.0F, 15.0F);
  std::vector<std::vector<float>> windows(100);
  for (auto& window : windows) {
    for (int i = 0; i < 10'000; ++i)
      window.push_back(static_cast<float>(static_cast<std::uint16_t>(noise(random))));
  }
  std::vector<float> scratch;
  for (auto _ : state) {
    for (const auto& window : windows) {
      benchmark::DoNotOptimize(kv::editor::robust_stats(window, scratch));
    }
  }
}
BENCHMARK(BM_StepStatsComparisonSorts)->Unit(benchmark::kMillisecond);

void BM_IngestFrame1081(benchmark::State& state) {
  Model m;
  m.model.track_range(0, 1080);
  std::mt19937 random(7);
  std::vector<kv::devices::ScanFrame> frames;
  for (std::uint64_t n = 1; n <= 64; ++n) frames.push_back(random_frame(random, n, 1081));
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    auto& frame = frames[sequence % frames.size()];
    frame.frame_sequence = ++sequence;
    m.model.ingest_frame(frame);
  }
}
BENCHMARK(BM_IngestFrame1081)->Unit(benchmark::kMicrosecond);

void BM_CanvasFrameCsv1081(benchmark::State& state) {
  std::mt19937 random(7);
  const auto frame = random_frame(random, 1, 1081);
  kv::devices::DeviceProfile profile;
  profile.geometry.front_step = 540;
  profile.geometry.angular_resolution_deg = 0.25F;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kv::editor::write_canvas_frame_csv(profile, frame.result));
  }
}
BENCHMARK(BM_CanvasFrameCsv1081)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
