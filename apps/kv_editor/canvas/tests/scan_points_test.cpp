/*
 * Checks how a lidar scan becomes drawable points: plain step distances or echo records turn into
 * a flat array of echoes, and that array then feeds colour ranges, cluster ids and dot discs. The
 * array holds three consecutive slots per step, so step s starts at index 3 * s and an absent echo
 * keeps its slot. The later stages take just the array and a step count, so their tests fill slots
 * by hand instead of building a scan. Distances are in millimetres, positions in metres.
 */
#include "canvas/scan_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kv::editor {
namespace {

using kv::devices::DeviceProfile;
using kv::devices::EchoRecord;
using kv::devices::ScanResult;

// The beam angle of scan index i comes out as (first + i - front) * resolution, so these three
// fields fix the directions the tests expect.
DeviceProfile profile_with(std::uint16_t first, std::uint16_t front, float resolution_deg) {
  DeviceProfile profile;
  profile.geometry.first_step = first;
  profile.geometry.front_step = front;
  profile.geometry.angular_resolution_deg = resolution_deg;
  return profile;
}

// Positions get an absolute tolerance because they pass through sine and cosine, while intensity
// and distance are carried over and compare to within float rounding. The colour must still be 0,
// since building points does not assign one.
void expect_echo(const ScanEcho& echo, float x, float y, float intensity, float distance,
                 const char* what) {
  EXPECT_NEAR(echo.x, x, 1e-5) << what;
  EXPECT_NEAR(echo.y, y, 1e-5) << what;
  EXPECT_FLOAT_EQ(echo.intensity, intensity) << what;
  EXPECT_FLOAT_EQ(echo.distance, distance) << what;
  EXPECT_EQ(echo.color, 0U) << what;
}

// An absent echo has its position and intensity cleared too, not just its distance.
void expect_zero(const ScanEcho& echo, const char* what) {
  expect_echo(echo, 0.0F, 0.0F, 0.0F, 0.0F, what);
}

TEST(ScanPoints, PlacesSingleEchoStepsAlongTheirBeams) {
  ScanResult scan;
  scan.distances = {1000, 2000, 0, 500};
  scan.intensities = {7, 9, 11, 13};
  const DeviceProfile profile = profile_with(383, 384, 90.0F);  // steps at -90, 0, 90, 180 deg
  // Five entries do not fit 4 steps, so the call has to resize the array to 4 * 3 = 12.
  std::vector<ScanEcho> echoes(5);
  const ScanPointsInfo info =
      build_scan_points({scan, profile, {1.0F, 2.0F, std::numbers::pi_v<float> / 2.0F}}, echoes);
  EXPECT_EQ(info.step_count, 4U);
  EXPECT_TRUE(info.intensities_present);
  ASSERT_EQ(echoes.size(), 12U);
  // Rotated a quarter turn by the pose: -90 deg points along +x, 0 deg along +y.
  expect_echo(echoes[0], 2.0F, 2.0F, 7.0F, 1000.0F, "step 0");
  // Step 1 lies at 0 deg, plus the pose heading of 90 deg: 2000 mm becomes 2 m along +y from (1,
  // 2), which is (1, 4).
  expect_echo(echoes[3], 1.0F, 4.0F, 9.0F, 2000.0F, "step 1");
  // The scan lists intensity 11 for this step, but a distance of 0 clears the whole echo.
  expect_zero(echoes[6], "step 2 has no return");
  expect_echo(echoes[9], 1.0F, 1.5F, 13.0F, 500.0F, "step 3");
  // Plain distances carry one echo per step, and it goes into the first slot.
  for (std::size_t i = 0; i < echoes.size(); ++i) {
    if (i % 3 != 0) expect_zero(echoes[i], "second and third echoes");
  }
}

// One intensity for two steps makes the whole list unusable: even step 0, which has a value of 5,
// gets the kNoIntensities marker.
TEST(ScanPoints, AShortIntensityListMeansNoIntensities) {
  ScanResult scan;
  scan.distances = {1000, 1000};
  scan.intensities = {5};
  std::vector<ScanEcho> echoes;
  const ScanPointsInfo info = build_scan_points({scan, profile_with(0, 0, 1.0F), {}}, echoes);
  EXPECT_FALSE(info.intensities_present);
  EXPECT_FLOAT_EQ(echoes[0].intensity, kNoIntensities);
  EXPECT_FLOAT_EQ(echoes[3].intensity, kNoIntensities);
}

TEST(ScanPoints, StepNumbersWrapAt16Bits) {
  ScanResult scan;
  scan.distances = {1000, 1000};
  std::vector<ScanEcho> echoes;
  // first step 65535: the second step is step 0, which is the front step.
  build_scan_points({scan, profile_with(65535, 0, 90.0F), {}}, echoes);
  expect_echo(echoes[3], 1.0F, 0.0F, kNoIntensities, 1000.0F, "wrapped step");
}

// Echo records take the place of the plain distances when the scan has them: step 0 ends up at its
// recorded (5, 6), not 1 m along its beam at (1, 0).
TEST(ScanPoints, EchoRecordsGiveUpToThreeEchoesAsRecorded) {
  ScanResult scan;
  scan.distances = {1000, 2000};
  scan.intensities = {1, 2};
  EchoRecord two;
  two.count = 2;
  two.distance = {1000, 1500, 1700};  // the third lies beyond the count
  two.intensity = {30, 40, 50};
  two.position = {{{5.0F, 6.0F}, {7.0F, 8.0F}, {9.0F, 9.0F}}};
  EchoRecord gap;
  gap.count = 3;
  gap.distance = {2000, 0, 2500};  // a zero distance is no echo
  gap.intensity = {60, 70, 80};
  gap.position = {{{1.0F, 1.0F}, {2.0F, 2.0F}, {3.0F, 3.0F}}};
  scan.echoes = {two, gap};
  std::vector<ScanEcho> echoes;
  const ScanPointsInfo info = build_scan_points({scan, profile_with(0, 0, 1.0F), {}}, echoes);
  EXPECT_EQ(info.step_count, 2U);
  expect_echo(echoes[0], 5.0F, 6.0F, 30.0F, 1000.0F, "record 0 echo 0");
  expect_echo(echoes[1], 7.0F, 8.0F, 40.0F, 1500.0F, "record 0 echo 1");
  expect_zero(echoes[2], "record 0 echo 2");
  expect_echo(echoes[3], 1.0F, 1.0F, 60.0F, 2000.0F, "record 1 echo 0");
  expect_zero(echoes[4], "record 1 echo 1");
  // Slots are not compacted. The echo after the gap stays in slot 2, which matters because the
  // slot selects the echo colour when drawing.
  expect_echo(echoes[5], 3.0F, 3.0F, 80.0F, 2500.0F, "record 1 echo 2");

  // The records still carry intensities, but the scan's own list decides whether they are used;
  // once it is empty, echo 0 no longer reports its 30.
  scan.intensities.clear();
  build_scan_points({scan, profile_with(0, 0, 1.0F), {}}, echoes);
  EXPECT_FLOAT_EQ(echoes[0].intensity, kNoIntensities);
}

// Distance comes before intensity here, the reverse of expect_echo. Both are floats, so swapped
// arguments would still compile.
ScanEcho echo_at(float x, float y, float distance, float intensity) {
  ScanEcho echo;
  echo.x = x;
  echo.y = y;
  echo.distance = distance;
  echo.intensity = intensity;
  return echo;
}

TEST(ScanPoints, AutoRangesCoverThePresentEchoesOnly) {
  std::vector<ScanEcho> echoes(9);
  echoes[0] = echo_at(0, 0, 1500.0F, 20.0F);
  echoes[1] = echo_at(0, 0, 9000.0F, 0.0F);  // distance without intensity: absent
  echoes[4] = echo_at(0, 0, 700.0F, 90.0F);
  echoes[6] = echo_at(0, 0, 2500.0F, 50.0F);
  // Each range takes its own minimum and maximum over the three present echoes, so its ends may
  // come from different steps: 700 mm belongs to the echo with the highest intensity, 90. The
  // absent 9000 mm echo does not widen the range.
  const auto [distance, intensity] = compute_auto_color_ranges(echoes, 3);
  EXPECT_EQ(distance, (ValueRange{true, 700.0F, 2500.0F}));
  EXPECT_EQ(intensity, (ValueRange{true, 20.0F, 90.0F}));

  // With nothing to measure, the result is flagged false and spans 0 to 1.
  const ValueRange invalid{false, 0.0F, 1.0F};
  EXPECT_EQ(compute_auto_color_ranges(echoes, 0).first, invalid);
  EXPECT_EQ(compute_auto_color_ranges(echoes, 4).first, invalid);  // fewer than 3 x steps
  // Six default slots are the right size for 2 steps, but none of them is present.
  EXPECT_EQ(compute_auto_color_ranges(std::vector<ScanEcho>(6), 2).second, invalid);
}

// Puts one present echo per step into slot 0, at y = 1 and spacing_m metres apart, and leaves
// slots 1 and 2 absent.
std::vector<ScanEcho> line_of_first_echoes(int count, float spacing_m, float x0 = 0.0F) {
  std::vector<ScanEcho> echoes(static_cast<std::size_t>(count) * 3U);
  for (int i = 0; i < count; ++i) {
    echoes[static_cast<std::size_t>(i) * 3U] =
        echo_at(x0 + spacing_m * static_cast<float>(i), 1.0F, 1000.0F, 10.0F);
  }
  return echoes;
}

// Echoes 5 mm apart join under a limit of 10, which counts millimetres. The second setting is the
// smallest group that keeps an id. There is one id per slot, so 10 steps give 30; ids start at 1,
// and 0 marks both noise and absent echoes.
TEST(ScanClusters, JoinsNearEchoesAndDropsSmallGroups) {
  const std::vector<ScanEcho> line = line_of_first_echoes(10, 0.005F);
  const std::vector<std::uint16_t> one = compute_scan_clusters(line, 10, {10.0F, 3});
  ASSERT_EQ(one.size(), 30U);
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(one[i], i % 3 == 0 ? 1 : 0) << i;
  }
  // Ten echoes are one short of the minimum of 11, so the whole line falls back to 0.
  const std::vector<std::uint16_t> none = compute_scan_clusters(line, 10, {10.0F, 11});
  for (std::uint16_t id : none) EXPECT_EQ(id, 0);

  // Three groups: 4 echoes, 2 echoes (noise at a minimum of 3), 3 echoes; numbered in order.
  std::vector<ScanEcho> groups = line_of_first_echoes(9, 0.005F);
  for (std::size_t s = 4; s < 6; ++s) groups[s * 3].x += 5.0F;
  for (std::size_t s = 6; s < 9; ++s) groups[s * 3].x += 10.0F;
  groups[4 * 3 + 1] = echo_at(0, 0, 1000.0F, 0.0F);  // distance without intensity: absent
  const std::vector<std::uint16_t> ids = compute_scan_clusters(groups, 9, {10.0F, 3});
  // The dropped group uses up no number: the third group gets id 2, not 3.
  const std::uint16_t expected[9] = {1, 1, 1, 1, 0, 0, 2, 2, 2};
  for (std::size_t s = 0; s < 9; ++s) EXPECT_EQ(ids[s * 3], expected[s]) << "step " << s;
  EXPECT_EQ(ids[4 * 3 + 1], 0);
}

TEST(ScanClusters, OnlyTheFiveLatestEchoesAreCompared) {
  // A run of six echoes far to the side between two halves of a line: the line's first half has
  // left the ring of five, so its second half starts a new cluster.
  std::vector<ScanEcho> echoes = line_of_first_echoes(12, 0.005F);
  for (std::size_t s = 3; s < 9; ++s) echoes[s * 3].y += 50.0F;
  // The second half continues 5 mm after the first half's last echo.
  for (std::size_t s = 9; s < 12; ++s) echoes[s * 3].x = 0.005F * static_cast<float>(s - 6);
  // Step 9 sits at x = 0.005 * 3 = 0.015, right beside step 2 at 0.010, but the echoes compared
  // with it are the five latest, which lie 50 m away. A minimum of 1 keeps even the smallest
  // group, so the ids show each split.
  const std::vector<std::uint16_t> ids = compute_scan_clusters(echoes, 12, {10.0F, 1});
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[3 * 3], 2);
  EXPECT_EQ(ids[9 * 3], 3);
  EXPECT_EQ(ids[11 * 3], 3);
}

// A disc is 8 triangles of 3 vertices, so echo 0 fills vertices 0 to 23 and the other present
// echo, step 1 slot 1, begins at vertex 24.
TEST(ScanDotDiscs, OneEightTriangleDiscPerPassingEcho) {
  std::vector<ScanEcho> echoes(6);
  echoes[0] = echo_at(1.0F, 2.0F, 1000.0F, 5.0F);
  echoes[1] = echo_at(1.5F, 2.0F, 1200.0F, 0.0F);  // absent: no intensity
  echoes[4] = echo_at(3.0F, 4.0F, 2000.0F, 5.0F);
  ScanColorSettings settings;
  settings.echo_colors = {0xFF0000AAU, 0xFF00BB00U, 0xFFCC0000U};
  const CanvasCamera camera{0.0F, 0.0F, 2.0F};
  LineList triangles;
  append_scan_dot_discs(echoes, 2, settings, camera, 600.0F, 3.0F, triangles);
  ASSERT_EQ(triangles.size(), 48U);
  // Room is expected for 6 slots * 24 vertices, counting absent echoes, although just two discs
  // are written.
  EXPECT_GE(triangles.vertices.capacity(), 144U);
  // The dot radius is given in pixels. Zoom 2 shows 12 / 2 = 6 m over 600 pixels, so 3 pixels are
  // 0.03 m.
  const float radius = 3.0F * (12.0F / 2.0F) / 600.0F;
  EXPECT_EQ(triangles.vertices[0], (CanvasVertex{1.0F, 2.0F, 0.0F, 0xFF0000AAU}));
  EXPECT_NEAR(triangles.vertices[1].x, 1.0F + radius, 1e-6);
  EXPECT_EQ(triangles.vertices[24].color, 0xFF00BB00U);  // the second echo's colour

  // The filter window drops the nearer echo under the distance scheme.
  settings.scheme = kv::scene::ScanColorScheme::distance;
  settings.distance_min = 0.0F;
  settings.distance_max = 2000.0F;
  // The first echo maps to t = 1000 / 2000 = 0.5 and falls below the window; the second maps to
  // 1.0 and stays.
  settings.filter_min_t = 0.75F;
  triangles.clear();
  append_scan_dot_discs(echoes, 2, settings, camera, 600.0F, 3.0F, triangles);
  ASSERT_EQ(triangles.size(), 24U);
  EXPECT_FLOAT_EQ(triangles.vertices[0].x, 3.0F);

  struct Skip {
    std::uint32_t steps;
    float height;
    float radius;
  };
  // In turn: no steps, 3 steps that need 9 slots where 6 exist, no canvas height to convert pixels
  // with, and no radius.
  const Skip skips[] = {{0, 600.0F, 3.0F}, {3, 600.0F, 3.0F}, {2, 0.0F, 3.0F}, {2, 600.0F, 0.0F}};
  for (const Skip& s : skips) {
    LineList none;
    append_scan_dot_discs(echoes, s.steps, settings, camera, s.height, s.radius, none);
    EXPECT_TRUE(none.empty()) << s.steps << " " << s.height << " " << s.radius;
  }
}

TEST(LineListDisc, FansTrianglesAroundTheCentre) {
  LineList list;
  list.append_disc({1.0F, 1.0F}, 0.0F, 0xFFFFFFFFU, 8);
  list.append_disc({1.0F, 1.0F}, -1.0F, 0xFFFFFFFFU, 8);
  EXPECT_TRUE(list.empty());
  // Each triangle is the centre and two neighbouring rim points, with the first rim point at angle
  // 0. Four segments give 4 * 3 = 12 vertices, and the first triangle spans the rim from (3, 1) to
  // (1, 3).
  list.append_disc({1.0F, 1.0F}, 2.0F, 0x11223344U, 4);
  ASSERT_EQ(list.size(), 12U);
  EXPECT_EQ(list.vertices[0], (CanvasVertex{1.0F, 1.0F, 0.0F, 0x11223344U}));
  EXPECT_NEAR(list.vertices[1].x, 3.0F, 1e-6);
  EXPECT_NEAR(list.vertices[1].y, 1.0F, 1e-6);
  EXPECT_NEAR(list.vertices[2].x, 1.0F, 1e-6);
  EXPECT_NEAR(list.vertices[2].y, 3.0F, 1e-6);
  EXPECT_NEAR(list.vertices[11].x, 3.0F, 1e-5);  // the fan closes where it began
  EXPECT_NEAR(list.vertices[11].y, 1.0F, 1e-5);
}

}  // namespace
}  // namespace kv::editor
