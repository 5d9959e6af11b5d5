/*
 * Follows frame times along the HUD's own path: a ring gives samples, samples give statistics, and
 * statistics give text lines. The first two tests call these functions directly and need no GUI.
 * The last one draws the window in a headless GUI and checks where it lands and when it exists.
 */
#include "panels/perf_hud.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panels/left_icon_strip.h"
#include "panels/tests/status_panels_test_support.h"

namespace kv::editor {
namespace {

// Pushes 1, 2, 3 and so on, so a sample's value tells which push it came from: after 300 pushes
// into 240 places the oldest one left is 61.
FrameTimeRing ring_of(int frames) {
  FrameTimeRing ring;
  for (int i = 1; i <= frames; ++i) ring.push(static_cast<float>(i));
  return ring;
}

TEST(PerfHud, StatisticsCoverTheFramesSoFarThenTheLast240) {
  const std::vector<float> ten = perf_hud_samples(ring_of(10));
  ASSERT_EQ(ten.size(), 10U);
  const PerfHudStats few = perf_hud_stats(ten);
  EXPECT_EQ(few.count, 10U);
  EXPECT_DOUBLE_EQ(few.mean, 5.5);
  EXPECT_FLOAT_EQ(few.min, 1.0F);
  EXPECT_FLOAT_EQ(few.max, 10.0F);
  EXPECT_FLOAT_EQ(few.p99, 9.0F) << "index floor(9 x 0.99) = 8";

  const std::vector<float> many = perf_hud_samples(ring_of(300));
  ASSERT_EQ(many.size(), 240U);
  EXPECT_FLOAT_EQ(many.front(), 61.0F) << "oldest first";
  EXPECT_FLOAT_EQ(many.back(), 300.0F);
  const PerfHudStats last = perf_hud_stats(many);
  EXPECT_FLOAT_EQ(last.min, 61.0F);
  EXPECT_FLOAT_EQ(last.p99, 297.0F) << "index floor(239 x 0.99) = 236";
}

TEST(PerfHud, TextLinesAndPlotScale) {
  EXPECT_EQ(perf_hud_frame_lines(0, perf_hud_stats({})),
            (std::vector<std::string>{"frame 0", "avg   0.00 ms  (  0.0 FPS)",
                                      "min   0.00  max   0.00  p99   0.00"}));
  // A mean of zero must print 0.0 FPS and not the result of dividing by it.
  EXPECT_EQ(perf_hud_frame_lines(0, perf_hud_stats({0.0F, 0.0F}))[1], "avg   0.00 ms  (  0.0 FPS)");
  EXPECT_EQ(perf_hud_frame_lines(12345, perf_hud_stats({16.0F, 17.0F, 18.0F})),
            (std::vector<std::string>{"frame 12345", "avg  17.00 ms  ( 58.8 FPS)",
                                      "min  16.00  max  18.00  p99  17.00"}));
  // Both values fit twice the argument with a floor of 33: 10 doubles to only 20, while 20 gives
  // 40.
  EXPECT_FLOAT_EQ(perf_hud_plot_max(10.0), 33.0F);
  EXPECT_FLOAT_EQ(perf_hud_plot_max(20.0), 40.0F);

  RendererFrameStats renderer;
  renderer.draws = 12;
  renderer.views = 3;
  EXPECT_EQ(perf_hud_renderer_lines(renderer),
            (std::vector<std::string>{"draws   12  blits   0  views   3"}));
  // At 1,000,000,000 ticks a second, the 2,500,000 ticks between begin and end are 2.50 ms.
  renderer.gpu_timer_frequency = 1000000000;
  renderer.gpu_time_begin = 5000000;
  renderer.gpu_time_end = 7500000;
  renderer.gpu_memory_max = 512LL * 1024 * 1024;
  renderer.gpu_memory_used = 96LL * 1024 * 1024;
  EXPECT_EQ(perf_hud_renderer_lines(renderer),
            (std::vector<std::string>{"draws   12  blits   0  views   3", "gpu mem 96.0 / 512.0 MB",
                                      "gpu  2.50 ms"}));
}

TEST(PerfHud, DrawnTenPixelsLeftOfTheRightStripBelowTheMenuOnlyWhileVisible) {
  testing::PanelGuiContext gui(1600.0F, 900.0F);
  const FrameTimeRing ring = ring_of(30);
  const auto frame = [&](bool visible) {
    gui.frame([&] {
      if (ImGui::BeginMainMenuBar()) ImGui::EndMainMenuBar();
      draw_perf_hud(ring, visible, RendererFrameStats{});
    });
  };
  // Has to run before any visible frame, because ImGui keeps a window once it was created and the
  // lookup would then find it.
  frame(false);
  EXPECT_EQ(ImGui::FindWindowByName("##perf_hud"), nullptr);
  for (int i = 0; i < 3; ++i) frame(true);
  const ImGuiWindow* hud = ImGui::FindWindowByName("##perf_hud");
  ASSERT_NE(hud, nullptr);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ASSERT_GT(viewport->WorkPos.y, 0.0F) << "below the menu bar";
  EXPECT_FLOAT_EQ(hud->Pos.y, viewport->WorkPos.y + 10.0F);
  EXPECT_FLOAT_EQ(hud->Pos.x + hud->Size.x,
                  viewport->WorkPos.x + viewport->WorkSize.x - kIconStripWidth - 10.0F);
  frame(false);
  EXPECT_FALSE(hud->Active);
}

}  // namespace
}  // namespace kv::editor
