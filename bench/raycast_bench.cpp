// Cost of one simulated scan at msr1a geometry on reference scenes of 50, 1 000 and 10 000
// segments, plain and with glass, rain, fog and multipath, against plain loops of single-ray and
// of sixteen-wide packet intersections over the same rays on the same scene.
//
// Counters: min_ms / p50_ms / p99_ms per scan (on a loaded machine the fastest scan is the
// steadier figure to compare two builds by: the median moves with the load), ns_per_subray,
// raw_ns_per_ray (the plain single-ray loop), ratio_vs_raw, packet16_ns_per_ray (full packets of
// sixteen from directions worked out beforehand: the least a scan could pay for its intersections),
// ratio_vs_packet16 (the goal on plain scenes is 1.5 at most; with weather a sub-ray also looks
// past panes, draws its drops and has their echoes formed, none of which the plain loops do, so the
// figure that counts there is the scan time: at most a quarter of a 25 ms cycle), allocs_per_scan
// (should not grow with the steps), scan_hash (of the first scan: unchanged by work that must not
// change scans), drops_per_scan (rain drops recorded as sub-ray hits).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "allocation_counter.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/simulation/beam_geometry.h"
#include "kv/simulation/raycast_scan_provider.h"
#include "kv/simulation/scene.h"
#include "raycast_test_support.h"

namespace {

using kv::simulation::RaycastScanProvider;
using kv::simulation::Scene;

class BenchSceneProvider final : public kv::simulation::ISceneProvider {
 public:
  Scene& scene() override { return scene_; }

 private:
  Scene scene_;
};

void build_scene(Scene& scene, int segments, bool weather) {
  scene.update_geometry(kv::simulation::testing::reference_room(segments, weather), {});
  scene.set_regions(weather ? kv::simulation::testing::reference_weather()
                            : std::vector<Scene::Region>{});
}

// FNV-1a of the first scan's distances and intensities, folded to 32 bits so that it prints
// exactly: a change meant to leave scans alone must leave it alone.
double scan_hash(const kv::devices::ScanResult& scan) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  auto add = [&](std::uint16_t v) {
    for (const int shift : {0, 8}) {
      h ^= (v >> shift) & 0xFFU;
      h *= 0x100000001B3ULL;
    }
  };
  for (const auto d : scan.distances) add(d);
  for (const auto i : scan.intensities) add(i);
  return static_cast<double>(static_cast<std::uint32_t>(h >> 32) ^ static_cast<std::uint32_t>(h));
}

RaycastScanProvider::Params bench_params(bool weather) {
  auto p = kv::simulation::make_raycast_params(kv::devices::profile::builtin_msr1a());
  p.multipath.enabled = weather;
  p.seed = 1U;
  return p;
}

struct BenchRay {
  float angle = 0.0F;  // world angle
  float vertical = 0.0F;
};

// The sub-rays the provider casts for these steps, in step order.
std::vector<BenchRay> bench_rays(const RaycastScanProvider::Params& p,
                                 const std::vector<float>& step_angles) {
  kv::simulation::BeamGeometry beam;
  beam.beam = p.beam;
  beam.angular_error = p.angular_error;
  beam.finish();
  std::vector<BenchRay> rays;
  kv::simulation::CentralRay central;
  for (std::size_t i = 0; i < step_angles.size(); ++i) {
    beam.central_ray(step_angles[i], static_cast<std::uint32_t>(i), p.step_count, central);
    beam.sub_rays(step_angles[i], static_cast<std::uint32_t>(i), p.step_count, central);
    for (const auto& s : central.sub_rays) rays.push_back({central.angle + s.offset, s.vertical});
  }
  return rays;
}

// Best of five passes of `pass` (which casts every ray once and returns the hits), in ns a ray.
template <typename Pass>
double best_ns_per_ray(std::size_t rays, Pass&& pass) {
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(pass());
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, ns / static_cast<double>(std::max<std::size_t>(1, rays)));
  }
  return best;
}

// The same sub-rays as plain single-ray intersections.
double raw_ns_per_ray(Scene& scene, const RaycastScanProvider::Params& p,
                      const std::vector<BenchRay>& rays) {
  const auto view = scene.view();
  const RTCScene rtc = view.embree();
  const float range = static_cast<float>(p.detection_max_mm) / 1000.0F;
  return best_ns_per_ray(rays.size(), [&] {
    std::uint64_t hits = 0;
    for (const auto& [angle, vertical] : rays) {
      RTCIntersectContext context;
      rtcInitIntersectContext(&context);
      RTCRayHit rh = kv::simulation::make_ray_hit(p.position, {std::cos(angle), std::sin(angle)},
                                                  vertical, 0.0F, range);
      rtcIntersect1(rtc, &context, &rh);
      hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID ? 1 : 0;
    }
    return hits;
  });
}

// The same sub-rays as full packets of sixteen (the last one padded with inactive lanes), each
// packet filled from directions worked out beforehand: the intersection cost alone.
double packet16_ns_per_ray(Scene& scene, const RaycastScanProvider::Params& p,
                           const std::vector<BenchRay>& rays) {
  constexpr std::size_t kLanes = 16;
  std::vector<kv::core::Vec2> dirs;
  dirs.reserve(rays.size());
  for (const auto& r : rays) dirs.push_back({std::cos(r.angle), std::sin(r.angle)});
  const auto view = scene.view();
  const RTCScene rtc = view.embree();
  const float range = static_cast<float>(p.detection_max_mm) / 1000.0F;
  return best_ns_per_ray(rays.size(), [&] {
    std::uint64_t hits = 0;
    for (std::size_t base = 0; base < rays.size(); base += kLanes) {
      const std::size_t count = std::min(kLanes, rays.size() - base);
      alignas(64) RTCRayHit16 rh{};
      alignas(64) int valid[kLanes] = {};
      for (std::size_t lane = 0; lane < count; ++lane) {
        valid[lane] = -1;
        rh.ray.org_x[lane] = p.position.x;
        rh.ray.org_y[lane] = p.position.y;
        rh.ray.dir_x[lane] = dirs[base + lane].x;
        rh.ray.dir_y[lane] = dirs[base + lane].y;
        rh.ray.dir_z[lane] = rays[base + lane].vertical;
        rh.ray.tfar[lane] = range;
        rh.ray.mask[lane] = 0xFFFFFFFFU;
        rh.hit.geomID[lane] = RTC_INVALID_GEOMETRY_ID;
      }
      RTCIntersectContext context;
      rtcInitIntersectContext(&context);
      context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
      rtcIntersect16(valid, rtc, &context, &rh);
      for (std::size_t lane = 0; lane < count; ++lane) {
        hits += rh.hit.geomID[lane] != RTC_INVALID_GEOMETRY_ID ? 1 : 0;
      }
    }
    return hits;
  });
}

double nth(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(std::floor(v.size() * q)))];
}

void BM_RaycastScan(benchmark::State& state) {
  const int segments = static_cast<int>(state.range(0));
  const bool weather = state.range(1) != 0;
  BenchSceneProvider scenes;
  build_scene(scenes.scene(), segments, weather);
  const auto profile = kv::devices::profile::builtin_msr1a();
  const std::vector<float> angles = profile.step_angles_rad();
  const auto params = bench_params(weather);
  RaycastScanProvider provider(scenes, nullptr, params);
  kv::devices::ScanResult out;
  kv::simulation::StepWindow window{0, static_cast<std::uint16_t>(angles.size() - 1), 1};
  provider.next_scan(out, window, angles);  // grow the scratch lists once
  const double first_scan_hash = scan_hash(out);

  std::vector<double> times_ms;
  std::uint64_t allocations = 0;
  std::uint64_t drops = 0;
  for (auto _ : state) {
    const std::uint64_t a0 = kv::bench::allocation_count();
    const auto t0 = std::chrono::steady_clock::now();
    provider.next_scan(out, window, angles);
    const auto t1 = std::chrono::steady_clock::now();
    allocations += kv::bench::allocation_count() - a0;
    benchmark::DoNotOptimize(out.distances.data());
    if (const auto rain = provider.take_ground_truth()) drops += rain->points.size();
    times_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  const double sub_rays =
      static_cast<double>(angles.size()) * std::max(1, params.beam.sub_ray_count);
  const double p50 = nth(times_ms, 0.5);
  const std::vector<BenchRay> rays = bench_rays(params, angles);
  const double raw = raw_ns_per_ray(scenes.scene(), params, rays);
  const double packet16 = packet16_ns_per_ray(scenes.scene(), params, rays);
  state.counters["min_ms"] = nth(times_ms, 0.0);
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = nth(times_ms, 0.99);
  state.counters["ns_per_subray"] = p50 * 1e6 / sub_rays;
  state.counters["raw_ns_per_ray"] = raw;
  state.counters["ratio_vs_raw"] = p50 * 1e6 / sub_rays / raw;
  state.counters["packet16_ns_per_ray"] = packet16;
  state.counters["ratio_vs_packet16"] = p50 * 1e6 / sub_rays / packet16;
  state.counters["scan_hash"] = first_scan_hash;
  state.counters["drops_per_scan"] =
      static_cast<double>(drops) / static_cast<double>(std::max<std::size_t>(1, times_ms.size()));
  state.counters["allocs_per_scan"] =
      static_cast<double>(allocations) /
      static_cast<double>(std::max<std::size_t>(1, times_ms.size()));
  state.SetLabel(weather ? "glass+rain+fog+multipath" : "plain");
}

BENCHMARK(BM_RaycastScan)
    ->ArgsProduct({{50, 1000, 10000}, {0, 1}})
    ->ArgNames({"segments", "weather"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
