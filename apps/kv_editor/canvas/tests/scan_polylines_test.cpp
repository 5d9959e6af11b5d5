#include "canvas/scan_polylines.h"

#include <gtest/gtest.h>

namespace kv::editor {
namespace {

using kv::scene::ScanColorScheme;

ScanEcho polyline_echo_at(float x, float distance) {
  ScanEcho echo;
  echo.x = x;
  echo.y = 1.0F;
  echo.distance = distance;
  echo.intensity = 10.0F;
  return echo;
}

// Five steps, first echoes only, 1000 mm apart in distance.
std::vector<ScanEcho> five_steps() {
  std::vector<ScanEcho> echoes(15);
  for (std::size_t s = 0; s < 5; ++s) {
    echoes[s * 3] = polyline_echo_at(static_cast<float>(s), 1000.0F * static_cast<float>(s + 1));
  }
  return echoes;
}

ScanColorSettings echo_settings() {
  ScanColorSettings settings;
  settings.echo_colors = {0xAA000001U, 0xAA000002U, 0xAA000003U};
  settings.distance_min = 1000.0F;
  settings.distance_max = 5000.0F;
  return settings;
}

TEST(ScanPolylines, JoinEachEchoToThePreviousValidOneOfItsSlot) {
  std::vector<ScanEcho> echoes = five_steps();
  echoes[2 * 3].intensity = 0.0F;  // distance without intensity: no echo, bridged over
  echoes[1 * 3 + 1] = polyline_echo_at(7.0F, 1500.0F);  // a lone second echo draws nothing
  LineList lines;
  append_scan_polylines(echoes, 5, echo_settings(), {}, lines);
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines.vertices[0], (CanvasVertex{0, 1, 0, 0xAA000001U}));
  EXPECT_EQ(lines.vertices[1].x, 1.0F);
  EXPECT_EQ(lines.vertices[2].x, 1.0F);
  EXPECT_EQ(lines.vertices[3].x, 3.0F);

  LineList one_step;
  append_scan_polylines(echoes, 1, echo_settings(), {}, one_step);
  EXPECT_TRUE(one_step.empty());
}

TEST(ScanPolylines, TheFilterWindowDropsEchoesUnderTheDistanceScheme) {
  ScanColorSettings settings = echo_settings();
  settings.scheme = ScanColorScheme::distance;
  settings.theme = kv::scene::ScanColorTheme::greyscale;
  settings.filter_min_t = 0.5F;  // 3000 mm and beyond
  LineList lines;
  append_scan_polylines(five_steps(), 5, settings, {}, lines);
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines.vertices[0].x, 2.0F);
  // Coloured at the later echo's place on the map: t = 0.75 is grey 188, the slot's alpha.
  EXPECT_EQ(lines.vertices[0].color, 0xAABCBCBCU);
}

TEST(ScanPolylines, ClusterRunsBreakAtAChangeOfId) {
  std::vector<ScanEcho> echoes = five_steps();
  const std::vector<std::uint16_t> ids = {1, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 2, 0, 0};
  const ScanClusterSummary summary = colour_scan_clusters(echoes, ids, true, {});
  EXPECT_EQ(summary.max_id, 2);
  EXPECT_EQ(summary.unclustered, 1U);  // step 2; absent echoes do not count
  ScanColorSettings settings = echo_settings();
  settings.scheme = ScanColorScheme::cluster;
  LineList lines;
  append_scan_polylines(echoes, 5, settings, ids, lines);
  ASSERT_EQ(lines.size(), 4U);  // 0-1 in cluster 1, 3-4 in cluster 2; noise and the switch break
  EXPECT_EQ(lines.vertices[0].color, pack_rgb(0x1F77B4, 255));
  EXPECT_EQ(lines.vertices[2].x, 3.0F);
  EXPECT_EQ(lines.vertices[2].color, pack_rgb(0xAEC7E8, 255));
}

TEST(ScanPolylines, AHiddenClusterIsZeroedEntirely) {
  std::vector<ScanEcho> echoes = five_steps();
  const std::vector<std::uint16_t> ids = {1, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 2, 0, 0};
  colour_scan_clusters(echoes, ids, false, {2});
  EXPECT_FALSE(echoes[9].present());
  EXPECT_EQ(echoes[9].distance, 0.0F);
  EXPECT_EQ(echoes[6].color, 0U);  // noise, not shown
  EXPECT_TRUE(echoes[0].present());
}

}  // namespace
}  // namespace kv::editor
