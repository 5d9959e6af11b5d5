// The thumbnail's segment lists from the canvas drawing lists.

#include "canvas/canvas_thumbnail_segments.h"

#include <gtest/gtest.h>

#include "kv/scene/components.h"

namespace kv::editor {
namespace {

// A clock fixed at 0 keeps the result independent of the real time.
class FixedTime final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return 0; }
};

bool same(const ThumbnailSegment& a, const ThumbnailSegment& b) {
  // Exact float comparison works here because the cases use small whole numbers that floats hold
  // exactly.
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

TEST(ThumbnailSegments, LinesPairUpAndFilledShapesKeepOnlyTheirBorders) {
  struct Case {
    const char* what;
    std::vector<kv::core::Vec2> lines;
    std::vector<kv::core::Vec2> triangles;
    std::vector<ThumbnailSegment> expected;
  };
  // In the quad, the edge between (0,0) and (2,1) occurs in both triangles but in opposite
  // directions, so matching must ignore direction. The other four edges stay in triangle order.
  // The last row has three equal points, then two vertices that do not fill a triangle, and
  // neither yields a segment.
  const std::vector<Case> cases = {
      {"a line and a dangling vertex", {{0, 0}, {1, 0}, {5, 5}}, {}, {{0, 0, 1, 0}}},
      {"one triangle", {}, {{0, 0}, {1, 0}, {0, 1}}, {{0, 0, 1, 0}, {1, 0, 0, 1}, {0, 1, 0, 0}}},
      {"a quad drops its diagonal",
       {},
       {{0, 0}, {2, 0}, {2, 1}, {0, 0}, {2, 1}, {0, 1}},
       {{0, 0, 2, 0}, {2, 0, 2, 1}, {2, 1, 0, 1}, {0, 1, 0, 0}}},
      {"a degenerate triangle and a short tail", {}, {{1, 1}, {1, 1}, {1, 1}, {0, 0}, {1, 1}}, {}},
  };
  for (const Case& c : cases) {
    LineList lines;
    LineList triangles;
    for (const auto& p : c.lines) lines.push(p, 0xFFFFFFFFU);
    for (const auto& p : c.triangles) triangles.push(p, 0xFFFFFFFFU);
    std::vector<ThumbnailSegment> out;
    append_outline_segments(lines, triangles, out);
    // The fatal check protects the loop, which indexes both lists with the same counter.
    ASSERT_EQ(out.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_TRUE(same(out[i], c.expected[i])) << c.what << " segment " << i;
    }
  }
}

TEST(ThumbnailSegments, CollectsEntitiesSensorPoseAndPulses) {
  kv::ecs::Registry registry;
  const auto wall = registry.create();
  registry.emplace_or_replace(wall, scene::Transform2D{});
  registry.emplace_or_replace(wall, scene::ShapeGeometry::line({-5, 0}, {5, 0}));
  registry.emplace_or_replace(wall, scene::Renderable{0xFF112233U, 0});
  const auto sensor = registry.create();
  registry.emplace_or_replace(sensor, scene::Transform2D{1.0F, 2.0F, 0.5F, 1.0F, 1.0F});
  registry.emplace_or_replace(sensor, scene::LidarSensor{});
  PulseMarkerBuffer pulses;
  pulses.record({3.0F, 3.0F}, 1.0);
  const FixedTime time;

  // The pulse was recorded at 1.0 and is read at 1.05, soon enough to leave marks.
  const auto all =
      collect_thumbnail_segments({registry, time, nullptr, &pulses, 1.05, true, false});
  EXPECT_FALSE(all.entity_outlines.empty());
  EXPECT_FALSE(all.pulse_marks.empty());
  EXPECT_TRUE(all.sensor_bodies.empty());  // no profile library given
  ASSERT_TRUE(all.sensor_pose.has_value());
  // The pose takes the first three values of the sensor's transform; the last two are dropped.
  EXPECT_EQ(*all.sensor_pose, (SensorPose2D{1.0F, 2.0F, 0.5F}));

  // The registry is unchanged, so the outlines vanish because of the false flag and the marks
  // because no pulse buffer is given. The sensor pose does not depend on that flag.
  const auto none = collect_thumbnail_segments({registry, time, nullptr, nullptr, 0.0, false});
  EXPECT_TRUE(none.entity_outlines.empty());
  EXPECT_TRUE(none.pulse_marks.empty());
  EXPECT_TRUE(none.sensor_pose.has_value());
}

}  // namespace
}  // namespace kv::editor
