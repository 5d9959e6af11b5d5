/*
 * Checks how ECS components become the data a lidar simulation reads: wall segments, weather
 * regions, sensor poses and detection zones. EcsSceneProvider copies the registry when sync() is
 * called, and a connected EcsSensorRegistry gets its poses by the same step, so registry edits
 * stay unseen until the next sync. One test reads poses from a second thread while the registry
 * changes. The rest call free functions directly, for world segments, free output bits, entity
 * names and zones, against values worked out by hand.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kv/ecs/registry.h"
#include "kv/scene/components.h"
#include "kv/scene/detection_zone.h"
#include "kv/scene/scene_provider.h"
#include "scene_provider_test_support.h"

namespace kv::scene {
namespace {

using simulation::Scene;

constexpr float kPi = std::numbers::pi_v<float>;

// Positions pass through sine and cosine, so they are compared with a small tolerance instead of
// exactly.
void expect_point(core::Vec2 actual, core::Vec2 expected, const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-5F) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-5F) << what;
}

class SceneProviderTest : public ::testing::Test {
 protected:
  ecs::Entity obstacle(ShapeGeometry shape, Transform2D t = {}) {
    return testing::add_obstacle(reg_, std::move(shape), t);
  }
  ecs::Entity sensor(float x, float y, float angle) {
    const auto e = reg_.create();
    reg_.emplace_or_replace(e, Transform2D{x, y, angle, 1, 1});
    reg_.emplace_or_replace(e, LidarSensor{"msr1a", std::nullopt, std::nullopt});
    return e;
  }

  ecs::Registry reg_;
};

TEST_F(SceneProviderTest, SyncBuildsSegmentsFromVisibleEnabledObstacles) {
  // The shape is centred on its transform: a width of 2 around x = 10 gives 9 to 11, and a height
  // of 1 around y = 0 gives -0.5 to 0.5.
  const auto box = obstacle(ShapeGeometry::rectangle(2, 1), Transform2D{10, 0, 0, 1, 1});
  const auto hidden = obstacle(ShapeGeometry::line({0, 0}, {1, 0}));
  reg_.emplace_or_replace(hidden, Visible{false});
  const auto disabled = obstacle(ShapeGeometry::line({0, 0}, {1, 0}));
  reg_.emplace<Disabled>(disabled);
  const auto shown = obstacle(ShapeGeometry::line({0, 5}, {1, 5}));
  reg_.emplace_or_replace(shown, Visible{true});
  const auto not_obstacle = reg_.create();  // a shape alone is not hit by the simulation
  reg_.emplace_or_replace(not_obstacle, Transform2D{});
  reg_.emplace_or_replace(not_obstacle, ShapeGeometry::line({0, 0}, {3, 3}));

  EcsSceneProvider provider(reg_);
  // A new provider starts dirty, so its owner knows that a first sync is due.
  EXPECT_TRUE(provider.is_dirty());
  provider.sync();
  EXPECT_FALSE(provider.is_dirty());

  const auto view = provider.scene().view();
  // Four sides of the rectangle and one visible line; the hidden, the disabled and the untagged
  // shape add nothing.
  ASSERT_EQ(view.segments().size(), 5U);
  const core::Vec2 corners[][2] = {{{9, -0.5F}, {11, -0.5F}},
                                   {{11, -0.5F}, {11, 0.5F}},
                                   {{11, 0.5F}, {9, 0.5F}},
                                   {{9, 0.5F}, {9, -0.5F}}};
  for (std::size_t i = 0; i < 4; ++i) {
    expect_point(view.segments()[i].a, corners[i][0], "rectangle a " + std::to_string(i));
    expect_point(view.segments()[i].b, corners[i][1], "rectangle b " + std::to_string(i));
  }
  expect_point(view.segments()[4].a, {0, 5}, "visible line");
  // Owners run parallel to segments, one entity id for each, so the rectangle appears four times.
  EXPECT_EQ(std::vector<std::uint64_t>(view.owners().begin(), view.owners().end()),
            (std::vector<std::uint64_t>{box, box, box, box, shown}));
}

TEST_F(SceneProviderTest, RegionsComeFromRectanglesOnlyAndAreClamped) {
  const auto rain = reg_.create();
  // The negative scale mirrors the rectangle but must not give a negative size: 4 * 2 / 2 is a
  // half width of 4, and 2 * 3 / 2 a half height of 3.
  reg_.emplace_or_replace(rain, Transform2D{1, 2, 0.5F, -2, 3});
  reg_.emplace_or_replace(rain, ShapeGeometry::rectangle(4, 2));
  // All three numbers are above their limits and come out as 5000, 50 and 1.
  reg_.emplace_or_replace(rain, AtmosphericRegion{AtmosphericKind::rain, 9000.0F, 80.0F, 3.0F});
  const auto oval = reg_.create();
  reg_.emplace_or_replace(oval, Transform2D{});
  reg_.emplace_or_replace(oval, ShapeGeometry::ellipse(1, 1));
  reg_.emplace_or_replace(oval, AtmosphericRegion{AtmosphericKind::rain, 10.0F, 1.0F, 0.0F});

  EcsSceneProvider provider(reg_);
  provider.sync();
  const auto view = provider.scene().view();
  ASSERT_EQ(view.regions().size(), 1U);
  const Scene::Region& r = view.regions()[0];
  EXPECT_EQ(r.kind, Scene::kRegionRain);
  expect_point(r.center, {1, 2}, "centre");
  EXPECT_FLOAT_EQ(r.half_width, 4.0F);
  EXPECT_FLOAT_EQ(r.half_height, 3.0F);
  EXPECT_FLOAT_EQ(r.rotation, 0.5F);
  EXPECT_FLOAT_EQ(r.drops_per_m2_per_sec, 5000.0F);
  EXPECT_FLOAT_EQ(r.drop_section_area_mm2, 50.0F);
  EXPECT_FLOAT_EQ(r.fog_density, 1.0F);
  // A region entity has a shape but no obstacle tag, so it yields no segments.
  EXPECT_TRUE(view.segments().empty());
}

TEST_F(SceneProviderTest, SensorPosesAreTakenAtSyncNotWhileTheStoreIsEdited) {
  const auto a = sensor(1, 0, 0.1F);
  const auto b = sensor(2, 0, 0.2F);
  const auto c = sensor(3, 0, 0.3F);
  EcsSensorRegistry sensors(reg_, 7U);
  EcsSceneProvider provider(reg_, &sensors);

  // The argument is the sensor to leave out, so asking for b returns a and c. No sync has been
  // called yet, so the poses are already there once both objects are constructed.
  auto poses = sensors.sensors(static_cast<std::int64_t>(b));
  ASSERT_EQ(poses.size(), 2U);
  EXPECT_FLOAT_EQ(poses[0].x, 1.0F);
  EXPECT_FLOAT_EQ(poses[0].angle, 0.1F);
  EXPECT_FLOAT_EQ(poses[1].x, 3.0F);
  for (const auto& p : poses) {
    EXPECT_GE(p.phase, 0.0F);
    EXPECT_LT(p.phase, 2.0F * kPi);
  }
  // No entity matches -1, so no sensor is left out.
  EXPECT_EQ(sensors.sensors(-1).size(), 3U);

  // Edits reach the scan thread only through the next sync.
  reg_.get<Transform2D>(a).x = 50.0F;
  reg_.destroy(c);
  // The registry already has x = 50 and one sensor fewer, yet the copied poses still show the old
  // state.
  EXPECT_FLOAT_EQ(sensors.sensors(-1)[0].x, 1.0F);
  EXPECT_EQ(sensors.sensors(-1).size(), 3U);
  provider.sync();
  poses = sensors.sensors(-1);
  ASSERT_EQ(poses.size(), 2U);
  EXPECT_FLOAT_EQ(poses[0].x, 50.0F);

  std::vector<SensorPose> mine(64);
  sensors.randomize_phases(mine);
  int distinct = 0;
  for (const auto& p : mine) {
    EXPECT_GE(p.phase, 0.0F);
    EXPECT_LT(p.phase, 2.0F * kPi);
    distinct += p.phase != mine[0].phase ? 1 : 0;
  }
  // Counts phases that differ from the first. One is enough, so the check does not depend on what
  // the random numbers happen to be.
  EXPECT_GT(distinct, 0);
}

TEST_F(SceneProviderTest, ScanThreadReadsPosesWhileTheStoreIsEdited) {
  for (int i = 0; i < 8; ++i) sensor(static_cast<float>(i), 0, 0);
  EcsSensorRegistry sensors(reg_, 1U);
  EcsSceneProvider provider(reg_, &sensors);
  std::atomic<bool> stop{false};
  // Written only by the scan thread and read here only after join, so it needs no lock or atomic.
  std::size_t smallest = 100;
  std::thread scan([&] {
    while (!stop.load()) smallest = std::min(smallest, sensors.sensors(-1).size());
  });
  // Growing and shrinking the pools moves their storage; a reader of the live store would trip
  // over the freed memory.
  for (int round = 0; round < 200; ++round) {
    const auto extra = sensor(100.0F + static_cast<float>(round), 0, 0);
    // Even rounds remove their sensor before the sync, so the scan thread does not get to see it.
    // The 100 odd rounds keep theirs, which with the first 8 makes 108.
    if (round % 2 == 0) reg_.destroy(extra);
    provider.sync();
  }
  // Must come before join, as the scan loop ends only when it sees the flag.
  stop.store(true);
  scan.join();
  // The first eight sensors are not destroyed, so fewer than 8 would mean that a half-built list
  // was read.
  EXPECT_GE(smallest, 8U);
  EXPECT_EQ(sensors.sensors(-1).size(), 108U);
}

TEST(ShapeWorldSegments, TransformMaterialAndShapeKinds) {
  SurfaceMaterial glass{0.1F, 0.2F, 0.3F, 0.4F, ScatterMode::retroreflective, 2.0F, 30.0F, ""};
  // Order is scale, turn, move: (1, 0) becomes (2, 0), then (0, 2) after the quarter turn, then
  // (1, 3). The second end (0, 1) becomes (-1, 0) and then (0, 1).
  const auto line = shape_world_segments(Transform2D{1, 1, kPi / 2, 2, 1},
                                         ShapeGeometry::line({1, 0}, {0, 1}), &glass);
  ASSERT_EQ(line.size(), 1U);
  expect_point(line[0].a, {1, 3}, "scaled, turned, moved");
  expect_point(line[0].b, {0, 1}, "second end");
  EXPECT_FLOAT_EQ(line[0].transmittance, 0.4F);
  EXPECT_EQ(line[0].scatter_mode, Scene::kScatterRetroreflective);
  EXPECT_FLOAT_EQ(line[0].retro_cutoff_deg, 30.0F);

  const Scene::Segment defaults;
  // Two segments are requested but three come out, the fewest that enclose an area. The null
  // material leaves the segment defaults in place.
  const auto tri = shape_world_segments(Transform2D{}, ShapeGeometry::ellipse(2, 1, 2), nullptr);
  ASSERT_EQ(tri.size(), 3U);
  expect_point(tri[0].a, {2, 0}, "ellipse start");
  expect_point(tri[2].b, {2, 0}, "ellipse closes");
  EXPECT_FLOAT_EQ(tri[0].reflectivity, defaults.reflectivity);
  EXPECT_FLOAT_EQ(tri[0].absorption, defaults.absorption);

  // A polyline is not closed: four points give three segments, and a single point gives none.
  EXPECT_EQ(shape_world_segments(Transform2D{},
                                 ShapeGeometry::polyline({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), nullptr)
                .size(),
            3U);
  EXPECT_TRUE(
      shape_world_segments(Transform2D{}, ShapeGeometry::polyline({{0, 0}}), nullptr).empty());
}

TEST_F(SceneProviderTest, NextFreeOutputBit) {
  const auto area_with = [this](std::uint8_t bit) {
    const auto e = reg_.create();
    reg_.emplace_or_replace(
        e, DetectionArea{bit, DetectionComparison::less, 1, 0, 0, DetectionFrame::world});
    return e;
  };
  EXPECT_EQ(next_free_output_bit(reg_), 0);
  area_with(0);
  area_with(1);
  const auto three = area_with(3);
  area_with(20);  // beyond the outputs: ignored
  EXPECT_EQ(next_free_output_bit(reg_), 2);
  area_with(2);
  reg_.destroy(three);
  // Removing its area frees bit 3 again, and it is now the lowest gap because 2 has just been
  // taken.
  EXPECT_EQ(next_free_output_bit(reg_), 3);
  for (std::uint8_t bit = 3; bit < 18; ++bit) area_with(bit);
  // With bits 0 to 17 all in use the result falls back to 0, so a caller cannot tell from 0 alone
  // that the bit is free.
  EXPECT_EQ(next_free_output_bit(reg_), 0);
}

TEST_F(SceneProviderTest, NextEntityNameSkipsTakenNumbers) {
  // Only 1, 2 and 4 count against the expected result. Names with a trailing letter, another
  // prefix or no number must not make 3 look taken.
  for (const char* name : {"Wall 1", "Wall 2", "Wall 4", "Wall x", "Wall 2000000", "Wall 0",
                           "Wall 3x", "Walls 3", "Wall", "Wall "}) {
    const auto e = reg_.create();
    reg_.emplace_or_replace(e, EntityName{name});
  }
  EXPECT_EQ(next_entity_name(reg_, "Wall"), "Wall 3");
  EXPECT_EQ(next_entity_name(reg_, "Sensor"), "Sensor 1");
  const auto e = reg_.create();
  reg_.emplace_or_replace(e, EntityName{"Wall 3"});
  // With 3 taken and 4 in use from the start, the next gap is 5.
  EXPECT_EQ(next_entity_name(reg_, "Wall"), "Wall 5");
  reg_.destroy(e);
  EXPECT_EQ(next_entity_name(reg_, "Wall"), "Wall 3");
}

TEST_F(SceneProviderTest, DetectionZonesFromAreas) {
  std::vector<DetectionZone> zones;
  // The context only points to the registry and the list; each call appends its zones to that
  // list, which is why the test clears it in between.
  const DetectionZoneContext ctx{&reg_, SensorPose{10, 5, kPi / 2, 0}, &zones};
  const DetectionArea area{4, DetectionComparison::greater, 3, 100, 200, DetectionFrame::world};

  const auto poly = reg_.create();
  // An open polyline gives one line zone of kind 0 for each segment. The id is the entity times
  // 65536 plus the segment index, which keeps zones of different entities apart.
  collect_detection_zone(ctx, poly, Transform2D{},
                         ShapeGeometry::polyline({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), area);
  ASSERT_EQ(zones.size(), 3U);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(zones[i].id, poly * 65536ULL + i);
    EXPECT_EQ(zones[i].kind, 0);
    EXPECT_TRUE(zones[i].greater);
    EXPECT_EQ(zones[i].min_step_count, 3);
    EXPECT_EQ(zones[i].off_delay_ms, 200);
  }
  expect_point(zones[2].a, {1, 1}, "third segment start");
  expect_point(zones[2].b, {0, 1}, "third segment end");

  zones.clear();
  DetectionArea in_sensor_frame = area;
  in_sensor_frame.frame = DetectionFrame::sensor;
  const auto rect = reg_.create();
  // An area in the sensor frame is placed through the sensor pose: (1, 0) turned by a quarter is
  // (0, 1), and adding (10, 5) gives (10, 6). The rotations add up. Width stays at 4 because the
  // scale is carried separately in the transform.
  collect_detection_zone(ctx, rect, Transform2D{1, 0, 0.25F, 2, 3}, ShapeGeometry::rectangle(4, 5),
                         in_sensor_frame);
  ASSERT_EQ(zones.size(), 1U);
  EXPECT_EQ(zones[0].id, rect * 65536ULL);
  EXPECT_EQ(zones[0].kind, 1);
  EXPECT_NEAR(zones[0].transform.x, 10.0F, 1e-5F);
  EXPECT_NEAR(zones[0].transform.y, 6.0F, 1e-5F);
  EXPECT_NEAR(zones[0].transform.rotation, 0.25F + kPi / 2, 1e-6F);
  EXPECT_FLOAT_EQ(zones[0].transform.scale_y, 3.0F);
  EXPECT_FLOAT_EQ(zones[0].width, 4.0F);
  EXPECT_FLOAT_EQ(zones[0].semi_major, 0.0F);

  zones.clear();
  const auto hidden = reg_.create();
  reg_.emplace_or_replace(hidden, Visible{false});
  collect_detection_zone(ctx, hidden, Transform2D{}, ShapeGeometry::ellipse(1, 1), area);
  const auto off = reg_.create();
  reg_.emplace<Disabled>(off);
  collect_detection_zone(ctx, off, Transform2D{}, ShapeGeometry::ellipse(1, 1), area);
  // The shape is passed in directly, but the flags are looked up in the registry, and either one
  // is enough to suppress the zone.
  EXPECT_TRUE(zones.empty());
}

}  // namespace
}  // namespace kv::scene
