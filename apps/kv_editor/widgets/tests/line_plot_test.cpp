// The line plot: the fitted ranges, the tick values, and what lands on the draw list (the line
// inside the plot area in the series colour, the axis labels, nothing for an empty series).

#include "widgets/line_plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "ui/tests/panel_test_gui.h"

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

TEST(LinePlotRangeTest, XRangeOfOwnXValuesCoversThePairedPoints) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> xs;
    std::size_t values;
    LinePlotRange range;
  };
  const std::vector<Case> cases = {
      {{0.5F, 1.0F, 4.0F}, 3, {0.5, 4.0}},
      // Only as many x values as there are values count.
      {{0.5F, 1.0F, 4.0F}, 2, {0.5, 1.0}},
      {{2.0F, nan, 3.0F}, 3, {2.0, 3.0}},
      {{7.0F}, 5, {6.5, 7.5}},
      {{1.0F, 2.0F}, 0, {0.0, 1.0}},
  };
  for (const auto& c : cases) {
    const std::vector<float> values(c.values, 1.0F);
    LinePlotSeries s;
    s.values = values;
    s.xs = c.xs;
    s.x_start = 100.0;  // ignored when the series has x values of its own
    EXPECT_EQ(fit_line_plot_x_range(s), c.range);
  }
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
    spec.series.push_back({"dist", values, 0.0, 1.0, color, PlotAxis::left});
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
    spec.series.push_back({"none", {}, 0.0, 1.0, color, PlotAxis::left});
    draw_line_plot("##plot", ImVec2(200.0F, 100.0F), spec);
  });
  gui.frame();
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) EXPECT_NE(v.col, color);
  }
}

// The vertices of one colour in the last frame: their lowest and highest y.
std::pair<float, float> vertical_extent(ImU32 color) {
  float top = std::numeric_limits<float>::infinity();
  float bottom = -top;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.col != color) continue;
      top = std::min(top, v.pos.y);
      bottom = std::max(bottom, v.pos.y);
    }
  }
  return {top, bottom};
}

// A series on the right axis is fitted on its own: a small output next to large speeds still
// spans the plot's height, and its tick labels and axis label sit right of the plot.
TEST(LinePlotDrawTest, TheRightAxisFitsItsSeriesOnItsOwn) {
  PanelTestGui gui(ImVec2(500.0F, 320.0F));
  const std::vector<float> t = {0.0F, 0.5F, 1.0F, 1.5F, 2.0F};
  const std::vector<float> rpm = {0.0F, 1000.0F, 2000.0F, 3000.0F, 3000.0F};
  const std::vector<float> output = {0.0F, 5.0F, 10.0F, 5.0F, 0.0F};
  const ImU32 rpm_color = IM_COL32(10, 20, 30, 0xFF);
  const ImU32 output_color = IM_COL32(40, 50, 60, 0xFF);
  ImVec2 min;
  ImVec2 max;
  gui.set_body([&] {
    LinePlotSpec spec;
    spec.x_label = "t (s)";
    spec.y_label = "RPM";
    spec.y2_label = "output %";
    spec.series.push_back({"measured", rpm, 0.0, 1.0, rpm_color, PlotAxis::left, t});
    spec.series.push_back({"output (%)", output, 0.0, 1.0, output_color, PlotAxis::right, t});
    draw_line_plot("##plot", ImVec2(480.0F, 280.0F), spec);
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
  });
  gui.frame();
  const auto [rpm_top, rpm_bottom] = vertical_extent(rpm_color);
  const auto [out_top, out_bottom] = vertical_extent(output_color);
  // Both lines run from the bottom of the plot to its top.
  EXPECT_NEAR(out_top, rpm_top, 3.0F);
  EXPECT_NEAR(out_bottom, rpm_bottom, 3.0F);
  EXPECT_GT(out_bottom - out_top, 150.0F);

  const auto y2 = gui.find("output %");
  ASSERT_TRUE(y2.has_value());
  EXPECT_GT(y2->x, (min.x + max.x) * 0.5F);
  // The right axis' tick 8 (no left or bottom tick holds an 8) lies right of the plot's lines.
  float rightmost_line = 0.0F;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.col == output_color) rightmost_line = std::max(rightmost_line, v.pos.x);
    }
  }
  const auto eight = gui.find("8");
  ASSERT_TRUE(eight.has_value());
  EXPECT_GT(eight->x, rightmost_line);
}

// The legend lists every series, points or not, in the plot's north-west corner.
TEST(LinePlotDrawTest, TheLegendSitsTopLeftAlsoWithoutPoints) {
  PanelTestGui gui(ImVec2(500.0F, 320.0F));
  ImVec2 min;
  ImVec2 max;
  const std::vector<float> none;
  gui.set_body([&] {
    LinePlotSpec spec;
    spec.x_label = "t (s)";
    spec.y_label = "RPM";
    spec.legend = true;
    spec.series.push_back(
        {"setpoint", none, 0.0, 1.0, IM_COL32(1, 2, 3, 255), PlotAxis::left, none});
    spec.series.push_back(
        {"measured", none, 0.0, 1.0, IM_COL32(4, 5, 6, 255), PlotAxis::left, none});
    spec.series.push_back(
        {"output (%)", none, 0.0, 1.0, IM_COL32(7, 8, 9, 255), PlotAxis::right, none});
    draw_line_plot("##plot", ImVec2(480.0F, 280.0F), spec);
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
  });
  gui.frame();
  const ImVec2 centre((min.x + max.x) * 0.5F, (min.y + max.y) * 0.5F);
  float previous_y = min.y;
  for (const char* label : {"setpoint", "measured", "output (%)"}) {
    const auto at = gui.find(label);
    ASSERT_TRUE(at.has_value()) << label;
    EXPECT_LT(at->x, centre.x) << label;
    EXPECT_LT(at->y, centre.y) << label;
    EXPECT_GT(at->y, previous_y) << label;  // one row each, top down
    previous_y = at->y;
  }
  // The swatches carry the series' colours.
  EXPECT_TRUE(gui.draws_color(IM_COL32(1, 2, 3, 255)));
  EXPECT_TRUE(gui.draws_color(IM_COL32(7, 8, 9, 255)));
  EXPECT_TRUE(gui.find("t (s)").has_value());
}

}  // namespace
}  // namespace kv::editor::ui
