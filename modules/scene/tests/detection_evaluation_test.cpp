/*
 * Checks the two steps from a laser scan to zone results: scan_to_points places distances in the
 * world, and count_area_hits reports for each zone the longest unbroken run of matching points.
 * Rectangles and ellipses are tested by point position, trigger lines by beam angle and range. The
 * small builders below therefore fill in just the half of a ScanPoint that their tests need.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "kv/simulation/detection_evaluation.h"

namespace kv::simulation {
namespace {

using scene::DetectionZone;

ScanPoint at(float x, float y, bool hit = true) { return ScanPoint{0.0F, 1.0F, x, y, hit}; }
// A range of 0 stands for no return, so it also clears the hit flag.
ScanPoint beam(float angle, float range_m) {
  return ScanPoint{angle, range_m, 0.0F, 0.0F, range_m != 0.0F};
}

DetectionZone rectangle(float cx, float cy, float w, float h) {
  DetectionZone z;
  z.id = 7 * 65536ULL;
  z.kind = 1;
  z.transform = {cx, cy, 0, 1, 1};
  z.width = w;
  z.height = h;
  return z;
}

// Puts the sensor at the origin and returns -1 if the zone got no entry, which keeps a dropped
// zone distinct from one with a run of 0.
std::int32_t run_of(const DetectionZone& zone, const std::vector<ScanPoint>& points) {
  const std::vector<DetectionZone> zones{zone};
  const auto counts = count_area_hits(zones, {0, 0}, points);
  return counts.empty() ? -1 : counts[0].run;
}

TEST(ScanToPoints, OnePointPerStepOfTheShorterInput) {
  const std::vector<std::uint16_t> distances = {1000, 0, 2000};
  const std::vector<float> angles = {0.0F, 0.5F};
  // Distances are in millimetres and the sensor is turned a quarter turn. The first beam, 1000 at
  // angle 0, thus points along +y and lands at (1, 2 + 1) = (1, 3).
  const auto points = scan_to_points(distances, {1, 2}, 1.5707964F, angles);
  ASSERT_EQ(points.size(), 2U);
  EXPECT_NEAR(points[0].x, 1.0F, 1e-6F);
  EXPECT_NEAR(points[0].y, 3.0F, 1e-6F);
  EXPECT_FLOAT_EQ(points[0].range_m, 1.0F);
  EXPECT_TRUE(points[0].hit);
  EXPECT_FLOAT_EQ(points[1].angle, 1.5707964F + 0.5F);
  EXPECT_EQ(points[1].x, 1.0F);  // no return: the sensor position
  EXPECT_EQ(points[1].y, 2.0F);
  EXPECT_FALSE(points[1].hit);

  const std::vector<float> many_angles = {0, 0, 0, 0, 0};
  EXPECT_EQ(scan_to_points(distances, {0, 0}, 0, many_angles).size(), 3U);
}

TEST(CountAreaHits, RectangleRunsAndEdges) {
  const DetectionZone zone = rectangle(2.0F, 0.0F, 1.0F, 1.0F);
  struct Case {
    const char* what;
    std::vector<ScanPoint> points;
    std::int32_t run;
  };
  // The run is the longest streak, not the total. In the second case two hits are followed by a
  // miss, one hit, a point outside and one more hit, so four points match but the result is 2.
  const Case cases[] = {
      {"consecutive inside", {at(2, 0), at(2.1F, 0.1F), at(2.2F, -0.2F), at(5, 0)}, 3},
      {"a missing return breaks the run",
       {at(2, 0), at(2, 0), at(2, 0, false), at(2, 0), at(9, 9), at(2, 0)},
       2},
      {"edges and corners are inside", {at(1.5F, 0), at(2.5F, 0.5F), at(2, -0.5F)}, 3},
      {"just outside", {at(1.4999F, 0), at(2, 0.5001F)}, 0},
      {"no points", {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(run_of(zone, c.points), c.run) << c.what;
}

TEST(CountAreaHits, RotatedAndScaledZones) {
  DetectionZone turned = rectangle(0, 0, 4.0F, 1.0F);
  turned.transform.rotation = 1.5707964F;  // long side along y
  // After the turn the zone reaches 2 along y but just 0.5 along x, so (0, 1.9) is inside and
  // (1.9, 0) is not.
  EXPECT_EQ(run_of(turned, {at(0, 1.9F), at(0.4F, 0)}), 2);
  EXPECT_EQ(run_of(turned, {at(1.9F, 0)}), 0);

  DetectionZone scaled = rectangle(0, 0, 1.0F, 1.0F);
  scaled.transform.scale_x = 4.0F;
  // Scale widens the half width from 0.5 to 2, which takes in 1.9.
  EXPECT_EQ(run_of(scaled, {at(1.9F, 0)}), 1);
}

TEST(CountAreaHits, CollapsedZonesNeverMatch) {
  // A scale of 0 would otherwise turn the zone into an endless band through its centre.
  DetectionZone flat = rectangle(0, 0, 1.0F, 1.0F);
  flat.transform.scale_x = 0.0F;
  EXPECT_EQ(run_of(flat, {at(0, 0), at(100, 0.1F), at(-50, 0)}), 0);

  DetectionZone flat_ellipse = flat;
  flat_ellipse.kind = 2;
  flat_ellipse.semi_major = 1.0F;
  flat_ellipse.semi_minor = 1.0F;
  // Restores the x scale so that the y scale alone flattens the ellipse.
  flat_ellipse.transform.scale_x = 1.0F;
  flat_ellipse.transform.scale_y = 0.0F;
  EXPECT_EQ(run_of(flat_ellipse, {at(0, 0), at(0, 100)}), 0);
}

TEST(CountAreaHits, Ellipse) {
  DetectionZone z;
  z.kind = 2;
  z.transform = {1, 1, 0, 1, 1};
  z.semi_major = 2.0F;
  z.semi_minor = 1.0F;
  // The first two points lie exactly on the outline and count. The third is inside the bounding
  // box but outside the curve, as 0.95² + 0.9² is about 1.71, so it ends the run at 2.
  EXPECT_EQ(run_of(z, {at(3, 1), at(1, 2), at(2.9F, 1.9F), at(1, 1)}), 2);
  z.semi_minor = 0.0F;
  EXPECT_EQ(run_of(z, {at(1, 1), at(1, 1)}), 0);
}

TEST(CountAreaHits, TriggerLineComparesRangeWithTheCrossing) {
  DetectionZone line;
  line.kind = 0;
  line.a = {1, -1};
  line.b = {1, 1};
  struct Case {
    const char* what;
    bool greater;
    std::vector<ScanPoint> points;
    std::int32_t run;
  };
  // Both comparisons are strict, so a range equal to the crossing matches neither. At 0.3 rad the
  // beam crosses x = 1 at a range of about 1.05, and 5.0 is behind it. At 1.2 rad it would cross
  // at y of about 2.57, past the segment's end at 1.
  const Case cases[] = {
      {"exactly on the line is not in front", false, {beam(0, 1.0F)}, 0},
      {"1 mm in front", false, {beam(0, 0.999F)}, 1},
      {"behind counts for greater", true, {beam(0, 1.001F), beam(0.3F, 5.0F)}, 2},
      {"exactly on the line is not behind", true, {beam(0, 1.0F)}, 0},
      {"beam that misses the segment", false, {beam(1.2F, 0.5F)}, 0},
      {"beam pointing away", false, {beam(3.14159F, 0.5F)}, 0},
      {"no return", false, {beam(0, 0.0F)}, 0},
  };
  for (const auto& c : cases) {
    line.greater = c.greater;
    EXPECT_EQ(run_of(line, c.points), c.run) << c.what;
  }

  DetectionZone parallel = line;
  parallel.a = {0, 1};
  parallel.b = {5, 1};
  parallel.transform.y = -1.0F;  // moved onto the beam's own line
  // A beam running along the segment has no single crossing to compare with, so it doesn't count.
  EXPECT_EQ(run_of(parallel, {beam(0, 2.0F)}), 0);

  // The zone's transform moves the line: here to x = 3.
  DetectionZone moved = line;
  moved.greater = false;
  moved.transform.x = 2.0F;
  // 2.5 is in front of the moved line at 3 but would be behind the unmoved one at 1.
  EXPECT_EQ(run_of(moved, {beam(0, 2.5F)}), 1);
}

TEST(CountAreaHits, OutputBitsAndUnknownKinds) {
  DetectionZone high = rectangle(0, 0, 1, 1);
  high.output_bit = 18;
  DetectionZone last = rectangle(0, 0, 1, 1);
  last.output_bit = 17;
  last.id = 3;
  last.min_step_count = 4;
  last.on_delay_ms = 50;
  last.off_delay_ms = 60;
  DetectionZone odd = rectangle(0, 0, 1, 1);
  odd.kind = 9;
  const std::vector<DetectionZone> zones{high, last, odd};
  const std::vector<ScanPoint> points{at(0, 0)};
  // Bit 18 is dropped while 17 is kept, so results don't line up with the input by index and must
  // be matched by zone_id. An unknown kind still gets an entry, with a run of 0.
  const auto counts = count_area_hits(zones, {0, 0}, points);
  ASSERT_EQ(counts.size(), 2U);
  EXPECT_EQ(counts[0].zone_id, 3U);
  EXPECT_EQ(counts[0].output_bit, 17);
  EXPECT_EQ(counts[0].run, 1);
  // The step count and delays are passed through, not applied: a run of 1 is reported although 4
  // steps are required.
  EXPECT_EQ(counts[0].min_step_count, 4);
  EXPECT_EQ(counts[0].on_delay_ms, 50);
  EXPECT_EQ(counts[0].off_delay_ms, 60);
  EXPECT_EQ(counts[1].run, 0);
}

}  // namespace
}  // namespace kv::simulation
