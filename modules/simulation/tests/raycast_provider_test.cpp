#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <spdlog/common.h>

#include "kv/core/logging.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/simulation/motor_model.h"
#include "kv/simulation/raycast_scan_provider.h"
#include "raycast_test_support.h"
#include "recorded_scans.h"

namespace kv::simulation {
namespace {

using kv::devices::ScanResult;
using testing::FixedSensorRegistry;
using testing::fog_region;
using testing::OwnedSceneProvider;
using testing::pane;
using testing::reference_room;
using testing::reference_weather;
using testing::wall;

class HeldClock final : public kv::core::TimeSource {
 public:
  explicit HeldClock(std::int64_t t) : t_(t) {}
  std::int64_t now() const override { return t_; }

 private:
  std::int64_t t_;
};

std::vector<float> angles_around(float center, int count, float step) {
  std::vector<float> out;
  for (int i = 0; i < count; ++i) out.push_back(center + (i - count / 2) * step);
  return out;
}

RaycastScanProvider::Params full_params() {
  RaycastScanProvider::Params p;
  p.serial = "H0000001";
  return p;
}

ScanResult scan(RaycastScanProvider& provider, const std::vector<float>& angles) {
  ScanResult out;
  provider.next_scan(out, StepWindow{}, angles);
  return out;
}

TEST(RaycastProvider, WithoutSerialEachStepIsThePlainDistanceToTheFirstSurface) {
  OwnedSceneProvider scenes;
  scenes.set({wall(5, -10, 5, 10), pane(3, 0.2F, 0.5F)});
  RaycastScanProvider::Params p;
  p.max_mm = 6000;
  p.detection_max_mm = 8000;
  RaycastScanProvider provider(scenes, std::make_shared<HeldClock>(1234), p);
  // Straight ahead through the pane's gap, at the pane, up at 60 degrees, and backwards.
  const std::vector<float> angles{0.3F, 0.0F, std::numbers::pi_v<float> / 3.0F,
                                  std::numbers::pi_v<float>};
  const ScanResult out = scan(provider, angles);
  ASSERT_EQ(out.distances.size(), 4U);
  EXPECT_NEAR(out.distances[0], 5000.0 / std::cos(0.3), 1.0);
  // 1000 t truncated: a hit a last bit short of 3 m (on some processors' kernels) reads 2999.
  EXPECT_NEAR(out.distances[1], 3000, 1);  // the pane counts as a surface
  EXPECT_EQ(out.distances[2], 0);          // 10 m: beyond max_mm
  EXPECT_EQ(out.distances[3], 0);          // nothing behind
  EXPECT_TRUE(out.intensities.empty());
  EXPECT_TRUE(out.echoes.empty());
  EXPECT_EQ(out.timestamp_ns, 1234);
  EXPECT_EQ(out.status, kv::devices::kScanStatusOk);

  // Beyond the cast range the plain ray misses.
  p.max_mm = 65535;
  p.detection_max_mm = 4000;
  provider.set_params(p);
  EXPECT_EQ(scan(provider, {0.3F}).distances, std::vector<std::uint16_t>{0});
}

TEST(RaycastProvider, FiveMetreWallGivesItsDistanceAndIntensity) {
  OwnedSceneProvider scenes;
  scenes.set({wall(5, -10, 5, 10)});
  RaycastScanProvider provider(scenes, nullptr, full_params());
  const ScanResult out = scan(provider, angles_around(0.0F, 5, 0.0043633F));
  ASSERT_EQ(out.distances.size(), 5U);
  ASSERT_EQ(out.intensities.size(), 5U);
  EXPECT_TRUE(out.echoes.empty());
  EXPECT_NEAR(out.distances[2], 5000, 2);
  EXPECT_NEAR(out.intensities[2], 2000, 40);
  EXPECT_EQ(out.timestamp_ns, 0);
}

// The warnings the process logger wrote since `mark` that contain `text`.
std::size_t warnings_with(std::uint64_t mark, const std::string& text) {
  const auto snap = kv::core::LogBuffer::instance()->snapshot();
  const std::uint64_t fresh = std::min<std::uint64_t>(snap.total_pushed - mark, snap.lines.size());
  std::size_t n = 0;
  for (std::size_t i = snap.lines.size() - fresh; i < snap.lines.size(); ++i) {
    if (snap.lines[i].level == static_cast<std::int32_t>(spdlog::level::warn) &&
        snap.lines[i].text.find(text) != std::string::npos) {
      ++n;
    }
  }
  return n;
}

TEST(RaycastProvider, ReturnsPastTheStepCapAreIgnoredWithOneWarningPerProfile) {
  kv::core::logger();
  const auto mark = kv::core::LogBuffer::instance()->snapshot().total_pushed;
  const std::string warning =
      "echo formation keeps at most 128 returns per step; the profile's 400 sub-rays give "
      "more, and the rest are ignored";
  OwnedSceneProvider scenes;
  scenes.set({wall(5, -10, 5, 10)});
  auto p = full_params();
  p.beam.sub_ray_count = 400;  // every sub-ray hits the wall: far more returns than a step keeps
  RaycastScanProvider provider(scenes, nullptr, p);
  for (int i = 0; i < 3; ++i) {
    const ScanResult out = scan(provider, angles_around(0.0F, 3, 0.0043633F));
    EXPECT_NEAR(out.distances[1], 5000, 2);  // the kept returns still make the echo
  }
  EXPECT_EQ(warnings_with(mark, warning), 1U);

  // A new scan plane is the same profile: no second warning.
  p.beam.wobble_alpha_deg = 0.5F;
  provider.set_params(p);
  scan(provider, {0.0F});
  EXPECT_EQ(warnings_with(mark, warning), 1U);

  // Within the cap nothing is said; another profile that exceeds it is warned about again.
  p.beam.sub_ray_count = 21;
  provider.set_params(p);
  scan(provider, {0.0F});
  EXPECT_EQ(warnings_with(mark, "echo formation keeps at most"), 1U);
  p.beam.sub_ray_count = 400;
  provider.set_params(p);
  scan(provider, {0.0F});
  EXPECT_EQ(warnings_with(mark, warning), 2U);
}

TEST(RaycastProvider, DistanceAboveMaximumIsZeroButTheIntensityStays) {
  OwnedSceneProvider scenes;
  scenes.set({wall(5, -10, 5, 10)});
  auto p = full_params();
  p.max_mm = 4000;
  p.multiecho = true;
  RaycastScanProvider provider(scenes, nullptr, p);
  const ScanResult out = scan(provider, {0.0F});
  EXPECT_EQ(out.distances[0], 0);
  EXPECT_NEAR(out.intensities[0], 2000, 40);
  ASSERT_EQ(out.echoes.size(), 1U);
  EXPECT_EQ(out.echoes[0].count, 1);
  EXPECT_EQ(out.echoes[0].distance[0], 0);
  EXPECT_NEAR(out.echoes[0].intensity[0], 2000, 40);
}

TEST(RaycastProvider, GlassBeforeAWallGivesTwoEchoes) {
  OwnedSceneProvider scenes;
  scenes.set({pane(2, 10, 0.5F), wall(5, -10, 5, 10)});
  auto p = full_params();
  p.multiecho = true;
  RaycastScanProvider provider(scenes, nullptr, p);
  const ScanResult out = scan(provider, {0.0F});
  ASSERT_EQ(out.echoes.size(), 1U);
  const auto& rec = out.echoes[0];
  ASSERT_EQ(rec.count, 2);
  EXPECT_NEAR(rec.distance[0], 2000, 2);
  EXPECT_NEAR(rec.distance[1], 5000, 2);
  EXPECT_EQ(rec.distance[2], rec.distance[1]);
  EXPECT_NEAR(rec.position[1].first, 5.0F, 0.01F);
  EXPECT_EQ(out.distances[0], rec.distance[0]);
}

TEST(RaycastProvider, StepTimesFollowTheMotorSpeedAndDirection) {
  OwnedSceneProvider scenes;
  scenes.set({});
  MotorModel motor;
  motor.start_at(600.0F);
  struct Case {
    kv::devices::MotorDirection direction;
    std::vector<std::uint32_t> times;
  };
  const Case cases[] = {{kv::devices::MotorDirection::ccw, {0, 92, 185}},
                        {kv::devices::MotorDirection::cw, {185, 92, 0}}};
  for (const Case& c : cases) {
    auto p = full_params();
    p.step_count = 1081;
    p.motor_direction = c.direction;
    RaycastScanProvider provider(scenes, nullptr, p);
    EXPECT_TRUE(scan(provider, {0.0F, 0.1F, 0.2F}).step_times_us.empty());  // no motor yet
    provider.set_motor_model(&motor);
    EXPECT_EQ(scan(provider, {0.0F, 0.1F, 0.2F}).step_times_us, c.times);
  }
  MotorModel resting;
  RaycastScanProvider provider(scenes, nullptr, full_params());
  provider.set_motor_model(&resting);
  EXPECT_TRUE(scan(provider, {0.0F, 0.1F}).step_times_us.empty());
}

// Glass, rain, fog and noise: everything that draws random numbers.
void busy_scene(OwnedSceneProvider& scenes) {
  Scene::Segment rough = wall(8, -10, 8, 10);
  rough.reflectivity = 0.9F;
  rough.roughness = 0.3F;
  scenes.set({pane(3, 10, 0.6F), rough, wall(-10, 6, 10, 6), wall(-10, -6, 10, -6)});
  scenes.scene().set_regions({testing::rain_region({4.0F, 0.0F}, 3.0F, 5.0F, 400.0F, 4.0F),
                              testing::fog_region({6.0F, 0.0F}, 1.0F, 5.0F, 0.5F)});
}

RaycastScanProvider::Params noisy_params() {
  auto p = full_params();
  p.multiecho = true;
  p.noise.repeatability_max_mm = 10.0F;
  p.noise.accuracy_max_mm = 30.0F;
  p.noise.intensity_repeatability_counts = 40.0F;
  p.step_count = 181;
  return p;
}

TEST(RaycastProvider, SeededScansAreBitIdenticalRunAfterRun) {
  OwnedSceneProvider scenes;
  busy_scene(scenes);
  auto p = noisy_params();
  p.seed = 20240611U;
  const auto angles = angles_around(0.0F, 181, 0.0174533F);
  auto clock = std::make_shared<HeldClock>(5'000'000);
  std::vector<ScanResult> first;
  std::vector<ScanResult> second;
  std::vector<std::vector<kv::core::Vec2>> first_rain;
  std::vector<std::vector<kv::core::Vec2>> second_rain;
  for (auto* runs : {&first, &second}) {
    RaycastScanProvider provider(scenes, clock, p);
    for (int i = 0; i < 3; ++i) {
      runs->push_back(scan(provider, angles));
      auto rain = provider.take_ground_truth();
      (runs == &first ? first_rain : second_rain)
          .push_back(rain ? rain->points : std::vector<kv::core::Vec2>{});
    }
  }
  EXPECT_EQ(first, second);
  EXPECT_EQ(first_rain, second_rain);
  EXPECT_NE(first[0], first[1]);  // the noise advances from scan to scan
  bool any_rain = false;
  for (const auto& r : first_rain) any_rain = any_rain || !r.empty();
  EXPECT_TRUE(any_rain);
}

TEST(RaycastProvider, WithoutSeedTheSerialFixesTheNoiseButNotTheRain) {
  const auto angles = angles_around(0.0F, 181, 0.0174533F);
  {
    OwnedSceneProvider scenes;
    scenes.set({wall(5, -10, 5, 10), wall(-10, 4, 10, 4)});
    RaycastScanProvider a(scenes, nullptr, noisy_params());
    RaycastScanProvider b(scenes, nullptr, noisy_params());
    EXPECT_EQ(scan(a, angles), scan(b, angles));
  }
  OwnedSceneProvider scenes;
  busy_scene(scenes);
  RaycastScanProvider a(scenes, nullptr, noisy_params());
  RaycastScanProvider b(scenes, nullptr, noisy_params());
  scan(a, angles);
  scan(b, angles);
  const auto rain_a = a.take_ground_truth();
  const auto rain_b = b.take_ground_truth();
  ASSERT_TRUE(rain_a && rain_b);
  EXPECT_NE(rain_a->points, rain_b->points);
}

TEST(RaycastProvider, AnotherSensorPointingHereAddsAnEchoAtItsDistance) {
  OwnedSceneProvider scenes;
  scenes.set({});
  FixedSensorRegistry registry;
  auto p = full_params();
  p.sensor_registry = &registry;
  p.self_entity = 3;

  struct Case {
    const char* name;
    kv::scene::SensorPose other;
    float phase;
    std::uint16_t distance;
  };
  const float pi = std::numbers::pi_v<float>;
  const Case cases[] = {
      {"facing us", {5.0F, 0.0F, pi, 0.0F}, 0.0F, 5000},
      {"beam turned onto us", {0.0F, 5.0F, 0.0F, 0.0F}, -pi / 2.0F, 5000},
      {"within tolerance", {5.0F, 0.0F, pi, 0.0F}, 0.03F, 5000},
      {"beyond tolerance", {5.0F, 0.0F, pi, 0.0F}, 0.04F, 0},
      {"facing away", {5.0F, 0.0F, 0.0F, 0.0F}, 0.0F, 0},
      {"closer than a centimetre", {0.005F, 0.0F, pi, 0.0F}, 0.0F, 0},
      // A project file keeps any finite rotation: many turns are still a direction. One that
      // is not a number points at no one, and neither may stall the scan.
      {"a thousand turns, facing us", {5.0F, 0.0F, pi + 2000.0F * pi, 0.0F}, 0.0F, 5000},
      {"a thousand turns, facing away", {5.0F, 0.0F, 2000.0F * pi, 0.0F}, 0.0F, 0},
      {"infinite heading", {5.0F, 0.0F, INFINITY, 0.0F}, 0.0F, 0},
      {"heading not a number", {5.0F, 0.0F, std::nanf(""), 0.0F}, 0.0F, 0},
      {"position not a number", {std::nanf(""), 0.0F, pi, 0.0F}, 0.0F, 0},
  };
  for (const Case& c : cases) {
    registry.poses = {c.other};
    registry.phase = c.phase;
    RaycastScanProvider provider(scenes, nullptr, p);
    const ScanResult out = scan(provider, {-1.0F, 0.0F, 2.0F});
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(out.distances[i], c.distance) << c.name << " step " << i;
    }
    if (c.distance != 0) {
      EXPECT_NEAR(out.intensities[0], 625, 1) << c.name;  // 0.5 * 0.5 / 25
    }
  }
  EXPECT_GT(registry.randomize_calls, 0);

  // So many turns that taking one off leaves the number as it was: whether that beam meets us
  // is beyond single precision, but the scan ends and every step agrees.
  registry.poses = {{5.0F, 0.0F, 1e30F, 0.0F}};
  registry.phase = 0.0F;
  RaycastScanProvider spun(scenes, nullptr, p);
  const ScanResult out = scan(spun, {-1.0F, 0.0F, 2.0F});
  ASSERT_EQ(out.distances.size(), 3U);
  EXPECT_TRUE(out.distances[0] == 0 || out.distances[0] == 5000) << out.distances[0];
  EXPECT_EQ(out.distances[1], out.distances[0]);
  EXPECT_EQ(out.distances[2], out.distances[0]);

  registry.poses = {cases[0].other};
  registry.phase = 0.0F;
  p.crosstalk.enabled = false;
  RaycastScanProvider off(scenes, nullptr, p);
  EXPECT_EQ(scan(off, {0.0F}).distances[0], 0);
}

TEST(RaycastProvider, RainGroundTruthIsHandedOutOnce) {
  OwnedSceneProvider scenes;
  busy_scene(scenes);
  auto p = noisy_params();
  p.seed = 9U;
  RaycastScanProvider provider(scenes, std::make_shared<HeldClock>(777), p);
  const auto angles = angles_around(0.0F, 181, 0.0174533F);
  scan(provider, angles);
  const auto rain = provider.take_ground_truth();
  ASSERT_TRUE(rain.has_value());
  EXPECT_FALSE(rain->points.empty());
  EXPECT_EQ(rain->capture_time, 777);
  for (const auto& q : rain->points) {
    EXPECT_GE(q.x, 1.0F - 1e-4F);  // inside the rain box, in front of the far wall
    EXPECT_LE(q.x, 7.0F + 1e-4F);
  }
  EXPECT_FALSE(provider.take_ground_truth().has_value());

  scenes.scene().set_regions({});
  scan(provider, angles);
  EXPECT_FALSE(provider.take_ground_truth().has_value());
}

TEST(RaycastProvider, GroundTruthRecordsTheCentralRaysFirstSurface) {
  OwnedSceneProvider scenes;
  scenes.set({wall(5, -1, 5, 1), wall(-1, 5, 1, 5)}, {101, 202});
  auto p = full_params();
  p.collect_ground_truth = true;
  RaycastScanProvider provider(scenes, std::make_shared<HeldClock>(99), p);
  EXPECT_EQ(provider.latest_ground_truth(), nullptr);
  const float up = std::numbers::pi_v<float> / 2.0F;
  scan(provider, {0.0F, up, std::numbers::pi_v<float>});
  const auto truth = provider.latest_ground_truth();
  ASSERT_NE(truth, nullptr);
  EXPECT_EQ(truth->sequence, 1U);
  EXPECT_EQ(truth->capture_time, 99);
  ASSERT_EQ(truth->points.size(), 3U);
  EXPECT_NEAR(truth->points[0].distance_mm, 5000.0F, 1.0F);
  EXPECT_EQ(truth->points[0].segment, 0);
  EXPECT_EQ(truth->points[0].owner, 101U);
  EXPECT_NEAR(truth->points[0].incidence_rad, 0.0F, 0.01F);
  EXPECT_EQ(truth->points[1].segment, 1);
  EXPECT_EQ(truth->points[1].owner, 202U);
  EXPECT_EQ(truth->points[2].segment, -1);
  EXPECT_EQ(truth->points[2].owner, 0U);
  EXPECT_EQ(truth->points[2].distance_mm, 0.0F);

  scan(provider, {0.0F});
  EXPECT_EQ(provider.latest_ground_truth()->sequence, 2U);
  EXPECT_EQ(truth->points.size(), 3U);  // the earlier reader keeps its own copy
}

TEST(RaycastProvider, SceneNeverBuiltGivesMissesInBothModes) {
  OwnedSceneProvider scenes;
  RaycastScanProvider full(scenes, nullptr, full_params());
  RaycastScanProvider simple(scenes, nullptr, RaycastScanProvider::Params{});
  EXPECT_EQ(scan(full, {0.0F, 1.0F}).distances, (std::vector<std::uint16_t>{0, 0}));
  EXPECT_EQ(scan(simple, {0.0F, 1.0F}).distances, (std::vector<std::uint16_t>{0, 0}));
}

void non_finite_rays_give_misses() {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  const std::vector<float> angles{0.0F, nan, inf, -inf, 0.0F};
  struct Case {
    const char* what;
    RaycastScanProvider::Params params;
    bool glass;  // a pane sends the full path ray by ray instead of in packets
  };
  RaycastScanProvider::Params overflowing = full_params();
  overflowing.beam.fast_divergence_mrad = 1e38F;
  overflowing.beam.gaussian_waist_factor = 1e38F;
  const Case cases[] = {
      {"plain distances", RaycastScanProvider::Params{}, false},
      {"full model in packets", full_params(), false},
      {"full model ray by ray", full_params(), true},
      {"sub-ray pattern that overflows, packets", overflowing, false},
      {"sub-ray pattern that overflows, ray by ray", overflowing, true},
  };
  for (const auto& c : cases) {
    OwnedSceneProvider scenes;
    std::vector<Scene::Segment> segments{wall(5, -10, 5, 10)};
    if (c.glass) segments.push_back(pane(-3, 0.2F, 0.5F));
    scenes.set(segments);
    RaycastScanProvider provider(scenes, nullptr, c.params);
    const ScanResult out = scan(provider, angles);
    ASSERT_EQ(out.distances.size(), angles.size()) << c.what;
    EXPECT_NEAR(out.distances[0], 5000, 2) << c.what;
    EXPECT_NEAR(out.distances[4], 5000, 2) << c.what;
    for (std::size_t i = 1; i <= 3; ++i) EXPECT_EQ(out.distances[i], 0) << c.what << " step " << i;
  }

  OwnedSceneProvider scenes;
  scenes.set({wall(5, -10, 5, 10)});
  RaycastScanProvider provider(scenes, nullptr, full_params());
  provider.set_pose({nan, 0.0F}, 0.0F);
  EXPECT_EQ(scan(provider, {0.0F, 0.1F}).distances, (std::vector<std::uint16_t>{0, 0}));
}

// A value that overflowed on its way to a ray (a huge resolution, divergence or waist factor
// from a profile) must give a miss for that step, never a ray the tracer cannot take: on this
// processor's kernels, and on those of processors without sixteen-wide ones, which cast every
// lane of a packet whose tnear is not past its tfar, whatever its valid mask says.
TEST(RaycastProvider, NonFiniteRaysAreNotCastAndGiveMisses) {
  for (const char* tracer : {"", "max_isa=avx2", "max_isa=sse4.2", "max_isa=sse2"}) {
    SCOPED_TRACE(tracer);
    const testing::ScopedTracerConfig kernels(tracer);
    non_finite_rays_give_misses();
  }
}

// Every wall lies within the scene's coordinate bounds, so a sensor placed outside them (by a
// file or by hand) sees nothing; far beyond them the tracer could not even take its rays. A
// heading that is not a number (a value beyond single precision from a file, or an edit that
// overflowed) points the beam nowhere: the same. Not even another sensor's crosstalk reaches
// such a sensor, and a pose within the scene again restores the scans.
TEST(RaycastProvider, ASensorOutsideTheSceneBoundsOrWithoutAHeadingSeesNothing) {
  RaycastScanProvider::Params multiecho = full_params();
  multiecho.multiecho = true;
  multiecho.collect_ground_truth = true;
  struct Case {
    const char* what;
    RaycastScanProvider::Params params;
    bool glass;
  };
  const Case cases[] = {
      {"plain distances", RaycastScanProvider::Params{}, false},
      {"full model in packets", full_params(), false},
      {"full model ray by ray", full_params(), true},
      {"multi-echo with ground truth", multiecho, true},
  };
  const float pi = std::numbers::pi_v<float>;
  struct Pose {
    kv::core::Vec2 position;
    float heading;
  };
  const Pose blind[] = {{{1e20F, 0.0F}, pi},       {{0.0F, -1e20F}, pi},
                        {{100000.5F, 0.0F}, pi},   {{0.0F, 0.0F}, INFINITY},
                        {{0.0F, 0.0F}, -INFINITY}, {{0.0F, 0.0F}, std::nanf("")}};
  const float edge = Scene::kMaxCoordinateM;
  for (const auto& c : cases) {
    OwnedSceneProvider scenes;
    // A wall on the bound itself, one metre ahead of a sensor just within it.
    std::vector<Scene::Segment> segments{wall(edge, -10, edge, 10), wall(5, -10, 5, 10)};
    if (c.glass) segments.push_back(pane(-3, 0.2F, 0.5F));
    scenes.set(segments);
    // Another sensor 2 m ahead of the origin whose beam points at it.
    FixedSensorRegistry registry;
    registry.poses = {{2.0F, 0.0F, pi, 0.0F}};
    auto params = c.params;
    params.sensor_registry = &registry;
    params.self_entity = 3;
    RaycastScanProvider provider(scenes, nullptr, params);
    for (const auto& pose : blind) {
      SCOPED_TRACE(::testing::Message() << c.what << " at " << pose.position.x << ", "
                                        << pose.position.y << " heading " << pose.heading);
      provider.set_pose(pose.position, pose.heading);
      const ScanResult out = scan(provider, {-0.1F, 0.0F, 0.1F});
      EXPECT_EQ(out.distances, (std::vector<std::uint16_t>{0, 0, 0}));
      EXPECT_EQ(out.status, kv::devices::kScanStatusOk);
      if (!c.params.serial.empty()) {
        EXPECT_EQ(out.intensities, (std::vector<std::uint16_t>{0, 0, 0}));
      }
      if (c.params.multiecho) {
        ASSERT_EQ(out.echoes.size(), 3U);
        for (const auto& record : out.echoes) EXPECT_EQ(record.count, 0);
      }
      if (c.params.collect_ground_truth) {
        const auto truth = provider.latest_ground_truth();
        ASSERT_NE(truth, nullptr);
        ASSERT_EQ(truth->points.size(), 3U);
        for (const auto& point : truth->points) EXPECT_EQ(point.segment, -1);
      }
    }
    provider.set_pose({edge - 1.0F, 0.0F}, 0.0F);
    // Single precision this far out keeps the distance to about a centimetre.
    EXPECT_NEAR(scan(provider, {0.0F}).distances[0], 1000, 20) << c.what;
  }
}

TEST(RaycastProvider, PoseChangesApplyToTheNextScan) {
  OwnedSceneProvider scenes;
  scenes.set({wall(5, -10, 5, 10)});
  RaycastScanProvider provider(scenes, nullptr, RaycastScanProvider::Params{});
  // Within a millimetre: the distance is 1000 t truncated, and some processors' kernels give a t
  // a last bit short of the whole metre.
  EXPECT_NEAR(scan(provider, {0.0F}).distances[0], 5000, 1);
  provider.set_pose({1.0F, 0.0F}, 0.0F);
  EXPECT_NEAR(scan(provider, {0.0F}).distances[0], 4000, 1);
  provider.set_pose({1.0F, 0.0F}, std::numbers::pi_v<float>);
  EXPECT_NEAR(scan(provider, {std::numbers::pi_v<float>}).distances[0], 4000, 1);
}

// The provider keeps every step's sub-ray directions while the heading and step angles stay;
// a turn or other steps must be cast as a fresh provider casts them.
TEST(RaycastProvider, ScansFollowEveryChangeOfHeadingAndStepAngles) {
  OwnedSceneProvider scenes;
  scenes.set(reference_room(50));
  auto params = full_params();
  params.multipath.enabled = false;  // no bounce draws: a fresh provider gives the same scan
  params.max_mm = 30000;             // the room's walls lie beyond the default 10 m
  params.position = {0.5F, -0.5F};
  const std::vector<float> fine = angles_around(0.3F, 41, 0.01F);
  const std::vector<float> coarse = angles_around(-1.0F, 41, 0.05F);
  RaycastScanProvider reused(scenes, nullptr, params);
  struct Turn {
    float heading;
    const std::vector<float>* angles;
  };
  const Turn turns[] = {
      {0.0F, &fine}, {0.0F, &fine}, {0.7F, &fine}, {0.7F, &coarse}, {0.0F, &fine}};
  for (const Turn& t : turns) {
    reused.set_pose(params.position, t.heading);
    auto p = params;
    p.heading = t.heading;
    RaycastScanProvider fresh(scenes, nullptr, p);
    const ScanResult got = scan(reused, *t.angles);
    EXPECT_EQ(got, scan(fresh, *t.angles)) << "heading " << t.heading;
    EXPECT_FALSE(std::all_of(got.distances.begin(), got.distances.end(),
                             [](std::uint16_t d) { return d == 0; }));
  }
}

TEST(RaycastProvider, ParamsFromAProfileClampRangesToSixteenBits) {
  kv::devices::DeviceProfile profile;
  profile.range.max_mm = 70000;
  profile.range.detection_max_mm = 80000;
  profile.range.min_mm = 20;
  profile.geometry.first_step = 10;
  profile.geometry.last_step = 20;
  profile.identity.serial = "X1";
  profile.capabilities.multiecho = true;
  profile.timing.motor_direction = kv::devices::MotorDirection::cw;
  const auto p = make_raycast_params(profile);
  EXPECT_EQ(p.max_mm, 65535);
  EXPECT_EQ(p.detection_max_mm, 65535);
  EXPECT_EQ(p.min_mm, 20);
  EXPECT_EQ(p.step_count, 11);
  EXPECT_EQ(p.serial, "X1");
  EXPECT_TRUE(p.multiecho);
  EXPECT_EQ(p.motor_direction, kv::devices::MotorDirection::cw);
}

// The packet path casts the sub-rays of consecutive steps together; every step must come out as
// the single-ray path gives it. A fog region without density changes no ray but turns the packet
// path off, so the second provider takes the single-ray path over the same surfaces.
TEST(RaycastProvider, PacketScanOfAScatteredRoomEqualsTheSingleRayScanStepForStep) {
  const auto profile = kv::devices::profile::builtin_msr1a();
  const std::vector<float> angles = profile.step_angles_rad();
  auto params = make_raycast_params(profile);
  params.seed = 7U;
  params.multipath.enabled = false;  // bounces walk ray by ray: no packets at all
  params.collect_ground_truth = true;
  params.multiecho = true;
  for (const int segments : {50, 1000}) {
    SCOPED_TRACE(segments);
    OwnedSceneProvider packed;
    packed.set(reference_room(segments));
    OwnedSceneProvider single;
    single.set(reference_room(segments));
    single.scene().set_regions({fog_region({30.0F, 30.0F}, 1.0F, 1.0F, 0.0F)});
    ASSERT_FALSE(single.scene().view().regions().empty());
    auto clock = std::make_shared<HeldClock>(1);
    RaycastScanProvider a(packed, clock, params);
    RaycastScanProvider b(single, clock, params);
    for (int round = 0; round < 2; ++round) {
      const ScanResult from_packets = scan(a, angles);
      const ScanResult from_single = scan(b, angles);
      ASSERT_EQ(from_packets.distances.size(), angles.size());
      for (std::size_t i = 0; i < angles.size(); ++i) {
        ASSERT_EQ(from_packets.distances[i], from_single.distances[i]) << "step " << i;
        ASSERT_EQ(from_packets.intensities[i], from_single.intensities[i]) << "step " << i;
        ASSERT_EQ(from_packets.echoes[i], from_single.echoes[i]) << "step " << i;
      }
      EXPECT_EQ(from_packets, from_single);
      const auto truth_a = a.latest_ground_truth();
      const auto truth_b = b.latest_ground_truth();
      ASSERT_TRUE(truth_a && truth_b);
      ASSERT_EQ(truth_a->points.size(), truth_b->points.size());
      for (std::size_t i = 0; i < truth_a->points.size(); ++i) {
        EXPECT_EQ(truth_a->points[i].distance_mm, truth_b->points[i].distance_mm) << "step " << i;
        EXPECT_EQ(truth_a->points[i].segment, truth_b->points[i].segment) << "step " << i;
      }
    }
  }
}

// Multipath scans take their sub-rays' first hits from packets and walk on ray by ray only
// where a sub-ray meets a pane first or bounces into a leg that can record something; a bounce
// whose leg is not cast still draws its number. Each scan must be the single-ray path's, step
// for step, drawing what it draws: a fog region without density changes no ray but keeps the
// second provider on the single-ray path, and a last scan in rain, whose drops come from the
// generator the walks draw from, shows whether both left it alike.
class MultipathFromFirstHits : public ::testing::Test {
 protected:
  static RaycastScanProvider::Params served() {
    auto p = make_raycast_params(kv::devices::profile::builtin_msr1a());
    p.seed = 5U;
    p.multiecho = true;
    p.collect_ground_truth = true;
    return p;
  }

  enum class Corner { wall, ledge, retroreflector };

  // Two walls meeting in an inside corner at (0.5, 0.5), the second 5e-7 m above the first's
  // end: a sub-ray aimed at the corner bounces off the first into a leg that meets the second
  // within the walk's tolerance, and records it. As a ledge the second is a fifth of a
  // millimetre long and ends short of the first: every sub-ray of the step aimed at the
  // corner then meets the first wall.
  static std::vector<Scene::Segment> inside_corner(float roughness, Corner kind = Corner::wall) {
    Scene::Segment a = wall(0.5F, -1.0F, 0.5F, 1.0F);
    const float y = 0.5F + 5e-7F;
    Scene::Segment b = kind == Corner::ledge ? wall(0.4998F, y, 0.49999F, y) : wall(-1, y, 0.5F, y);
    for (Scene::Segment* s : {&a, &b}) {
      s->reflectivity = 0.9F;
      s->roughness = roughness;
    }
    if (kind == Corner::retroreflector) {
      a.scatter_mode = Scene::kScatterRetroreflective;
      a.retro_gain = 1.0F;
      a.retro_cutoff_deg = 60.0F;
    }
    return {a, b, wall(-1.0F, -1.0F, 0.5F, -1.0F)};
  }

  // Scans of the fast and the single-ray provider, step by step; returns the fast scans.
  static std::vector<ScanResult> expect_single_ray_scans(const std::vector<Scene::Segment>& scene,
                                                         const RaycastScanProvider::Params& params,
                                                         const std::vector<float>& angles) {
    OwnedSceneProvider fast_scenes;
    fast_scenes.set(scene);
    OwnedSceneProvider single_scenes;
    single_scenes.set(scene);
    const Scene::Region no_fog = fog_region({90.0F, 90.0F}, 1.0F, 1.0F, 0.0F);
    single_scenes.scene().set_regions({no_fog});
    auto clock = std::make_shared<HeldClock>(3);
    RaycastScanProvider fast(fast_scenes, clock, params);
    RaycastScanProvider single(single_scenes, clock, params);
    std::vector<ScanResult> scans;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const ScanResult got = scan(fast, angles);
      const ScanResult want = scan(single, angles);
      EXPECT_EQ(got.distances, want.distances);
      EXPECT_EQ(got.intensities, want.intensities);
      for (std::size_t i = 0; i < std::min(got.echoes.size(), want.echoes.size()); ++i) {
        EXPECT_EQ(got.echoes[i], want.echoes[i]) << "step " << i;
      }
      EXPECT_EQ(got, want);
      const auto got_truth = fast.latest_ground_truth();
      const auto want_truth = single.latest_ground_truth();
      if (params.collect_ground_truth) {
        EXPECT_TRUE(got_truth && want_truth);
        for (std::size_t i = 0; got_truth && want_truth && i < want_truth->points.size(); ++i) {
          const GroundTruthPoint& g = got_truth->points.at(i);
          const GroundTruthPoint& w = want_truth->points[i];
          EXPECT_EQ(g.distance_mm, w.distance_mm) << "step " << i;
          EXPECT_EQ(g.segment, w.segment) << "step " << i;
          EXPECT_EQ(g.owner, w.owner) << "step " << i;
          EXPECT_EQ(g.normal, w.normal) << "step " << i;
          EXPECT_EQ(g.incidence_rad, w.incidence_rad) << "step " << i;
        }
      }
      scans.push_back(got);
    }
    const Scene::Region rain = testing::rain_region({0.0F, 0.0F}, 20.0F, 20.0F, 800.0F, 3.0F);
    fast_scenes.scene().set_regions({rain});
    single_scenes.scene().set_regions({rain, no_fog});
    EXPECT_EQ(scan(fast, angles), scan(single, angles));
    const auto got_rain = fast.take_ground_truth();
    const auto want_rain = single.take_ground_truth();
    EXPECT_TRUE(got_rain && want_rain);
    if (got_rain && want_rain) {
      EXPECT_EQ(got_rain->points, want_rain->points);
    }
    return scans;
  }
};

TEST_F(MultipathFromFirstHits, RoomsOfOpaqueWallsScanAsTheSingleRayPath) {
  const std::vector<float> steps = kv::devices::profile::builtin_msr1a().step_angles_rad();
  std::vector<Scene::Segment> mirrors = testing::default_room();
  for (auto& s : mirrors) {
    s.roughness = 0.0F;
    s.reflectivity = 0.9F;
  }
  std::vector<Scene::Segment> glass = testing::default_room();
  glass.push_back(pane(2.0F, 1.0F, 0.5F));    // glass before the first opaque hit
  glass.push_back(pane(-3.0F, 1.0F, 0.02F));  // a faint mirror that bounces but is no wall
  struct Case {
    const char* what;
    std::vector<Scene::Segment> scene;
    std::int32_t max_bounces;
  };
  const Case cases[] = {
      {"default room", testing::default_room(), 1},
      {"default room, three bounces", testing::default_room(), 3},
      {"room of mirrors, three bounces", mirrors, 3},
      {"room with panes", glass, 2},
      {"scattered room", reference_room(1000), 1},
      {"tangle of crossing walls, too dense to map", testing::random_walls(5, 1000, 5, 8, 12), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto params = served();
    params.multipath.max_bounces = c.max_bounces;
    expect_single_ray_scans(c.scene, params, steps);
  }
}

TEST_F(MultipathFromFirstHits, ABounceIntoACornerRecordsWhatTheSingleRayPathRecords) {
  // Steps a quarter degree apart; the middle one's central sub-ray meets the corner.
  const std::vector<float> steps = angles_around(std::numbers::pi_v<float> / 4.0F, 9, 0.0043633F);
  struct Case {
    const char* what;
    std::vector<Scene::Segment> scene;
    std::int32_t max_bounces;
  };
  const Case cases[] = {
      {"mirrors, one bounce", inside_corner(0.0F), 1},
      {"mirrors, three bounces", inside_corner(0.0F), 3},
      {"mirror and ledge", inside_corner(0.0F, Corner::ledge), 1},
      {"rough, one bounce", inside_corner(0.5F), 1},
      {"rough, three bounces", inside_corner(0.5F), 3},
      {"rough wall and ledge", inside_corner(0.5F, Corner::ledge), 2},
      {"retroreflector", inside_corner(0.5F, Corner::retroreflector), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto params = served();
    params.multipath.max_bounces = c.max_bounces;
    const auto scans = expect_single_ray_scans(c.scene, params, steps);
    if (std::string(c.what).rfind("mirror", 0) == 0) {
      // The fixture does what it is for: the corner's second wall shows in the echo.
      params.multipath.enabled = false;
      OwnedSceneProvider scenes;
      scenes.set(c.scene);
      RaycastScanProvider plain(scenes, std::make_shared<HeldClock>(3), params);
      EXPECT_NE(scan(plain, steps).echoes[4], scans[0].echoes[4]);
    }
  }
}

TEST_F(MultipathFromFirstHits, CrosstalkAddsItsEchoOnTopOfTheFirstHits) {
  FixedSensorRegistry registry;
  registry.poses = {{4.0F, 0.0F, std::numbers::pi_v<float>, 0.0F}};  // beams at us from 4 m
  auto params = served();
  params.sensor_registry = &registry;
  params.self_entity = 3;
  const auto scans = expect_single_ray_scans(
      testing::default_room(), params, kv::devices::profile::builtin_msr1a().step_angles_rad());
  // Every step holds the crosstalk echo as well as the wall's.
  for (const auto& rec : scans[0].echoes) {
    ASSERT_GE(rec.count, 1);
    EXPECT_NEAR(rec.distance[0], 4000, 120);
  }
}

// The scans of the raycast bench's six scenes, as the code gave them when the faster paths came
// in: every change to casting or echo formation must leave them as they were, within what
// another processor changes (recorded_scans.h). The second column reports every echo and records
// ground truth, so merging in groups, echo positions and the central ray's first hit count too.
std::string bench_recording(int segments, bool weather, bool detailed) {
  return "bench_" + std::to_string(segments) + (weather ? "_weather" : "_plain") +
         (detailed ? "_detailed" : "");
}

testing::Recording scan_bench_scene(
    OwnedSceneProvider& scenes, bool weather, bool detailed,
    const std::function<void(RaycastScanProvider::Params&)>& edit = nullptr) {
  const auto profile = kv::devices::profile::builtin_msr1a();
  auto params = make_raycast_params(profile);
  params.multipath.enabled = weather;
  params.seed = 1U;
  params.multiecho = detailed;
  params.collect_ground_truth = detailed;
  if (edit) edit(params);
  RaycastScanProvider provider(scenes, std::make_shared<HeldClock>(1), params);
  return testing::record_scans(provider, profile.step_angles_rad(), 2, detailed, detailed);
}

TEST(RaycastProvider, BenchScenesScanAsRecorded) {
  for (const int segments : {50, 1000, 10000}) {
    for (const bool weather : {false, true}) {
      SCOPED_TRACE(::testing::Message() << segments << (weather ? " weather" : " plain"));
      OwnedSceneProvider scenes;
      scenes.set(reference_room(segments, weather));
      if (weather) scenes.scene().set_regions(reference_weather());
      for (const bool detailed : {false, true}) {
        testing::expect_as_recorded(bench_recording(segments, weather, detailed),
                                    scan_bench_scene(scenes, weather, detailed));
      }
    }
  }
}

enum class Column { served, detailed, plain };

// Scans one of the profile scenes in one column and compares it with its recording.
void expect_profile_scene_as_recorded(std::size_t index, int segments, Column column) {
  const auto& entry = kv::devices::profile::builtin_profiles()[index];
  SCOPED_TRACE(::testing::Message()
               << entry.name << " " << segments << " column " << static_cast<int>(column));
  const auto profile = entry.make();
  OwnedSceneProvider scenes;
  scenes.set(segments == 0 ? testing::default_room() : reference_room(segments));
  auto params = make_raycast_params(profile);
  params.seed = 1U;
  const bool detailed = column == Column::detailed;
  if (detailed) {
    params.multiecho = true;
    params.collect_ground_truth = true;
  }
  if (column == Column::plain) params.multipath.enabled = false;
  RaycastScanProvider provider(scenes, std::make_shared<HeldClock>(1), params);
  const std::string room = segments == 0 ? "default_room" : std::to_string(segments);
  const std::string name = index == 0 && segments != 0 ? bench_recording(segments, false, detailed)
                                                       : std::string(entry.name) + "_" + room +
                                                             (detailed ? "_detailed" : "_served");
  testing::expect_as_recorded(
      name, testing::record_scans(provider, profile.step_angles_rad(), 2, params.multiecho,
                                  params.collect_ground_truth));
}

// The raycast bench's profile scenes: every built-in profile as a server serves it, on the
// headless server's default room and the reference rooms of 1 000 and 10 000 segments, as the
// code gave them when every sub-ray of a multipath scan still walked ray by ray. Two columns:
// as served, and as served with every echo and ground truth recorded. In rooms of opaque walls
// no bounce ever records a hit, so the scans with multipath turned off are the served ones; and
// msr1a's in the reference rooms are the bench's plain scans (its own multipath changes nothing
// there).
TEST(RaycastProvider, ProfileScenesScanAsRecorded) {
  for (const std::size_t profile : {0U, 1U, 2U}) {
    for (const int segments : {0, 1000, 10000}) {
      for (const Column column : {Column::served, Column::detailed, Column::plain}) {
        expect_profile_scene_as_recorded(profile, segments, column);
      }
    }
  }
}

// The recorded scans hold on the kernels the ray tracer gives processors other than this one
// (KV_TEST_TRACER_CONFIG runs every test so): here a few of them, on every run, whatever this
// processor has.
TEST(RaycastProvider, RecordedScansHoldOnOtherProcessorsKernels) {
  if (testing::recording_scans()) GTEST_SKIP() << "recording";
  for (const char* tracer : {"max_isa=avx2", "max_isa=sse4.2"}) {
    SCOPED_TRACE(tracer);
    const testing::ScopedTracerConfig kernels(tracer);
    for (const bool weather : {false, true}) {
      const int segments = weather ? 1000 : 50;
      OwnedSceneProvider scenes;
      scenes.set(reference_room(segments, weather));
      if (weather) scenes.scene().set_regions(reference_weather());
      testing::expect_as_recorded(bench_recording(segments, weather, true),
                                  scan_bench_scene(scenes, weather, true));
    }
    expect_profile_scene_as_recorded(2, 0, Column::detailed);
  }
}

// The comparison with a recording tells a real change from what another processor does: each of
// these small changes of the scene or the profile makes the bench's smallest scene scan outside
// the tolerance.
TEST(RaycastProvider, RecordedScansTellARealChange) {
  if (testing::recording_scans()) GTEST_SKIP() << "recording";
  const auto recorded = testing::read_recording(bench_recording(50, false, true));
  ASSERT_TRUE(recorded.has_value());
  using Edit = std::function<void(RaycastScanProvider::Params&)>;
  struct Case {
    const char* what;
    float reflectivity;    // of every segment
    kv::core::Vec2 shift;  // of every segment, metres
    Edit edit;
  };
  const Case cases[] = {
      {"reflectivity 0.8 to 0.79", 0.79F, {}, nullptr},
      {"every wall 3 mm further along x", 0.8F, {0.003F, 0.0F}, nullptr},
      {"fast divergence 16 to 16.5 mrad",
       0.8F,
       {},
       [](RaycastScanProvider::Params& p) { p.beam.fast_divergence_mrad = 16.5F; }},
      {"another noise seed", 0.8F, {}, [](RaycastScanProvider::Params& p) { p.seed = 2U; }},
      {"heading turned by a hundredth of a degree",
       0.8F,
       {},
       [](RaycastScanProvider::Params& p) { p.heading = 0.000175F; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Scene::Segment> room = reference_room(50);
    for (auto& s : room) {
      s.reflectivity = c.reflectivity;
      s.a = {s.a.x + c.shift.x, s.a.y + c.shift.y};
      s.b = {s.b.x + c.shift.x, s.b.y + c.shift.y};
    }
    OwnedSceneProvider scenes;
    scenes.set(room);
    const testing::Deviation dev =
        testing::compare(*recorded, scan_bench_scene(scenes, false, true, c.edit));
    EXPECT_FALSE(dev.within_tolerance()) << dev.describe();
  }
}

}  // namespace
}  // namespace kv::simulation
