// The canvas's per-frame work on the UI thread: rebuilding the scan's echoes and colours at
// 1081 and 4320 steps with three echoes a step, per colour scheme (our own target: a 4320-step
// rebuild under 2 ms); recording a 1081-point ground truth into a full pulse-marker buffer; and
// ten rain regions at 5000 drops against the 32 MiB transient vertex pool of the renderers.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "allocation_counter.h"
#include "canvas/scan_points.h"
#include "canvas/scene_entity_drawing.h"
#include "canvas/scene_marks_drawing.h"
#include "kv/scene/components.h"

namespace {

using kv::editor::LineList;
using kv::editor::ScanEcho;
using kv::scene::ScanColorScheme;

// Times three separate pieces of canvas work, each with its inputs built before the timed loop.
// The scan benchmark makes one synthetic scan, then in each iteration turns it into echoes,
// colours them or finds their value range, and appends the discs; each stage reads what the one
// before it wrote, so the order matters. The marker benchmark writes into a buffer that was filled
// beforehand, and the rain benchmark redraws one fixed registry under a clock that stands still.
// Besides time, the scan run reports allocations and the rain run reports vertex bytes, taken from
// the lists its last iteration leaves behind.
kv::devices::ScanResult three_echo_scan(std::size_t steps) {
  kv::devices::ScanResult scan;
  scan.distances.resize(steps);
  scan.intensities.resize(steps);
  scan.echoes.resize(steps);
  for (std::size_t i = 0; i < steps; ++i) {
    const float angle = static_cast<float>(i) * 6.283F / static_cast<float>(steps);
    kv::devices::EchoRecord& record = scan.echoes[i];
    record.count = 3;
    for (std::size_t k = 0; k < 3; ++k) {
      // Step 100, echo 2 gives 2000 + 1000 + 30 = 3030, placed 3.03 from the origin. The largest
      // value is 3960, well inside 16 bits, and the remainder by 97 keeps neighbouring steps at
      // different distances.
      const auto d = static_cast<std::uint16_t>(2000 + 500 * k + (i % 97) * 10);
      record.distance[k] = d;
      record.intensity[k] = static_cast<std::uint16_t>(100 + i % 400);
      record.position[k] = {std::cos(angle) * d / 1000.0F, std::sin(angle) * d / 1000.0F};
    }
    // The flat arrays repeat the first echo, so both views of a step agree.
    scan.distances[i] = record.distance[0];
    scan.intensities[i] = record.intensity[0];
  }
  return scan;
}

void BM_ScanRebuild(benchmark::State& state) {
  const auto steps = static_cast<std::size_t>(state.range(0));
  const auto scheme = static_cast<ScanColorScheme>(state.range(1));
  const kv::devices::ScanResult scan = three_echo_scan(steps);
  kv::devices::DeviceProfile profile;
  // Declared outside the loop so that later iterations can reuse storage that earlier ones have
  // grown.
  std::vector<ScanEcho> echoes;
  LineList discs;
  kv::editor::ScanColorRanges ranges;
  kv::editor::ScanColorSettings settings;
  settings.scheme = scheme;
  settings.theme = kv::scene::ScanColorTheme::rainbow;
  settings.echo_colors = {0xB43D4CD9U, 0x6E7285EAU, 0x46AAB7F3U};
  const kv::editor::CanvasCamera camera{0.0F, 0.0F, 1.0F};
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    // The counter covers the whole program, so only the difference across the rebuild is added up.
    const std::uint64_t before = kv::bench::allocation_count();
    const kv::editor::ScanPointsInfo info =
        kv::editor::build_scan_points({scan, profile, {}}, echoes);
    if (scheme == ScanColorScheme::cluster) {
      // The ids are read by echo index, so there must be one for each entry of echoes. Colours are
      // written into the echoes here, before the discs are made from them.
      const std::vector<std::uint16_t> ids =
          kv::editor::compute_scan_clusters(echoes, info.step_count, {300.0F, 3});
      for (std::size_t i = 0; i < echoes.size(); ++i) {
        echoes[i].color = kv::editor::cluster_color(ids[i], true);
      }
    } else {
      const auto [distance, intensity] =
          kv::editor::compute_auto_color_ranges(echoes, info.step_count);
      ranges.frame_distance = distance;
      ranges.frame_intensity = intensity;
      const kv::editor::ValueRange range =
          ranges.effective_range(scheme, kv::scene::ScanColorScalePolicy::auto_frame);
      // One range comes back for the scheme, and both pairs of limits take it, so no branch on the
      // scheme is needed.
      settings.distance_min = settings.intensity_min = range.min;
      settings.distance_max = settings.intensity_max = range.max;
      settings.intensity_available = info.intensities_present;
    }
    discs.clear();
    kv::editor::append_scan_dot_discs(echoes, info.step_count, settings, camera, 800.0F, 3.0F,
                                      discs);
    benchmark::DoNotOptimize(discs.vertices.data());
    allocations += kv::bench::allocation_count() - before;
  }
  // The sum is divided by the iteration count: 30 allocations over 10 iterations show as 3.
  state.counters["allocations_per_rebuild"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
// Two step counts times four schemes make eight runs. The second argument is cast straight to
// ScanColorScheme, so these numbers must follow that enum.
BENCHMARK(BM_ScanRebuild)->ArgsProduct({{1081, 4320}, {0, 1, 2, 3}})->Unit(benchmark::kMicrosecond);

void BM_PulseMarkersIntoAFullBuffer(benchmark::State& state) {
  kv::editor::PulseMarkerBuffer buffer;
  double now = 0.0;
  // Filling to capacity first makes even the first timed record meet a full buffer.
  for (std::size_t i = 0; i < kv::editor::PulseMarkerBuffer::kCapacity; ++i) {
    buffer.record({static_cast<float>(i), 0.0F}, now);
  }
  for (auto _ : state) {
    // Time moves on once per iteration, so the 1081 markers of one scan share a timestamp later
    // than the previous scan's.
    now += 0.01;
    for (int i = 0; i < 1081; ++i) buffer.record({static_cast<float>(i), 1.0F}, now);
    benchmark::DoNotOptimize(&buffer.markers().back());
  }
}
BENCHMARK(BM_PulseMarkersIntoAFullBuffer)->Unit(benchmark::kMillisecond);

class FixedTime final : public kv::core::TimeSource {
 public:
  // A constant time keeps the clock from changing what is drawn between iterations.
  std::int64_t now() const override { return 5'000'000'000; }
};

void BM_TenRainRegions(benchmark::State& state) {
  kv::ecs::Registry registry;
  for (int r = 0; r < 10; ++r) {
    const auto e = registry.create();
    // Regions 10 wide stand 12 apart, which leaves a gap of 2 between neighbours.
    registry.emplace_or_replace(e,
                                kv::scene::Transform2D{static_cast<float>(r) * 12.0F, 0, 0, 1, 1});
    registry.emplace_or_replace(e, kv::scene::ShapeGeometry::rectangle(10.0F, 10.0F));
    registry.emplace_or_replace(e, kv::scene::Renderable{});
    registry.emplace_or_replace(
        e, kv::scene::AtmosphericRegion{kv::scene::AtmosphericKind::rain, 50.0F, 3.0F, 0.0F});
  }
  const FixedTime time;
  LineList lines;
  LineList triangles;
  for (auto _ : state) {
    // Without clearing, the lists would grow with each iteration and the byte count below would
    // cover more than one frame.
    lines.clear();
    triangles.clear();
    kv::editor::draw_scene_entities({registry, time, lines, triangles, false, {}, 0.02F, {}});
    benchmark::DoNotOptimize(triangles.vertices.data());
  }
  const double bytes = static_cast<double>(triangles.size() * sizeof(kv::editor::CanvasVertex));
  state.counters["vertex_bytes"] = bytes;
  // The divisor is 32 MiB in bytes, so 8 MiB of triangle vertices reports 0.25. The line list is
  // not included.
  state.counters["share_of_transient_pool"] = bytes / 33554432.0;
}
BENCHMARK(BM_TenRainRegions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
