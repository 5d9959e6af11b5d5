// Cost of one simulated scan at msr1a geometry on reference scenes of 50, 1 000 and 10 000
// segments, plain and with glass, rain, fog and multipath, against plain loops of single-ray and
// of sixteen-wide packet intersections over the same rays on the same scene; and of every
// built-in profile as it is served, against the same profile with multipath off.
//
// The scan and the two reference loops take turns within every iteration, so that each is read
// by the same statistic over the same number of passes under the same load.
//
// Counters: min_ms / p50_ms / p99_ms per scan (on a loaded machine the fastest scan is the
// steadier figure to compare two builds by: the median moves with the load), cycle_share_p50 /
// cycle_share_min (the scan's share of the profile's 25 ms cycle; the goal with weather is a
// quarter on 10k segments and a fifth on 1k), ns_per_subray, raw_ns_per_ray (the plain
// single-ray loop), ratio_vs_raw, packet16_ns_per_ray (full packets of sixteen from directions
// worked out beforehand: the least a scan could pay for its intersections), ratio_vs_packet16
// (median against median; the goal on plain scenes is 1.5 at most; with weather a sub-ray also
// looks past panes, draws its drops and has their echoes formed, none of which the plain loops
// do, so the figure that counts there is the cycle share), ratio_vs_packet16_min (fastest
// against fastest), allocs_per_scan (should not grow with the steps), scan_hash (of the first
// scan: on one machine, unchanged by work that must not change scans; the ray tracer's kernels
// differ from processor to processor and so may the hash, which is why the recorded-scan tests
// compare scans within a tolerance instead), drops_per_scan (rain drops recorded as
// sub-ray hits). With weather, also ratio_vs_plain (median against median): the scan against the
// plain scan of the same number of segments (no weather, multipath off), timed in turn with it.
//
// BM_ProfileScan: each built-in profile exactly as a server without a scenario serves it (its
// own multipath, crosstalk, noise, footprint and echo settings; no weather), on the headless
// server's default room (segments:0) and on the reference rooms of 1 000 and 10 000 segments.
// Counters: ns_per_subray and p50_ms / min_ms of the served scan, plain_ns_per_subray of the same
// profile with multipath alone turned off, on the same scene in the same run, ratio_vs_plain
// (median against median; the goal is 1.3 at most), ratio_vs_plain_min (fastest against
// fastest), cycle_share_p50 and scan_hash (of the first served scan).
//
// Run by hand, on a core of its own: taskset -c 6 build/bin/kv_bench_raycast
//   --benchmark_filter=ProfileScan (or RaycastScan). Other work on the machine moves the medians;
// the ratios, timed in turn within one run, move much less.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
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
// exactly: a change meant to leave scans alone must leave it alone on the machine it is run on.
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

// The same sub-rays as plain single-ray intersections: one pass casts every ray once and returns
// the hits.
class RawPass {
 public:
  RawPass(Scene& scene, const RaycastScanProvider::Params& p, const std::vector<BenchRay>& rays)
      : scene_(scene),
        origin_(p.position),
        range_(static_cast<float>(p.detection_max_mm) / 1000.0F),
        rays_(rays) {}

  // The scene is locked for the pass, as it is for a scan.
  std::uint64_t operator()() const {
    const auto view = scene_.view();
    const RTCScene rtc = view.embree();
    std::uint64_t hits = 0;
    for (const auto& [angle, vertical] : rays_) {
      RTCIntersectContext context;
      rtcInitIntersectContext(&context);
      RTCRayHit rh = kv::simulation::make_ray_hit(origin_, {std::cos(angle), std::sin(angle)},
                                                  vertical, 0.0F, range_);
      rtcIntersect1(rtc, &context, &rh);
      hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID ? 1 : 0;
    }
    return hits;
  }

 private:
  Scene& scene_;
  kv::core::Vec2 origin_;
  float range_;
  const std::vector<BenchRay>& rays_;
};

// The same sub-rays in step order as full packets of sixteen (the last one padded with inactive
// lanes), each packet filled from directions worked out beforehand: the intersection cost alone.
class Packet16Pass {
 public:
  Packet16Pass(Scene& scene, const RaycastScanProvider::Params& p,
               const std::vector<BenchRay>& rays)
      : scene_(scene),
        origin_(p.position),
        range_(static_cast<float>(p.detection_max_mm) / 1000.0F),
        rays_(rays) {
    dirs_.reserve(rays.size());
    for (const auto& r : rays) dirs_.push_back({std::cos(r.angle), std::sin(r.angle)});
  }

  std::uint64_t operator()() const {
    constexpr std::size_t kLanes = 16;
    const auto view = scene_.view();
    const RTCScene rtc = view.embree();
    std::uint64_t hits = 0;
    for (std::size_t base = 0; base < rays_.size(); base += kLanes) {
      const std::size_t count = std::min(kLanes, rays_.size() - base);
      alignas(64) RTCRayHit16 rh{};
      alignas(64) int valid[kLanes] = {};
      for (std::size_t lane = 0; lane < count; ++lane) {
        valid[lane] = -1;
        rh.ray.org_x[lane] = origin_.x;
        rh.ray.org_y[lane] = origin_.y;
        rh.ray.dir_x[lane] = dirs_[base + lane].x;
        rh.ray.dir_y[lane] = dirs_[base + lane].y;
        rh.ray.dir_z[lane] = rays_[base + lane].vertical;
        rh.ray.tfar[lane] = range_;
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
  }

 private:
  Scene& scene_;
  kv::core::Vec2 origin_;
  float range_;
  const std::vector<BenchRay>& rays_;
  std::vector<kv::core::Vec2> dirs_;
};

// Milliseconds one call of `f` took.
template <typename F>
double timed_ms(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(f());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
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
  const std::vector<BenchRay> rays = bench_rays(params, angles);
  const RawPass raw(scenes.scene(), params, rays);
  const Packet16Pass packet16(scenes.scene(), params, rays);
  const auto scan = [&] {
    provider.next_scan(out, window, angles);
    return out.distances.data();
  };
  // With weather, the plain scan of as many segments, for the ratio between the two.
  BenchSceneProvider plain_scenes;
  std::unique_ptr<RaycastScanProvider> plain_provider;
  kv::devices::ScanResult plain_out;
  if (weather) {
    build_scene(plain_scenes.scene(), segments, false);
    plain_provider =
        std::make_unique<RaycastScanProvider>(plain_scenes, nullptr, bench_params(false));
  }
  const auto plain_scan = [&] {
    plain_provider->next_scan(plain_out, window, angles);
    return plain_out.distances.data();
  };
  // One of each before timing: the scratch lists grow, and the scene and the rays are in the
  // caches for all three alike.
  scan();
  const double first_scan_hash = scan_hash(out);
  benchmark::DoNotOptimize(raw());
  benchmark::DoNotOptimize(packet16());
  if (weather) plain_scan();

  // The scan and both reference loops take turns, in alternating order, one pass each per
  // iteration: a load that comes and goes on the machine then falls on all three alike, and
  // each is read by the same statistic of the same number of passes.
  std::vector<double> scan_ms;
  std::vector<double> raw_ms;
  std::vector<double> packet16_ms;
  std::vector<double> plain_ms;
  std::uint64_t allocations = 0;
  std::uint64_t drops = 0;
  bool scan_first = true;
  for (auto _ : state) {
    const auto timed_scan = [&] {
      const std::uint64_t a0 = kv::bench::allocation_count();
      const double ms = timed_ms(scan);
      allocations += kv::bench::allocation_count() - a0;
      if (const auto rain = provider.take_ground_truth()) drops += rain->points.size();
      scan_ms.push_back(ms);
      state.SetIterationTime(ms / 1000.0);
    };
    if (scan_first) timed_scan();
    packet16_ms.push_back(timed_ms(packet16));
    raw_ms.push_back(timed_ms(raw));
    if (weather) plain_ms.push_back(timed_ms(plain_scan));
    if (!scan_first) timed_scan();
    scan_first = !scan_first;
  }
  const double sub_rays = static_cast<double>(std::max<std::size_t>(1, rays.size()));
  const auto ns_per_ray = [&](double ms) { return ms * 1e6 / sub_rays; };
  const double p50 = nth(scan_ms, 0.5);
  const double fastest = nth(scan_ms, 0.0);
  const double raw_p50 = ns_per_ray(nth(raw_ms, 0.5));
  const double packet16_p50 = ns_per_ray(nth(packet16_ms, 0.5));
  const double packet16_fastest = ns_per_ray(nth(packet16_ms, 0.0));
  const double cycle_ms =
      std::chrono::duration<double, std::milli>(profile.timing.scan_cycle).count();
  state.counters["min_ms"] = fastest;
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = nth(scan_ms, 0.99);
  state.counters["cycle_share_p50"] = p50 / cycle_ms;
  state.counters["cycle_share_min"] = fastest / cycle_ms;
  state.counters["ns_per_subray"] = ns_per_ray(p50);
  state.counters["raw_ns_per_ray"] = raw_p50;
  state.counters["ratio_vs_raw"] = ns_per_ray(p50) / raw_p50;
  state.counters["packet16_ns_per_ray"] = packet16_p50;
  state.counters["ratio_vs_packet16"] = ns_per_ray(p50) / packet16_p50;
  state.counters["ratio_vs_packet16_min"] = ns_per_ray(fastest) / packet16_fastest;
  if (weather) state.counters["ratio_vs_plain"] = p50 / nth(plain_ms, 0.5);
  state.counters["scan_hash"] = first_scan_hash;
  state.counters["drops_per_scan"] =
      static_cast<double>(drops) / static_cast<double>(std::max<std::size_t>(1, scan_ms.size()));
  state.counters["allocs_per_scan"] = static_cast<double>(allocations) /
                                      static_cast<double>(std::max<std::size_t>(1, scan_ms.size()));
  state.SetLabel(weather ? "glass+rain+fog+multipath" : "plain");
}

BENCHMARK(BM_RaycastScan)
    ->ArgsProduct({{50, 1000, 10000}, {0, 1}})
    ->ArgNames({"segments", "weather"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A built-in profile as a server without a scenario serves it, against the same profile with
// multipath alone turned off, on the same scene: the two scans take turns, alternating which
// goes first, and each is read by its median over the same passes.
void BM_ProfileScan(benchmark::State& state) {
  const auto& entry =
      kv::devices::profile::builtin_profiles()[static_cast<std::size_t>(state.range(0))];
  const int segments = static_cast<int>(state.range(1));
  const kv::devices::DeviceProfile profile = entry.make();
  BenchSceneProvider scenes;
  scenes.scene().update_geometry(segments == 0 ? kv::simulation::testing::default_room()
                                               : kv::simulation::testing::reference_room(segments),
                                 {});
  const std::vector<float> angles = profile.step_angles_rad();
  auto served_params = kv::simulation::make_raycast_params(profile);
  served_params.seed = 1U;  // the same scans run after run, for the hash
  auto plain_params = served_params;
  plain_params.multipath.enabled = false;
  RaycastScanProvider served(scenes, nullptr, served_params);
  RaycastScanProvider plain(scenes, nullptr, plain_params);
  const kv::simulation::StepWindow window{0, static_cast<std::uint16_t>(angles.size() - 1), 1};
  kv::devices::ScanResult served_out;
  kv::devices::ScanResult plain_out;
  const auto served_scan = [&] {
    served.next_scan(served_out, window, angles);
    return served_out.distances.data();
  };
  const auto plain_scan = [&] {
    plain.next_scan(plain_out, window, angles);
    return plain_out.distances.data();
  };
  served_scan();
  const double first_scan_hash = scan_hash(served_out);
  plain_scan();

  std::vector<double> served_ms;
  std::vector<double> plain_ms;
  bool served_first = true;
  for (auto _ : state) {
    if (served_first) served_ms.push_back(timed_ms(served_scan));
    plain_ms.push_back(timed_ms(plain_scan));
    if (!served_first) served_ms.push_back(timed_ms(served_scan));
    state.SetIterationTime(served_ms.back() / 1000.0);
    served_first = !served_first;
  }
  const double sub_rays =
      static_cast<double>(angles.size()) * std::max(1, profile.beam.sub_ray_count);
  const double p50 = nth(served_ms, 0.5);
  const double plain_p50 = nth(plain_ms, 0.5);
  const double cycle_ms =
      std::chrono::duration<double, std::milli>(profile.timing.scan_cycle).count();
  state.counters["min_ms"] = nth(served_ms, 0.0);
  state.counters["p50_ms"] = p50;
  state.counters["cycle_share_p50"] = p50 / cycle_ms;
  state.counters["ns_per_subray"] = p50 * 1e6 / sub_rays;
  state.counters["plain_ns_per_subray"] = plain_p50 * 1e6 / sub_rays;
  state.counters["ratio_vs_plain"] = p50 / plain_p50;
  state.counters["ratio_vs_plain_min"] = nth(served_ms, 0.0) / nth(plain_ms, 0.0);
  state.counters["scan_hash"] = first_scan_hash;
  state.SetLabel(std::string(entry.name) + (segments == 0 ? " default room" : " reference room"));
}

BENCHMARK(BM_ProfileScan)
    ->ArgsProduct({{0, 1, 2}, {0, 1000, 10000}})
    ->ArgNames({"profile", "segments"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
