/*
 * Draws the strip chart in a headless ImGui window and checks its geometry by reading back the
 * window's draw list. Each part under test has its own colour, so the bounds of the vertices in
 * that colour show where the part landed. Expected positions are worked out again here from the
 * cursor before the draw, the space kept above the box and the chart height, so a layout change in
 * the drawing code must be repeated in these sums. The hover index and text are also tested as
 * plain functions, without a frame.
 */
#include "widgets/time_series_plot.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>
#include <vector>

#include "ui/theme_palette.h"
#include "widgets/tests/draw_list_probe.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor::ui {
namespace {

using kv::editor::testing::HeadlessGui;
using kv::editor::testing::plain_geometry_style;
using kv::editor::testing::vertices_of_color;

constexpr ImU32 kLine = IM_COL32(10, 200, 30, 255);

template <class Body>
void in_window(HeadlessGui& gui, Body&& body) {
  gui.frame([&] {
    // With ImGui's default 8 px window padding, a 416 px window leaves 400 px of content width for
    // the plot.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(416, 300));
    ImGui::Begin("plot", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
  });
}

// Distance from the cursor before the call to the top of the box: the spacer that
// draw_time_series_plot puts first, plus the item spacing ImGui adds after it.
float mono_offset() { return plot_mono_size() + 4.0F + ImGui::GetStyle().ItemSpacing.y; }

TEST(TimeSeriesPlot, SingleValueAndFlatSeriesAreHorizontalLines) {
  HeadlessGui gui;
  plain_geometry_style();
  struct Case {
    NormalizedSeries series;
    float expected_v;
  };
  // The line should lie 46 * v + 1 px above the bottom of the box: 12.5 px for 0.25 and 24 px for
  // 0.5. The second case has min equal to max, as a flat series does.
  const Case cases[] = {
      {{{0.25F}, 0.0, 1.0, false}, 0.25F},
      {{{0.5F, 0.5F, 0.5F}, 3.0, 3.0, true}, 0.5F},
  };
  for (const Case& c : cases) {
    TimeSeriesPlot p;
    p.series = &c.series;
    p.color = kLine;
    in_window(gui, [&] {
      const ImVec2 start = ImGui::GetCursorScreenPos();
      draw_time_series_plot(p, 0, 0);
      const auto b = vertices_of_color(*ImGui::GetWindowDrawList(), kLine);
      const float y1 = start.y + mono_offset() + kTimeSeriesPlotHeight;
      const float y = y1 - 46.0F * c.expected_v - 1.0F;
      ASSERT_GT(b.count, 0);
      // Lines are drawn on pixel centres: half a pixel off.
      EXPECT_NEAR((b.min_y + b.max_y) / 2, y, 0.51F);
      EXPECT_LT(b.max_y - b.min_y, 2.0F);  // the line's width only: horizontal
      EXPECT_NEAR(b.min_x, start.x + 1.0F, 0.51F);
    });
  }
}

TEST(TimeSeriesPlot, EmptySeriesTakesNoSpace) {
  HeadlessGui gui;
  const NormalizedSeries empty;
  TimeSeriesPlot p;
  p.series = &empty;
  in_window(gui, [&] {
    const ImVec2 before = ImGui::GetCursorScreenPos();
    // An empty series returns before the first spacer, so the cursor must not move at all.
    draw_time_series_plot(p, 0, 0);
    EXPECT_EQ(ImGui::GetCursorScreenPos().y, before.y);
  });
}

TEST(TimeSeriesPlot, HoverReadOutMapsBackToTheSeriesRange) {
  const NormalizedSeries s{{0.0F, 0.25F, 1.0F}, 0.0, 100.0, false};
  TimeSeriesPlot p;
  p.series = &s;
  p.tooltip_format = "%.1f ms";
  struct Case {
    float mouse_x;
    std::size_t index;
  };
  // The box spans 0..400: points sit at 0, 200 and 400.
  for (const Case c : {Case{190, 1}, Case{-50, 0}, Case{99, 0}, Case{101, 1}, Case{990, 2}}) {
    // With three points over 400 px, 99 gives 0.495 and rounds to 0, while 101 gives 0.505 and
    // rounds to 1. Positions outside the box clamp to the first or last point.
    EXPECT_EQ(time_series_hover_index(3, c.mouse_x, 0.0F, 400.0F), c.index) << c.mouse_x;
  }
  EXPECT_EQ(time_series_hover_index(1, 300.0F, 0.0F, 400.0F), 0U);
  EXPECT_EQ(time_series_hover_text(p, 1), "25.0 ms");

  HeadlessGui gui;
  ImGui::GetIO().MousePos = ImVec2(200, 60);
  in_window(gui, [&] { draw_time_series_plot(p, 3, 3); });
  // ImGui's own name for its first tooltip window. The window outlives the frame, so the pointer
  // can be used again below, where Active tells whether the latest frame submitted it.
  ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->Active);
  // A held button turns the read-out off.
  ImGui::GetIO().MouseDown[0] = true;
  in_window(gui, [&] { draw_time_series_plot(p, 3, 3); });
  EXPECT_FALSE(tip->Active);
}

TEST(TimeSeriesPlot, PlayheadLabelStaysInsideTheBox) {
  HeadlessGui gui;
  plain_geometry_style();
  const NormalizedSeries s{{0.1F, 0.2F, 0.3F}, 0.0, 1.0, false};
  TimeSeriesPlot p;
  p.series = &s;
  p.color = kLine;
  p.value_text = "12.34 ms";
  const ImU32 label_fill = ui::pack_rgb(active_palette->surface_hover);
  const ImU32 playhead = ui::pack_rgb(active_palette->accent_hover);
  struct Case {
    std::uint64_t index;
    bool at_left;
  };
  for (const Case c : {Case{0, true}, Case{99, false}}) {
    in_window(gui, [&] {
      const ImVec2 start = ImGui::GetCursorScreenPos();
      const float w = ImGui::GetContentRegionAvail().x;
      // Vertices before this index belong to the window itself and are left out of the colour
      // search.
      const int from = ImGui::GetWindowDrawList()->VtxBuffer.Size;
      draw_time_series_plot(p, c.index, 100);
      const auto label = vertices_of_color(*ImGui::GetWindowDrawList(), label_fill, from);
      const auto line = vertices_of_color(*ImGui::GetWindowDrawList(), playhead, from);
      ASSERT_GT(label.count, 0);
      ASSERT_GT(line.count, 0);
      if (c.at_left) {
        // At index 0 the playhead stands on the left edge and a centred label would stick out by
        // half its width, so it is pushed in. Index 99 of 100 does the same on the right.
        EXPECT_FLOAT_EQ(label.min_x, start.x);
      } else {
        EXPECT_FLOAT_EQ(label.max_x, start.x + w);
      }
      EXPECT_LE(label.max_y, start.y + mono_offset());
    });
  }
  // No playhead for a count of 1, nor for an index at the count.
  for (const auto& [index, count] : {std::pair{0ULL, 1ULL}, std::pair{5ULL, 5ULL}}) {
    // The init-captures copy the structured bindings, which a lambda could not capture by plain
    // reference before C++20.
    in_window(gui, [&, index = index, count = count] {
      const int from = ImGui::GetWindowDrawList()->VtxBuffer.Size;
      draw_time_series_plot(p, index, count);
      EXPECT_EQ(vertices_of_color(*ImGui::GetWindowDrawList(), playhead, from).count, 0);
    });
  }
}

TEST(TimeSeriesPlot, ReferenceLineOnlyInsideTheRange) {
  HeadlessGui gui;
  plain_geometry_style();
  const NormalizedSeries s{{0.1F, 0.9F}, 0.0, 50.0, false};
  const ImU32 dash = ui::pack_rgb(active_palette->text_secondary);
  struct Case {
    double reference;
    bool drawn;
  };
  // On a range of 0 to 50, 25 maps to 0.5 and so to 23 px of travel, 60 maps to 1.2 and is
  // dropped, and NaN stands for no line. Captions and tooltip stay empty because they share the
  // dash colour.
  for (const Case c : {Case{25.0, true}, Case{60.0, false}, Case{NAN, false}}) {
    TimeSeriesPlot p;
    p.series = &s;
    p.color = kLine;
    p.reference = c.reference;
    in_window(gui, [&] {
      const ImVec2 start = ImGui::GetCursorScreenPos();
      const int from = ImGui::GetWindowDrawList()->VtxBuffer.Size;
      draw_time_series_plot(p, 0, 0);
      const auto b = vertices_of_color(*ImGui::GetWindowDrawList(), dash, from);
      EXPECT_EQ(b.count > 0, c.drawn) << c.reference;
      if (c.drawn) {
        const float y1 = start.y + mono_offset() + kTimeSeriesPlotHeight;
        EXPECT_NEAR((b.min_y + b.max_y) / 2, y1 - 23.0F - 1.0F, 0.51F);
      }
    });
  }
}

}  // namespace
}  // namespace kv::editor::ui
