/*
 * Checks the exact texts of the distance and angle formatters, and the box and text that
 * draw_canvas_label adds to ImGui's foreground list. The formatter tests walk tables of cases and
 * print the failing input. The label test needs an open GUI frame and reads the box back from the
 * vertices by their colour.
 */
#include "canvas/canvas_label.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "canvas/canvas_palette.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor {
namespace {

TEST(FormatDistance, FormatsInTheChosenOrTheFittingUnit) {
  struct Case {
    double metres;
    const char* unit;
    std::string expected;
  };
  // An empty or "auto" unit picks by magnitude: 0.0055 gives millimetres, 0.05 and 0.999
  // centimetres, 1.0 metres. An unknown unit such as "km" falls back to metres. Lengths under one
  // millimetre read as zero in every unit, without a minus sign: 0.0005 gives 0.00 cm, not 0.05.
  const Case cases[] = {
      {1.23456, "mm", "1234.6 mm"}, {0.0004, "mm", "0.0 mm"},    {-0.0009, "mm", "0.0 mm"},
      {1.23456, "cm", "123.46 cm"}, {0.0, "cm", "0.00 cm"},      {1.23456, "m", "1.235 m"},
      {0.0002, "m", "0.000 m"},     {0.0002, "", "0.0 mm"},      {0.0055, "", "5.5 mm"},
      {0.05, "", "5.00 cm"},        {2.5, "", "2.500 m"},        {-0.005, "", "-5.0 mm"},
      {0.0005, "cm", "0.00 cm"},    {0.055, "", "5.50 cm"},      {0.999, "auto", "99.90 cm"},
      {1.0, "", "1.000 m"},         {12.3456, "km", "12.346 m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_distance(c.metres, c.unit), c.expected) << c.metres << " " << c.unit;
  }
}

TEST(FormatDistance, MillimetreTextZeroesUnderOneMillimetre) {
  struct Case {
    double metres;
    std::string expected;
  };
  // Exactly one millimetre is kept; only smaller magnitudes become zero.
  const Case cases[] = {
      {0.0005, "0.0 mm"},  {-0.0009, "0.0 mm"},    {0.001, "1.0 mm"},
      {-0.005, "-5.0 mm"}, {1.23456, "1234.6 mm"}, {0.0, "0.0 mm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_distance_mm(c.metres), c.expected) << c.metres;
    EXPECT_EQ(format_distance(c.metres, "mm"), c.expected) << c.metres;
  }
  // Far beyond any scene: the text is cut to its buffer, never overrun.
  EXPECT_EQ(format_distance_mm(1e40).size(), 31U);
}

TEST(FormatAngle, RadiansOnlyForTheRadianUnit) {
  struct Case {
    double radians;
    const char* unit;
    std::string expected;
  };
  // The unit is matched by case, so "RAD" gives degrees like any other text. The two escaped bytes
  // are the degree sign in UTF-8.
  const Case cases[] = {
      {1.5707963267948966, "deg", "90.0\xC2\xB0"},
      {1.5707963267948966, "", "90.0\xC2\xB0"},
      {1.5707963267948966, "RAD", "90.0\xC2\xB0"},
      {1.5707963267948966, "rad", "1.571 rad"},
      {-0.5, "rad", "-0.500 rad"},
      {0.0, "deg", "0.0\xC2\xB0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_angle(c.radians, c.unit), c.expected) << c.radians << " " << c.unit;
  }
}

TEST(CanvasLabel, DrawsABoxedTextOnTheForegroundList) {
  testing::HeadlessGui gui{{.open_frame = true}};
  ImDrawList* list = ImGui::GetForegroundDrawList();
  // Marks where the label's own vertices begin, so anything already on the list is left out.
  const int before = list->VtxBuffer.Size;
  const CanvasCamera camera{0.0F, 0.0F, 1.0F};
  // The world origin lies at the middle of an 800 x 400 canvas placed at (100, 50).
  draw_canvas_label(camera, {0.0F, 0.0F}, 100.0F, 50.0F, 800.0F, 400.0F, "1.000 m", 14.0F, -20.0F);
  ASSERT_GT(list->VtxBuffer.Size, before);
  const ImVec2 text = ImGui::CalcTextSize("1.000 m");
  // Canvas corner, plus half its size, plus the label offset: (514, 230).
  const ImVec2 at{100.0F + 400.0F + 14.0F, 50.0F + 200.0F - 20.0F};
  float min_x = 1e9F, min_y = 1e9F, max_x = -1e9F, max_y = -1e9F;
  bool saw_text_colour = false;
  for (int i = before; i < list->VtxBuffer.Size; ++i) {
    const ImDrawVert& v = list->VtxBuffer[i];
    // The fringe vertices of the anti-aliased edge have another alpha and do not match, so only
    // the solid part is measured.
    if (v.col == canvas_palette().label_background) {
      min_x = std::min(min_x, v.pos.x);
      min_y = std::min(min_y, v.pos.y);
      max_x = std::max(max_x, v.pos.x);
      max_y = std::max(max_y, v.pos.y);
    }
    saw_text_colour = saw_text_colour || v.col == canvas_palette().label_text;
  }
  // The anti-aliased fill keeps its opaque vertices half a pixel inside the box.
  EXPECT_NEAR(min_x, at.x - 6.0F + 0.5F, 0.01F);
  // The box reaches 3 pixels beyond the text above and below, and 6 at the sides.
  EXPECT_NEAR(min_y, at.y - 3.0F + 0.5F, 0.01F);
  EXPECT_NEAR(max_x, at.x + text.x + 6.0F - 0.5F, 0.01F);
  EXPECT_NEAR(max_y, at.y + text.y + 3.0F - 0.5F, 0.01F);
  EXPECT_TRUE(saw_text_colour);
  // The first new vertex belongs to the box, so the text is drawn over it.
  EXPECT_EQ(list->VtxBuffer[before].col, canvas_palette().label_background);
}

}  // namespace
}  // namespace kv::editor
