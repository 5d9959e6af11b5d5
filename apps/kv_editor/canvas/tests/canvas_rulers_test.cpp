/*
 * Checks the canvas rulers in two layers: first the plain calculations, where a zoom picks the
 * units and the units plus a world range give a list of ticks, then the drawing into ImGui lists.
 * The calculations run without ImGui, while the drawing tests open a headless frame first because
 * draw lists need a live context. Drawing is judged by counting vertices and reading their
 * colours, so the expected numbers rest on four vertices per line or filled rectangle.
 */
#include "canvas/canvas_rulers.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>
#include <string>

#include "canvas/canvas_palette.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor {
namespace {

TEST(RulerGuides, FindsTheNearestGuideWithinTheTolerance) {
  struct Case {
    std::vector<float> guides;
    float coordinate;
    float tolerance;
    std::optional<std::size_t> expected;
  };
  // The result is an index into the list, not a coordinate. In the third row the distances are
  // 0.02 and 0.05, so index 0 wins although both guides are within 0.1. The inclusive row uses 2.5
  // and 0.5, which floats hold exactly, so rounding cannot decide it.
  const Case cases[] = {
      {{1.0F, 2.0F, 2.0F}, 2.0F, 0.1F, 2},    // equal distances: the later guide wins
      {{1.0F, 2.05F, 1.98F}, 2.0F, 0.1F, 2},  // the nearer one wins over list order
      {{1.98F, 2.05F}, 2.0F, 0.1F, 0},
      {{1.0F, 3.0F}, 2.0F, 0.1F, std::nullopt},  // none within the tolerance
      {{}, 2.0F, 0.1F, std::nullopt},
      {{2.5F}, 2.0F, 0.5F, 0},  // the tolerance is inclusive
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_nearest_guide(c.guides, c.coordinate, c.tolerance), c.expected)
        << "coordinate " << c.coordinate << " over " << c.guides.size() << " guides";
  }
}

TEST(RulerUnits, ChoosesTheLabellingByZoom) {
  struct Case {
    float zoom;
    float minor, major;
    std::string format;
    float scale;
    std::string unit;
  };
  // A threshold belongs to the coarser side: 50.01 still gives millimetres and 50 already gives
  // centimetres, and 10, 2 and 0.5 behave the same way. Rows on both sides of a step pin that
  // down. The one format with a decimal goes with the 0.5 m major step, whose labels would
  // otherwise lose their half.
  const Case cases[] = {
      {200.0F, 0.001F, 0.01F, "%.0f", 1000.0F, "mm"},
      {50.01F, 0.001F, 0.01F, "%.0f", 1000.0F, "mm"},
      {50.0F, 0.01F, 0.1F, "%.0f", 100.0F, "cm"},
      {10.5F, 0.01F, 0.1F, "%.0f", 100.0F, "cm"},
      {10.0F, 0.1F, 0.5F, "%.1f", 1.0F, "m"},
      {2.5F, 0.1F, 0.5F, "%.1f", 1.0F, "m"},
      {2.0F, 0.5F, 1.0F, "%.0f", 1.0F, "m"},
      {0.6F, 0.5F, 1.0F, "%.0f", 1.0F, "m"},
      {0.5F, 1.0F, 5.0F, "%.0f", 1.0F, "m"},
      {0.05F, 1.0F, 5.0F, "%.0f", 1.0F, "m"},
  };
  for (const Case& c : cases) {
    const RulerUnits units = choose_ruler_units(c.zoom);
    EXPECT_FLOAT_EQ(units.minor, c.minor) << c.zoom;
    EXPECT_FLOAT_EQ(units.major, c.major) << c.zoom;
    EXPECT_EQ(std::string(units.format), c.format) << c.zoom;
    // The scale turns metres into the labelled unit: a major step of 0.01 m times 1000 reads 10
    // mm.
    EXPECT_FLOAT_EQ(units.scale, c.scale) << c.zoom;
    EXPECT_EQ(std::string(units.unit), c.unit) << c.zoom;
  }
}

TEST(RulerTicks, HorizontalTicksMajorFlagsAndLabels) {
  // zoom 1 in 800 x 400: the world runs from -12 to 12 m over 800 px starting at x = 24.
  const std::vector<RulerTick> ticks =
      compute_ruler_ticks(choose_ruler_units(1.0F), -12.0, 12.0, 24.0F, 800.0F, false);
  // 24 m in half-metre steps are 48 intervals, so 49 ticks with both ends included. The size is
  // asserted because the table below indexes up to 48.
  ASSERT_EQ(ticks.size(), 49U);
  struct Case {
    std::size_t index;
    float position;
    bool major;
    std::string label;
  };
  const Case cases[] = {
      {0, 24.0F, true, "-12"},
      {1, 24.0F + 800.0F / 48.0F, false, ""},
      {23, 424.0F - 400.0F / 24.0F, false, ""},
      {24, 424.0F, true, "0"},
      {26, 424.0F + 800.0F / 24.0F, true, "1"},
      {48, 824.0F, true, "12"},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ticks[c.index].position, c.position, 1e-3) << c.index;
    EXPECT_EQ(ticks[c.index].major, c.major) << c.index;
    EXPECT_EQ(ticks[c.index].label, c.label) << c.index;
  }
}

TEST(RulerTicks, VerticalTicksRunFromTheTopDown) {
  // zoom 1, pan_y 1: top 7 m at y = 0, bottom -5 m at y = 600; half metres, a major every metre.
  const std::vector<RulerTick> ticks =
      compute_ruler_ticks(choose_ruler_units(1.0F), -5.0, 7.0, 0.0F, 600.0F, true);
  // 12 m over 600 px is 50 px per metre, and 24 half-metre steps give 25 ticks. The list still
  // runs from low to high, so the first tick has the largest y.
  ASSERT_EQ(ticks.size(), 25U);
  EXPECT_NEAR(ticks.front().position, 600.0F, 1e-3);
  EXPECT_EQ(ticks.front().label, "-5");
  // Index 15 is -5 + 15 * 0.5 = 2.5 m, which lies (7 - 2.5) * 50 = 225 px below the top.
  EXPECT_NEAR(ticks[15].position, 225.0F, 1e-3);  // 2.5 m
  EXPECT_FALSE(ticks[15].major);
  EXPECT_NEAR(ticks[16].position, 200.0F, 1e-3);
  EXPECT_EQ(ticks[16].label, "3");
  EXPECT_NEAR(ticks.back().position, 0.0F, 1e-3);
  EXPECT_EQ(ticks.back().label, "7");
}

TEST(RulerTicks, MillimetreLabelsAreScaled) {
  const std::vector<RulerTick> ticks =
      compute_ruler_ticks(choose_ruler_units(100.0F), 0.0, 0.0205, 0.0F, 205.0F, false);
  // The range ends half a step past 20 mm, so rounding in the last index cannot change the count
  // of 21.
  ASSERT_EQ(ticks.size(), 21U);
  EXPECT_EQ(ticks[10].label, "10");
  EXPECT_EQ(ticks[20].label, "20");
  EXPECT_TRUE(ticks[11].label.empty());
}

TEST(RulerTicks, ARangeThatIsEmptyNotFiniteOrTooFarHasNoTicks) {
  // NaN makes each ordered comparison false, so a guard that only rejects low >= high would let it
  // through. An infinite range has no finite number of ticks to allocate.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const RulerUnits metres = choose_ruler_units(1.0F);
  const RulerUnits millimetres = choose_ruler_units(100.0F);
  struct Case {
    const char* what;
    const RulerUnits& units;
    double low, high;
  };
  const Case cases[] = {
      {"empty", metres, 3.0, 3.0},
      {"reversed", metres, 3.0, 2.0},
      {"NaN", metres, nan, 2.0},
      {"infinite", metres, -inf, inf},
      {"indices beyond 2^62", millimetres, 1e16, 1e16 + 1.0},
      {"far negative", metres, -1e19, -1e19 + 10.0},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(compute_ruler_ticks(c.units, c.low, c.high, 0.0F, 800.0F, false).empty()) << c.what;
  }
}

TEST(RulerDrawing, AFarPanDrawsBandAndBorderOnly) {
  testing::HeadlessGui gui{{.open_frame = true}};
  ImDrawList list(ImGui::GetDrawListSharedData());
  // A list built by hand needs this reset before use, since it adds the first draw command; the
  // clip rectangle is then pushed on the emptied list.
  list._ResetForNewFrame();
  list.PushClipRectFullScreen();
  const CanvasCamera far{3e30F, 0.0F, 1.0F};
  draw_horizontal_ruler_on(list, 24.0F, 0.0F, 800.0F, far, 800.0F, 400.0F);
  // A filled rectangle and one line: four vertices each.
  ASSERT_EQ(list.VtxBuffer.Size, 8);
  EXPECT_EQ(list.VtxBuffer[0].col, canvas_palette().ruler_background);
  EXPECT_EQ(list.VtxBuffer[4].col, canvas_palette().ruler_border);

  list._ResetForNewFrame();
  list.PushClipRectFullScreen();
  draw_vertical_ruler_on(list, 0.0F, 24.0F, 400.0F, CanvasCamera{0.0F, -2e30F, 1.0F});
  EXPECT_EQ(list.VtxBuffer.Size, 8);
}

TEST(RulerDrawing, TicksAndLabelsGoOnTheBackgroundList) {
  testing::HeadlessGui gui{{.open_frame = true}};
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  // The background list is shared within the context, so the test measures growth from here and
  // does not assume an empty list.
  const int before = list->VtxBuffer.Size;
  draw_horizontal_ruler(24.0F, 0.0F, 800.0F, CanvasCamera{0.0F, 0.0F, 1.0F}, 800.0F, 400.0F);
  // Band, border, 49 ticks, and 25 labels of glyph quads on top.
  EXPECT_GT(list->VtxBuffer.Size - before, 8 + 49 * 4 + 25 * 4);
  // Eight vertices for band and border come first, so this is the tick at -12 m, a major one. The
  // pointer holds only until the list grows again.
  const ImDrawVert* first_tick = &list->VtxBuffer[before + 8];
  EXPECT_EQ(first_tick->col, canvas_palette().ruler_tick_major);
}

TEST(RulerDrawing, CursorMarkersOnlyInsideTheRuler) {
  testing::HeadlessGui gui{{.open_frame = true}};
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  struct Case {
    float cursor;
    bool drawn;
  };
  // The ruler covers 24 to 24 + 800 = 824, and both ends count as inside.
  const Case cases[] = {
      {23.9F, false}, {24.0F, true}, {400.0F, true}, {824.0F, true}, {824.1F, false}};
  for (const Case& c : cases) {
    int before = list->VtxBuffer.Size;
    draw_horizontal_ruler_marker(24.0F, 0.0F, 800.0F, c.cursor);
    EXPECT_EQ(list->VtxBuffer.Size - before, c.drawn ? 4 : 0) << c.cursor;
    if (c.drawn) {
      EXPECT_EQ(list->VtxBuffer[before].col, canvas_palette().selection);
    }
    // The horizontal marker may have added four vertices, so the baseline is taken again before
    // the vertical one.
    before = list->VtxBuffer.Size;
    draw_vertical_ruler_marker(0.0F, 24.0F, 800.0F, c.cursor);
    EXPECT_EQ(list->VtxBuffer.Size - before, c.drawn ? 4 : 0) << c.cursor;
  }
}

}  // namespace
}  // namespace kv::editor
