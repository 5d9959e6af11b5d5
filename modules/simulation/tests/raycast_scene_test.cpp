#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "kv/core/logging.h"
#include "kv/simulation/ground_truth.h"
#include "kv/simulation/scene.h"
#include "raycast_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define KV_SCENE_TEST_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_SCENE_TEST_LEAK_CHECKS 1
#endif
#endif
#ifdef KV_SCENE_TEST_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

namespace kv::simulation {
namespace {

// While one lives, what this thread allocates is left out of the leak check at exit.
struct LeakChecksPaused {
#ifdef KV_SCENE_TEST_LEAK_CHECKS
  LeakChecksPaused() { __lsan_disable(); }
  ~LeakChecksPaused() { __lsan_enable(); }
#else
  LeakChecksPaused() {}
  ~LeakChecksPaused() {}
#endif
  LeakChecksPaused(const LeakChecksPaused&) = delete;
  LeakChecksPaused& operator=(const LeakChecksPaused&) = delete;
};

using testing::cast_one_ray;
using testing::wall;

std::string last_log_line() {
  const auto snap = kv::core::LogBuffer::instance()->snapshot();
  return snap.lines.empty() ? std::string() : snap.lines.back().text;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(RaycastScene, NoStructureBeforeFirstRebuildAndEmptySceneMisses) {
  Scene scene;
  EXPECT_EQ(scene.view().embree(), nullptr);
  EXPECT_EQ(cast_one_ray(scene, {0, 0}, 0.0F, 30.0F).count, 0);

  scene.update_geometry({}, {});
  EXPECT_NE(scene.view().embree(), nullptr);
  for (float a = -3.0F; a < 3.0F; a += 0.5F) {
    EXPECT_EQ(cast_one_ray(scene, {0, 0}, a, 30.0F).count, 0) << a;
  }
}

TEST(RaycastScene, HitReportsSegmentNormalAndOwner) {
  Scene scene;
  scene.update_geometry({wall(0, 3, 1, 3), wall(5, -1, 5, 1)}, {41, 42});
  const SubRayHits rec = cast_one_ray(scene, {0, 0}, 0.0F, 30.0F);
  ASSERT_EQ(rec.count, 1);
  EXPECT_NEAR(rec.hits[0].distance_mm, 5000.0F, 0.5F);
  EXPECT_EQ(rec.hits[0].primitive / 2, 1);
  const auto view = scene.view();
  // From a to b pointing +y, the stored normal is (1, 0).
  EXPECT_EQ(view.normal(1), (kv::core::Vec2{1.0F, -0.0F}));
  EXPECT_EQ(view.owner(1), 42U);
  EXPECT_EQ(view.owner(2), 0U);
  EXPECT_EQ(view.normal(-1), kv::core::Vec2{});
  EXPECT_FLOAT_EQ(view.segment(99).reflectivity, 0.8F);
  EXPECT_FLOAT_EQ(view.segment(99).retro_cutoff_deg, 45.0F);
}

TEST(RaycastScene, ZeroLengthSegmentKeepsItsSlotWithZeroNormal) {
  Scene scene;
  scene.update_geometry({wall(1, 1, 1, 1), wall(5, -1, 5, 1)}, {});
  {
    const auto view = scene.view();
    ASSERT_EQ(view.segments().size(), 2U);
    EXPECT_EQ(view.normal(0), kv::core::Vec2{});
    // Its two end points coincide: 2 vertices, plus the wall's 4.
    EXPECT_EQ(view.vertex_count(), 6U);
  }
  // The degenerate pair still occupies triangles 0 and 1, so the wall stays segment 1.
  const SubRayHits rec = cast_one_ray(scene, {0, 0}, 0.0F, 30.0F);
  ASSERT_EQ(rec.count, 1);
  EXPECT_EQ(rec.hits[0].primitive / 2, 1);
}

TEST(RaycastScene, OutlinesMeetingAtACornerShareItsVertices) {
  Scene scene;
  // Two unit squares touching at (1, 1); the second's corner is off by 0.3 um, as after a
  // rotation, and still shares the vertex.
  const float e = 0.3e-6F;
  scene.update_geometry(
      {wall(0, 0, 1, 0), wall(1, 0, 1, 1), wall(1, 1, 0, 1), wall(0, 1, 0, 0),
       wall(1 + e, 1 - e, 2, 1), wall(2, 1, 2, 2), wall(2, 2, 1, 2), wall(1, 2, 1 + e, 1 - e)},
      {});
  // 7 distinct corners, each at z = -1 and z = +1.
  EXPECT_EQ(scene.view().vertex_count(), 14U);
}

// A bounce leaves its surface a tenth of a millimetre off it and reaches a hundredth beyond:
// it may meet something only where another segment passes that close. The answer may err on
// the safe side (crowded) but never claim room where a segment is near.
TEST(RaycastScene, CrowdedNearSaysNoOnlyWhereEveryOtherSegmentIsFarther) {
  const float leg = 1.1e-4F;  // off the surface and on, metres
  {
    // Two walls meeting in a corner, a zero-length one, a long one crossing the first.
    Scene scene;
    scene.update_geometry({wall(0, 0, 10, 0), wall(10, 0, 10, 10), wall(5, 5, 5, 5),
                           wall(4, -1, 6, 1), wall(20, 20, 30, 20)},
                          {});
    const auto view = scene.view();
    struct Case {
      std::int64_t segment;
      kv::core::Vec2 point;
      float distance;
      bool crowded;
    };
    const Case cases[] = {
        {0, {10.0F, 0.0F}, leg, true},    // at the corner
        {0, {9.9995F, 0.0F}, leg, true},  // half a millimetre from it
        {0, {9.9F, 0.0F}, leg, false},    // ten centimetres from it
        {0, {5.0F, 0.0F}, leg, true},     // where the crossing wall passes
        {0, {2.0F, 0.0F}, leg, false},    // clear of both
        {0, {2.0F, 0.0F}, 0.01F, true},   // farther than it can answer for
        {2, {5.0F, 5.0F}, leg, false},    // a point alone
        {4, {25.0F, 20.0F}, leg, false},  // a wall alone
        {4, {25.0F, 20.0F}, std::nanf(""), true},
        {7, {0.0F, 0.0F}, leg, true},  // no such segment
    };
    for (const Case& c : cases) {
      EXPECT_EQ(view.crowded_near(c.segment, c.point, c.distance), c.crowded)
          << c.segment << " at " << c.point.x << ", " << c.point.y;
    }
    EXPECT_TRUE(view.alone(4));
    EXPECT_TRUE(view.alone(2));
    EXPECT_FALSE(view.alone(0));
    const kv::core::Vec2 clear[] = {{1.0F, 0.0F}, {2.0F, 0.0F}, {3.0F, 0.0F}};
    const kv::core::Vec2 reaching[] = {{1.0F, 0.0F}, {5.0F, 0.0F}};
    EXPECT_FALSE(view.crowded_near(0, clear, leg));
    EXPECT_TRUE(view.crowded_near(0, reaching, leg));
    EXPECT_FALSE(view.crowded_near(0, std::span<const kv::core::Vec2>(), leg));
  }

  // Random walls, many crossing or nearly touching: wherever a point of one is said to be
  // clear, every other wall is farther from it than asked, and most points are clear.
  std::vector<Scene::Segment> segs = testing::random_walls(17, 400, 10.0F, 0.05F, 4.0F);
  for (std::size_t i = 0; i < 400; i += 10) {
    // A wall across it that ends a twentieth of a millimetre short of it.
    const Scene::Segment s = segs[i];
    const float mx = 0.5F * (s.a.x + s.b.x);
    const float my = 0.5F * (s.a.y + s.b.y);
    const float length = std::hypot(s.b.x - s.a.x, s.b.y - s.a.y);
    const float nx = -(s.b.y - s.a.y) / length;
    const float ny = (s.b.x - s.a.x) / length;
    segs.push_back(wall(mx + 5e-5F * nx, my + 5e-5F * ny, mx + 0.3F * nx, my + 0.3F * ny));
  }
  kv::simulation::Mt19937 rng(17);
  std::uniform_real_distribution<float> along(-0.001F, 1.001F);
  Scene scene;
  scene.update_geometry(segs, {});
  const auto view = scene.view();
  int clear = 0;
  int crowded = 0;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const Scene::Segment& s = segs[i];
    for (int k = 0; k < 50; ++k) {
      const float u = along(rng);
      const kv::core::Vec2 p{s.a.x + u * (s.b.x - s.a.x), s.a.y + u * (s.b.y - s.a.y)};
      if (view.crowded_near(static_cast<std::int64_t>(i), p, leg)) {
        ++crowded;
        continue;
      }
      ++clear;
      for (std::size_t j = 0; j < segs.size(); ++j) {
        if (j == i) continue;
        const double d = testing::point_segment_distance(p.x, p.y, segs[j].a.x, segs[j].a.y,
                                                         segs[j].b.x, segs[j].b.y);
        ASSERT_GT(d, leg) << "segment " << i << " at " << u << " is near segment " << j;
      }
    }
  }
  EXPECT_GT(clear, 15000);
  EXPECT_GT(crowded, 100);

  // A thousand long walls crossing one another hundreds of times each would take long
  // and much memory to map: such a scene is not mapped, and every point of it counts as
  // crowded.
  Scene tangle;
  tangle.update_geometry(testing::random_walls(5, 1000, 5.0F, 8.0F, 12.0F), {});
  const auto tangled = tangle.view();
  for (std::int64_t i : {0, 500, 999}) {
    EXPECT_FALSE(tangled.alone(i));
    // Its crossings lie about 1.5 cm apart: mapped, most points between them would be clear.
    const Scene::Segment& s = tangled.segments()[static_cast<std::size_t>(i)];
    for (int k = 0; k <= 50; ++k) {
      const float u = static_cast<float>(k) / 50.0F;
      const kv::core::Vec2 p{s.a.x + u * (s.b.x - s.a.x), s.a.y + u * (s.b.y - s.a.y)};
      EXPECT_TRUE(tangled.crowded_near(i, p, leg)) << i << " at " << u;
    }
  }
}

TEST(RaycastScene, OwnerListOfAnotherLengthIsDropped) {
  Scene scene;
  scene.update_geometry({wall(5, -1, 5, 1), wall(6, -1, 6, 1)}, {7});
  EXPECT_TRUE(scene.view().owners().empty());
  scene.update_geometry({wall(5, -1, 5, 1)}, {});
  EXPECT_TRUE(scene.view().owners().empty());
  scene.update_geometry({wall(5, -1, 5, 1)}, {9});
  EXPECT_EQ(scene.view().owner(0), 9U);
}

TEST(RaycastScene, UnusableSegmentsAreSkippedWithAWarningAndOwnersStayAligned) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Scene scene;
  scene.update_geometry({wall(nan, 0, 1, 1), wall(3, -1, 3, 1), wall(0, inf, 1, 1),
                         wall(1e9F, 0, 1e9F, 1), wall(5, 2, 6, 2)},
                        {1, 2, 3, 4, 5});
  const auto view = scene.view();
  ASSERT_EQ(view.segments().size(), 2U);
  EXPECT_EQ(view.segments()[0].a, (kv::core::Vec2{3, -1}));
  EXPECT_EQ(view.owner(0), 2U);
  EXPECT_EQ(view.owner(1), 5U);
  EXPECT_TRUE(ends_with(last_log_line(),
                        "[warning] [kv] Scene: skipped 3 segment(s) with non-finite or "
                        "out-of-range coordinates (first at index 0)"))
      << last_log_line();
}

TEST(RaycastScene, FailedRebuildKeepsTheOldScene) {
  // A build its memory monitor stops leaves the ray tracer holding a reference to its device for
  // good, so the device's own allocations outlive the scene: the ray tracer's fault, not the
  // scene's, which releases everything it made. They are left out of the leak check.
  std::optional<Scene> made;
  {
    const LeakChecksPaused paused;
    made.emplace();
  }
  Scene& scene = *made;
  scene.update_geometry({wall(5, -1, 5, 1)}, {77});
  scene.set_memory_limit(1);  // nothing more can be allocated

  std::vector<Scene::Segment> many;
  for (int i = 0; i < 2000; ++i) many.push_back(wall(10.0F + i, -1, 10.0F + i, 1));
  EXPECT_THROW(scene.update_geometry(many, {}), std::runtime_error);

  {
    const auto view = scene.view();
    ASSERT_EQ(view.segments().size(), 1U);
    EXPECT_EQ(view.owner(0), 77U);
  }
  const SubRayHits rec = cast_one_ray(scene, {0, 0}, 0.0F, 30.0F);
  ASSERT_EQ(rec.count, 1);
  EXPECT_NEAR(rec.hits[0].distance_mm, 5000.0F, 0.5F);

  scene.set_memory_limit(0);
  scene.update_geometry(many, {});
  EXPECT_EQ(scene.view().segments().size(), 2000U);
  EXPECT_NEAR(cast_one_ray(scene, {0, 0}, 0.0F, 30.0F).hits[0].distance_mm, 10000.0F, 0.5F);
}

TEST(RaycastScene, RegionRatesAreClampedAndKindsNormalised) {
  Scene scene;
  Scene::Region rain;
  rain.kind = Scene::kRegionRain;
  rain.half_width = 1;
  rain.half_height = 1;
  rain.drops_per_m2_per_sec = 7000;
  rain.drop_section_area_mm2 = 80;
  Scene::Region fog;
  fog.kind = 5;
  fog.half_width = 1;
  fog.half_height = 1;
  fog.fog_density = -0.5F;
  Scene::Region fog_nan = fog;
  fog_nan.fog_density = std::numeric_limits<float>::quiet_NaN();
  Scene::Region misplaced = fog;
  misplaced.center.x = std::numeric_limits<float>::infinity();
  scene.set_regions({rain, fog, fog_nan, misplaced});
  EXPECT_TRUE(ends_with(last_log_line(),
                        "[warning] [kv] Scene: skipped 1 weather region(s) with non-finite or "
                        "out-of-range placement"))
      << last_log_line();

  const auto regions = scene.view().regions();
  ASSERT_EQ(regions.size(), 3U);
  EXPECT_EQ(regions[0].drops_per_m2_per_sec, 5000.0F);
  EXPECT_EQ(regions[0].drop_section_area_mm2, 50.0F);
  EXPECT_EQ(regions[1].kind, Scene::kRegionFog);
  EXPECT_EQ(regions[1].fog_density, 0.0F);
  EXPECT_EQ(regions[2].fog_density, 0.0F);
}

TEST(GroundTruthHub, LatestFollowsPublicationsAndSubscribersGetEveryFrame) {
  GroundTruthHandle detached;
  EXPECT_FALSE(detached.latest().has_value());

  GroundTruthHub hub;
  GroundTruthHandle handle(&hub);
  EXPECT_FALSE(handle.latest().has_value());
  auto sub = hub.subscribe(8);

  for (std::uint64_t i = 1; i <= 3; ++i) {
    GroundTruthFrame f;
    f.source_id = 4;
    f.scan_sequence = i;
    f.frame_sequence = 10 + i;
    f.points = {{static_cast<float>(i), 0.5F}};
    f.capture_time = static_cast<std::int64_t>(i) * 1000;
    hub.publish(std::move(f));
    const auto latest = handle.latest();
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->scan_sequence, i);
    EXPECT_EQ(latest->frame_sequence, 10 + i);
    ASSERT_EQ(latest->points.size(), 1U);
    EXPECT_EQ(latest->points[0].x, static_cast<float>(i));
  }
  GroundTruthFrame got;
  for (std::uint64_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(sub.try_pop(got));
    EXPECT_EQ(got.scan_sequence, i);
  }
  EXPECT_FALSE(sub.try_pop(got));
}

}  // namespace
}  // namespace kv::simulation
