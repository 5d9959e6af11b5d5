/*
 * Checks the IO bit grid at two levels: the pure helpers for its shape and tooltip text, and the
 * drawn widget through simulated frames. GridRig owns the GUI driver and the mask; its body draws
 * the grid and writes the returned mask back, so a click made in one frame carries over to the
 * next. Cell positions assume four columns, which holds only while the rig keeps its window width.
 */
#include "panels/io_bit_grid.h"

#include <gtest/gtest.h>

#include "panels/tests/panel_gui_driver.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

using testing::PanelGuiDriver;

// Cells are 22 px wide with 2 px gaps, so n columns need 24n - 2 px: 430 px just fits 18, 429 only
// 17. Too little width still gives one column, and surplus width stays at 18.
TEST(IoBitGrid, ColumnsFollowTheWidth) {
  const struct {
    float width;
    int columns;
    int rows;
  } cases[] = {{100.0F, 4, 5},  {1000.0F, 18, 1}, {10.0F, 1, 18}, {0.0F, 1, 18},
               {430.0F, 18, 1}, {429.0F, 17, 2},  {214.0F, 9, 2}};
  for (const auto& c : cases) {
    const IoGridShape shape = io_grid_shape(c.width);
    EXPECT_EQ(shape.columns, c.columns) << c.width;
    EXPECT_EQ(shape.rows, c.rows) << c.width;
  }
}

TEST(IoBitGrid, TooltipNamesTheBitWhenItHasALabel) {
  const std::vector<std::string> labels{"Zone A", "", "Fault"};
  EXPECT_EQ(io_bit_tooltip(0, labels), "Bit 0: Zone A");
  EXPECT_EQ(io_bit_tooltip(1, labels), "Bit 1");
  EXPECT_EQ(io_bit_tooltip(2, labels), "Bit 2: Fault");
  EXPECT_EQ(io_bit_tooltip(17, labels), "Bit 17");
}

// The grid in a window whose content starts at (8, 8); 100 px of room gives 4 columns.
struct GridRig {
  PanelGuiDriver gui;
  std::uint32_t mask = 0;
  bool read_only = false;
  float height_after = 0.0F;

  GridRig() { gui.window_size = ImVec2(116.0F, 400.0F); }

  // The lambda captures the rig by pointer, so the rig must outlive the frames that run it.
  std::function<void()> body() {
    return [this] {
      const float top = ImGui::GetCursorScreenPos().y;
      mask = draw_io_bit_grid("grid", mask, {"Zone A"}, read_only);
      height_after = ImGui::GetCursorScreenPos().y - top;
    };
  }
  static ImVec2 centre_of(int bit) {
    // Row and column step by 24 px: bit 6 is row 1, column 2, so its centre is (67, 43).
    return ImVec2(8.0F + static_cast<float>(bit % 4) * 24.0F + 11.0F,
                  8.0F + static_cast<float>(bit / 4) * 24.0F + 11.0F);
  }
};

TEST(IoBitGrid, AClickTogglesOneBitAndTheGridReservesItsRows) {
  GridRig rig;
  rig.mask = 0x20001;
  rig.gui.click(GridRig::centre_of(6), rig.body());
  EXPECT_EQ(rig.mask, 0x20041U);
  // Bit 17 was set at the start, so this click must clear it and leave bits 0 and 6 alone.
  rig.gui.click(GridRig::centre_of(17), rig.body());
  EXPECT_EQ(rig.mask, 0x00041U);
  rig.gui.click(GridRig::centre_of(6), rig.body());
  EXPECT_EQ(rig.mask, 0x00001U);
  // Five rows of 22 px with 2 px gaps and 2 px below, plus the reserving dummy's spacing.
  EXPECT_FLOAT_EQ(rig.height_after, 5 * 22.0F + 4 * 2.0F + 2.0F + ImGui::GetStyle().ItemSpacing.y);
}

TEST(IoBitGrid, ReadOnlyKeepsTheMaskButStillShowsTooltips) {
  GridRig rig;
  rig.read_only = true;
  rig.mask = 0x4;
  rig.gui.click(GridRig::centre_of(2), rig.body());
  EXPECT_EQ(rig.mask, 0x4U);
  // A fresh hover shows the tooltip after the short hover delay, not at once.
  rig.gui.move_mouse(GridRig::centre_of(5));
  rig.gui.frame(rig.body());
  const auto tooltip_active = [] {
    // ImGui keeps a tooltip's window after hiding it, so finding it proves nothing; Active tells
    // whether it is in use now.
    const ImGuiWindow* tooltip = PanelGuiDriver::window("##Tooltip_00");
    return tooltip != nullptr && tooltip->Active;
  };
  EXPECT_FALSE(tooltip_active());
  for (int i = 0; i < 12; ++i) rig.gui.frame(rig.body());
  EXPECT_TRUE(tooltip_active());
}

// Vertices inside the set bit's inner square carry the fill colour of the mode.
TEST(IoBitGrid, SetCellsFillInAccentWhenEditableAndTextWhenReadOnly) {
  ui::active_palette = &ui::light_palette();
  for (const bool read_only : {false, true}) {
    GridRig rig;
    rig.read_only = read_only;
    rig.mask = 1U << 5;
    rig.gui.move_mouse(ImVec2(-100.0F, -100.0F));
    rig.gui.frame(rig.body());
    const std::uint32_t rgb = read_only ? ui::light_palette().text : ui::light_palette().accent;
    const ImU32 fill = ImGui::ColorConvertFloat4ToU32(ui::palette_color_to_float(rgb));
    const ImVec2 centre = GridRig::centre_of(5);
    int inside = 0;
    int other_cells = 0;
    for (const ImDrawVert& v : PanelGuiDriver::panel()->DrawList->VtxBuffer) {
      if (v.col != fill) continue;
      if (std::abs(v.pos.x - centre.x) <= 9.5F && std::abs(v.pos.y - centre.y) <= 9.5F) {
        ++inside;
      } else {
        ++other_cells;
      }
    }
    EXPECT_GT(inside, 0) << read_only;
    // The read-only fill is the text colour, which other drawing may share, so strays are ruled
    // out only for the accent.
    if (!read_only) {
      EXPECT_EQ(other_cells, 0);
    }
  }
}

}  // namespace
}  // namespace kv::editor
