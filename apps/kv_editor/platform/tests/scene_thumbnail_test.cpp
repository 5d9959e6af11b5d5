#include "platform/scene_thumbnail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace kv::editor {
namespace {

constexpr ThumbnailColors kColors{0x0D1117, 0xE3EAF3, 0xF3F5F8, 0xFF5C49};

// The pixel as 0x00RRGGBB, checking its alpha is opaque.
std::uint32_t pixel(const std::vector<std::uint8_t>& img, int w, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * w + x) * 4;
  EXPECT_EQ(img[at + 3], 0xFF);
  return (std::uint32_t{img[at + 2]} << 16) | (std::uint32_t{img[at + 1]} << 8) | img[at];
}

// Every pixel of one colour, as (x, y).
std::set<std::pair<int, int>> pixels_of(const std::vector<std::uint8_t>& img, int w, int h,
                                        std::uint32_t rgb) {
  std::set<std::pair<int, int>> out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (pixel(img, w, x, y) == rgb) out.insert({x, y});
    }
  }
  return out;
}

TEST(SceneThumbnail, NoImageBelowOnePixelAndBackgroundOnlyForAnEmptyScene) {
  SceneThumbnailInput in;
  in.colors = kColors;
  EXPECT_FALSE(render_scene_thumbnail(in, 0, 120));
  EXPECT_FALSE(render_scene_thumbnail(in, 200, -1));

  kv::devices::ScanResult empty_scan;
  in.scan = &empty_scan;
  const auto img = render_scene_thumbnail(in, 20, 10);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->size(), 20u * 10u * 4u);
  EXPECT_EQ(pixels_of(*img, 20, 10, kColors.background).size(), 200u);
  // Blue, green, red, alpha.
  EXPECT_EQ((*img)[0], 0x17);
  EXPECT_EQ((*img)[1], 0x11);
  EXPECT_EQ((*img)[2], 0x0D);
  EXPECT_EQ((*img)[3], 0xFF);
}

TEST(SceneThumbnail, ASensorsReachIsFittedToNinetyPercentOfTheShorterSide) {
  SceneThumbnailInput in;
  in.colors = kColors;
  in.sensor_reaches = {{2.0, 3.0, 10000}, {50.0, 50.0, 0}};  // range 0: not taken in
  // The box's full width along y = 3, as an entity outline.
  in.entity_outlines = {{-8.0, 3.0, 12.0, 3.0}};
  const auto img = render_scene_thumbnail(in, 200, 100);
  ASSERT_TRUE(img);
  // k = 100 × 0.9 / 20 = 4.5 px a metre: the 20 m span covers 90 pixels.
  std::set<std::pair<int, int>> expected;
  for (int x = 55; x <= 145; ++x) expected.insert({x, 50});
  EXPECT_EQ(pixels_of(*img, 200, 100, kColors.entity_default), expected);
}

TEST(SceneThumbnail, DrawsOutlinesThenBodiesThenScanThenTheSensorMark) {
  SceneThumbnailInput in;
  in.colors = kColors;
  in.sensor_reaches = {{0.0, 0.0, 3000}};
  in.sensor_pose = ThumbnailSensorPose{0.0, 0.0, 0.0};
  in.steps = {0, 1, 90.0};  // step 0 looks to -90°, step 2 to +90°
  // A horizontal outline at y = -2 and a body outline crossing it at x = 1.
  in.entity_outlines = {{-3.0, -2.0, 3.0, -2.0}};
  in.sensor_bodies = {{1.0, -3.0, 1.0, 3.0}};
  in.pulse_marks = {{std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0, 1.0}};
  kv::devices::ScanResult scan;
  scan.distances = {1000, 0, 2000, 1500};
  scan.echoes.resize(4);
  scan.echoes[3].count = 1;
  scan.echoes[3].position[0] = {-2.0f, 0.0f};  // the record wins over the distance
  in.scan = &scan;

  const int w = 100, h = 100;
  const auto img = render_scene_thumbnail(in, w, h);
  ASSERT_TRUE(img);
  // k = 90 / 6 = 15; world (x, y) lands on column 50 + 15x, row 50 − 15y.
  std::set<std::pair<int, int>> entity, body;
  for (int x = 5; x <= 95; ++x) entity.insert({x, 80});
  for (int y = 5; y <= 95; ++y) body.insert({65, y});
  entity.erase({65, 80});  // the body is drawn over the outline
  EXPECT_EQ(pixels_of(*img, w, h, kColors.entity_default), entity);
  EXPECT_EQ(pixels_of(*img, w, h, kColors.text), body);

  const auto echo = pixels_of(*img, w, h, kColors.echo_first);
  const std::set<std::pair<int, int>> expected_echo = {
      {50, 65}, {51, 65}, {50, 66}, {51, 66},  // step 0: 1 m at -90°
      {50, 20}, {51, 20}, {50, 21}, {51, 21},  // step 2: 2 m at +90°
      {20, 50}, {21, 50}, {20, 51}, {21, 51},  // step 3: its echo record at (-2, 0)
  };
  EXPECT_EQ(echo, expected_echo);

  std::set<std::pair<int, int>> mark;
  for (int y = 48; y <= 52; ++y) {
    for (int x = 48; x <= 52; ++x) mark.insert({x, y});
  }
  EXPECT_EQ(pixels_of(*img, w, h, 0xFFFFFF), mark);
}

TEST(SceneThumbnail, ScanWithoutASensorPoseIsNotDrawnButItsEchoesStillFitTheBox) {
  SceneThumbnailInput in;
  in.colors = kColors;
  in.steps = {0, 0, 1.0};
  kv::devices::ScanResult scan;
  scan.distances = {1000};
  scan.echoes.resize(2);
  scan.echoes[0].count = 1;
  scan.echoes[0].position[0] = {-1.0f, 0.0f};
  scan.echoes[1].count = 2;
  scan.echoes[1].position[0] = {0.0f, 0.0f};
  scan.echoes[1].position[1] = {1.0f, 0.0f};
  in.scan = &scan;
  in.entity_outlines = {{-1.0, 0.0, 1.0, 0.0}};
  const auto img = render_scene_thumbnail(in, 40, 40);
  ASSERT_TRUE(img);
  EXPECT_TRUE(pixels_of(*img, 40, 40, kColors.echo_first).empty());
  // Box 2 m × 0 m: k = min(36 / 0.5, 36 / 2) = 18; the outline spans 36 pixels.
  EXPECT_EQ(pixels_of(*img, 40, 40, kColors.entity_default).size(), 37u);
}

}  // namespace
}  // namespace kv::editor
