// The scene model's heavy paths: saving and loading a 10,000-entity project, rebuilding the
// ray-casting scene after one edit of a 10,000-segment scene, and evaluating 18 detection zones
// over a 1081-step scan (the detection worker does this for every published scan).
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kv/animation/animation_model.h"
#include "kv/ecs/registry.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/detection_zone.h"
#include "kv/scene/project_file.h"
#include "kv/scene/scene_provider.h"
#include "kv/simulation/detection_evaluation.h"

namespace {

namespace fs = std::filesystem;
using kv::ecs::Entity;
using kv::ecs::Registry;
using namespace kv::scene;

// n named rectangle obstacles with a material on a grid: each gives four segments.
void build_rectangles(Registry& r, int n) {
  // Walls fill rows of 100, two units apart both ways: i = 250 lands at x = 100, y = 4. The layout
  // depends on n alone, so the save and load benchmarks work on the same 10,000 entities.
  for (int i = 0; i < n; ++i) {
    const Entity e = r.create();
    r.emplace_or_replace(e, EntityName{"Wall " + std::to_string(i + 1)});
    r.emplace_or_replace(e, Transform2D{static_cast<float>(i % 100) * 2.0F,
                                        static_cast<float>(i / 100) * 2.0F, 0.1F, 1, 1});
    r.emplace_or_replace(e, ShapeGeometry::rectangle(1.0F, 0.5F));
    r.emplace_or_replace(e,
                         SurfaceMaterial{0.5F, 0.7F, 0.1F, 0.0F, ScatterMode::diffuse, 0, 45, ""});
    r.emplace<Obstacle>(e);
  }
}

// The process id keeps two runs at the same time from sharing a file. Within one run the save and
// load benchmarks get the same path, so each removes the file when it ends.
fs::path bench_file() {
  return fs::temp_directory_path() / ("kv_project_bench_" + std::to_string(::getpid()) + ".lmx");
}

void BM_ProjectSave10k(benchmark::State& state) {
  kv::animation::PropertyRegistry props;
  register_builtin_properties(props);
  Registry reg;
  build_rectangles(reg, 10000);
  const ProjectDocument doc;
  const fs::path file = bench_file();
  for (auto _ : state) {
    const auto result = save_project_file(file, reg, doc, props);
    if (!result.ok()) state.SkipWithError(result.error().message.c_str());
  }
  // Taken before the file is removed. It is the size of the file the last save left, not a sum
  // over the iterations.
  state.counters["bytes"] = static_cast<double>(fs::file_size(file));
  state.SetItemsProcessed(state.iterations() * 10000);
  fs::remove(file);
}
BENCHMARK(BM_ProjectSave10k)->Unit(benchmark::kMillisecond);

void BM_ProjectLoad10k(benchmark::State& state) {
  kv::animation::PropertyRegistry props;
  register_builtin_properties(props);
  const fs::path file = bench_file();
  {
    // The source registry lives only in this block, so it is gone before the timed loads begin.
    Registry reg;
    build_rectangles(reg, 10000);
    (void)save_project_file(file, reg, ProjectDocument{}, props);
  }
  for (auto _ : state) {
    // Each pass loads into an empty registry; creating and destroying it counts towards the
    // measured time.
    Registry reg;
    const auto result = load_project_file(file, reg, nullptr, props);
    if (!result.ok()) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(reg);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  fs::remove(file);
}
BENCHMARK(BM_ProjectLoad10k)->Unit(benchmark::kMillisecond);

void BM_SceneRebuildAfterEdit10kSegments(benchmark::State& state) {
  Registry reg;
  // 2500 rectangles of four segments make the 10,000.
  build_rectangles(reg, 2500);
  EcsSceneProvider provider(reg);
  // The first build happens outside the loop, which then times only rebuilds after an edit.
  provider.sync();
  float nudge = 0.0F;
  for (auto _ : state) {
    // Climbs by 0.01 until just past 1, then returns to 0, so x differs from the pass before and
    // stays near 40 to 41.
    nudge = nudge > 1.0F ? 0.0F : nudge + 0.01F;
    // 1234 is used as an entity id and must be one that create() handed out above. The value is
    // written in place, so mark_dirty() has to come before sync().
    reg.get<Transform2D>(1234).x = 40.0F + nudge;
    provider.mark_dirty();
    provider.sync();
  }
  state.counters["segments"] = static_cast<double>(provider.scene().view().segments().size());
}
BENCHMARK(BM_SceneRebuildAfterEdit10kSegments)->Unit(benchmark::kMillisecond);

void BM_DetectionEvaluation18Zones1081Steps(benchmark::State& state) {
  std::vector<DetectionZone> zones;
  Registry reg;
  // Holds pointers to the registry and the zone list, so both must outlive it; the zones collected
  // below end up in that list.
  const DetectionZoneContext ctx{&reg, SensorPose{}, &zones};
  for (int i = 0; i < 18; ++i) {
    const Entity e = reg.create();
    const DetectionArea area{static_cast<std::uint8_t>(i), DetectionComparison::less, 3, 0, 0,
                             DetectionFrame::world};
    // Centres lie on a circle of radius 3, one radian apart: i = 2 gives about (-1.25, 2.73),
    // turned by 0.6.
    const Transform2D t{std::cos(static_cast<float>(i)) * 3.0F,
                        std::sin(static_cast<float>(i)) * 3.0F, 0.3F * static_cast<float>(i), 1, 1};
    // The three shapes take turns, six zones of each.
    const ShapeGeometry shape = i % 3 == 0   ? ShapeGeometry::rectangle(1.5F, 1.0F)
                                : i % 3 == 1 ? ShapeGeometry::ellipse(1.0F, 0.6F)
                                             : ShapeGeometry::line({-1, 0}, {1, 0});
    collect_detection_zone(ctx, e, t, shape, area);
  }
  std::vector<std::uint16_t> distances(1081);
  std::vector<float> angles(1081);
  for (std::size_t i = 0; i < distances.size(); ++i) {
    // Values run from 1000 to 4999, on both sides of the zones' circle: i = 200 gives 4400.
    distances[i] = static_cast<std::uint16_t>(1000 + (i * 37) % 4000);
    // Quarter-degree steps from -135 to +135 degrees, with step 540 straight ahead at about 0.
    angles[i] = -2.3561945F + static_cast<float>(i) * 0.004363323F;
  }
  for (auto _ : state) {
    // Converting the scan to points is timed together with the counting, while the zones are built
    // once beforehand.
    const auto points = kv::simulation::scan_to_points(distances, {0, 0}, 0.0F, angles);
    auto counts = kv::simulation::count_area_hits(zones, {0, 0}, points);
    benchmark::DoNotOptimize(counts);
  }
  state.SetItemsProcessed(state.iterations() * 1081);
}
BENCHMARK(BM_DetectionEvaluation18Zones1081Steps)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
