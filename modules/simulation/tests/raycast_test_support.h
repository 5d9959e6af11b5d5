#pragma once

// Small scenes and helpers shared by the ray-casting tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kv/scene/sensor_pose.h"
#include "kv/simulation/beam_geometry.h"
#include "kv/simulation/scene.h"
#include "kv/simulation/scene_provider.h"
#include "kv/simulation/sensor_registry.h"

namespace kv::simulation::testing {

inline Scene::Segment wall(float ax, float ay, float bx, float by) {
  Scene::Segment s;
  s.a = {ax, ay};
  s.b = {bx, by};
  return s;
}

inline Scene::Segment pane(float x, float half, float transmittance) {
  Scene::Segment s = wall(x, -half, x, half);
  s.transmittance = transmittance;
  return s;
}

inline Scene::Region rain_region(kv::core::Vec2 center, float half_w, float half_h,
                                 float drops_per_m2_per_sec, float drop_section_area_mm2) {
  Scene::Region r;
  r.kind = Scene::kRegionRain;
  r.center = center;
  r.half_width = half_w;
  r.half_height = half_h;
  r.drops_per_m2_per_sec = drops_per_m2_per_sec;
  r.drop_section_area_mm2 = drop_section_area_mm2;
  return r;
}

inline Scene::Region fog_region(kv::core::Vec2 center, float half_w, float half_h, float density) {
  Scene::Region r;
  r.kind = Scene::kRegionFog;
  r.center = center;
  r.half_width = half_w;
  r.half_height = half_h;
  r.fog_density = density;
  return r;
}

// The raycast bench's reference room: 40 m x 40 m around the sensor with short edges scattered
// inside. With weather a fifth of the edges are glass; reference_weather() gives its regions.
inline std::vector<Scene::Segment> reference_room(int segments, bool weather = false) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> pos(-19.0F, 19.0F);
  std::uniform_real_distribution<float> len(0.1F, 1.5F);
  std::uniform_real_distribution<float> ang(-3.14159F, 3.14159F);
  std::vector<Scene::Segment> segs{wall(-20, -20, 20, -20), wall(20, -20, 20, 20),
                                   wall(20, 20, -20, 20), wall(-20, 20, -20, -20)};
  while (static_cast<int>(segs.size()) < segments) {
    float x = pos(rng);
    const float y = pos(rng);
    if (std::fabs(x) < 1.0F && std::fabs(y) < 1.0F) x += 2.0F;  // keep the sensor clear
    const float a = ang(rng);
    const float l = len(rng);
    const bool glass = weather && segs.size() % 5 == 0;
    Scene::Segment s = wall(x, y, x + l * std::cos(a), y + l * std::sin(a));
    s.transmittance = glass ? 0.5F : 0.0F;
    segs.push_back(s);
  }
  return segs;
}

// The room the headless server simulates without a scenario: a 10 m square around the origin,
// every wall of the default material (reflective enough to bounce, rough, opaque).
inline std::vector<Scene::Segment> default_room() {
  return {wall(-5, -5, 5, -5), wall(5, -5, 5, 5), wall(5, 5, -5, 5), wall(-5, 5, -5, -5)};
}

// `count` walls placed at random in the square of half-width `half`, each of a length between
// `shortest` and `longest` and at any angle.
inline std::vector<Scene::Segment> random_walls(std::uint32_t seed, int count, float half,
                                                float shortest, float longest) {
  Mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-half, half);
  std::uniform_real_distribution<float> len(shortest, longest);
  std::uniform_real_distribution<float> ang(-3.14159F, 3.14159F);
  std::vector<Scene::Segment> segs;
  for (int i = 0; i < count; ++i) {
    const float x = pos(rng);
    const float y = pos(rng);
    const float a = ang(rng);
    const float l = len(rng);
    segs.push_back(wall(x, y, x + l * std::cos(a), y + l * std::sin(a)));
  }
  return segs;
}

// Rain and fog boxes over parts of the reference room.
inline std::vector<Scene::Region> reference_weather() {
  return {rain_region({5.0F, 0.0F}, 8.0F, 12.0F, 800.0F, 3.0F),
          fog_region({-8.0F, 4.0F}, 6.0F, 6.0F, 0.3F)};
}

// The ray tracer's device configuration that KV_TEST_TRACER_CONFIG asks for (empty when unset):
// "max_isa=sse4.2", "max_isa=avx2" or "isa=avx512" runs the tests on the kernels of another
// processor ("max_isa" takes the processor's own when it has less; add ",verbose=1" to see what
// the tracer took). Read only by the tests (tracer_config_from_environment.cpp).
inline std::string tracer_config_from_environment() {
  const char* config = std::getenv("KV_TEST_TRACER_CONFIG");
  return config == nullptr ? std::string() : std::string(config);
}

// Scenes made while this lives create their ray-tracing devices with `config`; then those made
// afterwards go back to what the environment asks for.
class ScopedTracerConfig {
 public:
  explicit ScopedTracerConfig(std::string config) {
    Scene::set_device_config_for_tests(std::move(config));
  }
  ~ScopedTracerConfig() { Scene::set_device_config_for_tests(tracer_config_from_environment()); }
  ScopedTracerConfig(const ScopedTracerConfig&) = delete;
  ScopedTracerConfig& operator=(const ScopedTracerConfig&) = delete;
};

// A scene provider that simply owns its scene.
class OwnedSceneProvider final : public ISceneProvider {
 public:
  Scene& scene() override { return scene_; }
  void set(std::vector<Scene::Segment> segments, std::vector<std::uint64_t> owners = {}) {
    scene_.update_geometry(std::move(segments), std::move(owners));
  }

 private:
  Scene scene_;
};

// Fixed sensors whose phases follow a caller-set rule instead of a generator.
class FixedSensorRegistry final : public ISensorRegistry {
 public:
  std::vector<kv::scene::SensorPose> poses;
  float phase = 0.0F;
  int randomize_calls = 0;

  std::span<const kv::scene::SensorPose> sensors(std::int64_t /*exclude*/) override {
    scratch_ = poses;
    for (auto& p : scratch_) p.phase = phase;
    return scratch_;
  }
  void randomize_phases(std::span<kv::scene::SensorPose> out) override {
    ++randomize_calls;
    for (auto& p : out) p.phase = phase;
  }

 private:
  std::vector<kv::scene::SensorPose> scratch_;
};

// The hits of one flat sub-ray from `origin` at world angle `angle`, no bounces.
inline SubRayHits cast_one_ray(const Scene& scene, kv::core::Vec2 origin, float angle,
                               float range_m, const MultipathSettings* multipath = nullptr,
                               std::vector<kv::core::Vec2>* rain = nullptr,
                               std::uint32_t seed = 7) {
  Mt19937 rng(seed);
  std::vector<kv::core::Vec2> drops;
  SubRayHits rec;
  const float angles[] = {angle};
  const float verticals[] = {0.0F};
  const auto view = scene.view();
  cast_subrays(view, CastPose{origin, 0.0F, range_m}, angles, verticals,
               std::span<SubRayHits>(&rec, 1), multipath, rng, Footprint{},
               rain != nullptr ? *rain : drops);
  return rec;
}

// Distance from (px, py) to the segment from (ax, ay) to (bx, by), in double precision.
inline double point_segment_distance(double px, double py, double ax, double ay, double bx,
                                     double by) {
  const double ex = bx - ax;
  const double ey = by - ay;
  const double ee = ex * ex + ey * ey;
  const double u = ee > 0.0 ? std::clamp(((px - ax) * ex + (py - ay) * ey) / ee, 0.0, 1.0) : 0.0;
  return std::hypot(ax + u * ex - px, ay + u * ey - py);
}

// Nearest crossing of a ray with a list of segments in the plane, by brute force.
struct OracleHit {
  bool hit = false;
  double t = 0.0;
  std::int64_t segment = -1;
  double second_t = 1e300;   // next crossing, to spot ambiguous rays
  double edge_margin = 1.0;  // how close to a segment end the nearest crossing lies (0..0.5)
};

inline OracleHit brute_force_hit(const std::vector<Scene::Segment>& segs, double ox, double oy,
                                 double angle, double range) {
  OracleHit best;
  const double dx = std::cos(angle);
  const double dy = std::sin(angle);
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const double ex = static_cast<double>(segs[i].b.x) - segs[i].a.x;
    const double ey = static_cast<double>(segs[i].b.y) - segs[i].a.y;
    const double den = dx * ey - dy * ex;
    if (std::fabs(den) < 1e-12) continue;
    const double wx = segs[i].a.x - ox;
    const double wy = segs[i].a.y - oy;
    const double t = (wx * ey - wy * ex) / den;
    const double u = (wx * dy - wy * dx) / den;
    if (t < 0.0 || t > range || u < 0.0 || u > 1.0) continue;
    if (!best.hit || t < best.t) {
      best.second_t = best.hit ? best.t : best.second_t;
      best.hit = true;
      best.t = t;
      best.segment = static_cast<std::int64_t>(i);
      best.edge_margin = std::min(u, 1.0 - u);
    } else if (t < best.second_t) {
      best.second_t = t;
    }
  }
  return best;
}

}  // namespace kv::simulation::testing
