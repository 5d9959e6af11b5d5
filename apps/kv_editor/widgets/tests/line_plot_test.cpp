// The line plot: the fitted ranges, the tick values, and what lands on the draw list (the line
// inside the plot area in the series colour, the axis labels, nothing for an empty series).

#include "widgets/line_plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "panels/tests/panel_test_gui.h"

namespace kv::editor::ui {
namespace {

using kv::editor::testing::PanelTestGui;

TEST(LinePlotRangeTest, FitsFiniteValuesAndWidensDegenerateRanges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> values;
    LinePlotRange range;
  };
  const std::vector<Case> cases = {
      {{3.0F, -1.0F, 7.5F}, {-1.0, 7.5}},
      {{nan, 2.0F, inf, 4.0F}, {2.0, 4.0}},
      {{5.0F}, {4.5, 5.5}},
      {{5.0F, 5.0F}, {4.5, 5.5}},
      {{}, {0.0, 1.0}},
      {{nan, nan}, {0.0, 1.0}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_line_plot_range(c.values), c.range);
}

TEST(LinePlotRangeTest, XRangeFollowsStartAndScale) {
  const std::vector<float> v(11, 1.0F);
  LinePlotSeries s;
  s.values = v;
  EXPECT_EQ(fit_line_plot_x_range(s), (LinePlotRange{0.0, 10.0}));
  s.x_start = 100.0;
  s.x_scale = -0.5;
  EXPECT_EQ(fit_line_plot_x_range(s), (LinePlotRange{95.0, 100.0}));
}

TEST(LinePlotTicksTest, RoundStepsInsideTheRange) {
  EXPECT_EQ(line_plot_ticks({0.0, 1080.0}, 5), (std::vector<double>{0, 500, 1000}));
  EXPECT_EQ(line_plot_ticks({-1.0, 1.0}, 4), (std::vector<double>{-1.0, -0.5, 0.0, 0.5, 1.0}));
  EXPECT_EQ(line_plot_ticks({13.0, 17.0}, 4), (std::vector<double>{13, 14, 15, 16, 17}));
  EXPECT_TRUE(line_plot_ticks({1.0, 1.0}, 4).empty());
  for (const double t : line_plot_ticks({0.001, 0.0093}, 5)) {
    EXPECT_GE(t, 0.001);
    EXPECT_LE(t, 0.0093);
  }
}

TEST(LinePlotDrawTest, TheLineStaysInsideTheItemAndTheLabelsAreDrawn) {
  PanelTestGui gui(ImVec2(400.0F, 300.0F));
  std::vector<float> values;
  for (int i = 0; i < 1000; ++i) values.push_back(std::sin(i * 0.05F) * 3000.0F + 4000.0F);
  const ImU32 color = IM_COL32(0xD9, 0x4C, 0x3D, 0xFF);
  ImVec2 min;
  ImVec2 max;
  gui.set_body([&] {
    LinePlotSpec spec;
    spec.x_label = "step";
    spec.y_label = "mm";
    spec.series.push_back({"dist", values, 0.0, 1.0, color, 0});
    draw_line_plot("##plot", ImVec2(0.0F, 100.0F), spec);
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
  });
  gui.frame();
  EXPECT_NEAR(max.y - min.y, 100.0F, 0.5F);
  EXPECT_TRUE(gui.find("step").has_value());
  EXPECT_TRUE(gui.find("mm").has_value());
  int line_vertices = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.col != color) continue;
      ++line_vertices;
      EXPECT_GE(v.pos.x, min.x - 1.0F);
      EXPECT_LE(v.pos.x, max.x + 1.0F);
      EXPECT_GE(v.pos.y, min.y - 1.0F);
      EXPECT_LE(v.pos.y, max.y + 1.0F);
    }
  }
  // More points than pixel columns: drawn, but thinned to about two per column.
  EXPECT_GT(line_vertices, 100);
  EXPECT_LT(line_vertices, 4 * 1000);
}

TEST(LinePlotDrawTest, AnEmptySeriesDrawsNoLine) {
  PanelTestGui gui(ImVec2(400.0F, 300.0F));
  const ImU32 color = IM_COL32(1, 2, 3, 0xFF);
  gui.set_body([&] {
    LinePlotSpec spec;
    spec.series.push_back({"none", {}, 0.0, 1.0, color, 0});
    draw_line_plot("##plot", ImVec2(200.0F, 100.0F), spec);
  });
  gui.frame();
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) EXPECT_NE(v.col, color);
  }
}

}  // namespace
}  // namespace kv::editor::ui
