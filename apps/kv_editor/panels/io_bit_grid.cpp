/*
 * Places 18 square cells in the available width, paints them through the window's draw list and
 * returns the mask with the clicked bits flipped. The shape is recomputed on each draw, so the
 * grid reflows with the pane. An ImGui item under each cell supplies hovering and clicks, while
 * the visible cell is painted by hand on top. No state is kept here: the caller must store the
 * returned mask for a click to last.
 */
#include "panels/io_bit_grid.h"

#include <algorithm>
#include <cstdio>

#include "ui/packed_color.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "widgets/short_hover_delay.h"

namespace kv::editor {

std::string io_bit_tooltip(int bit, const std::vector<std::string>& labels) {
  std::string text = "Bit " + std::to_string(bit);
  const auto slot = static_cast<std::size_t>(bit);
  // Labels may be fewer than the bits. With three labels, bit 2 can read "Bit 2: name", while bit
  // 3 stays "Bit 3".
  if (bit >= 0 && slot < labels.size() && !labels[slot].empty()) text += ": " + labels[slot];
  return text;
}

IoGridShape io_grid_shape(float available_width) {
  // The last cell in a row has no gap after it, so n columns need 24n - 2 pixels, hence the added
  // 2. A width of 220 gives 222 / 24 = 9 columns and 26 / 9 = 2 rows; a width of 10 gives 0, which
  // the clamp raises to 1.
  const int fitted = static_cast<int>(available_width + 2.0F) / static_cast<int>(kIoGridPitch);
  IoGridShape shape;
  shape.columns = std::clamp(fitted, 1, kIoGridBits);
  shape.rows = (kIoGridBits + shape.columns - 1) / shape.columns;
  return shape;
}

void draw_io_bit_cell(ImDrawList* draw, ImVec2 top_left, ImVec2 bottom_right, bool set,
                      bool read_only, bool hovered) {
  const ui::ThemePalette& palette = *ui::active_palette;
  draw->AddRectFilled(top_left, bottom_right,
                      ui::pack_rgb(hovered ? palette.surface_hover : palette.surface_raised), 3.0F);
  draw->AddRect(top_left, bottom_right, ui::pack_rgb(palette.border_subtle), 3.0F, 0, 1.0F);
  if (set) {
    // The fill is inset by 2 pixels, so the frame and its hover colour stay visible around a set
    // bit.
    draw->AddRectFilled(ImVec2(top_left.x + 2.0F, top_left.y + 2.0F),
                        ImVec2(bottom_right.x - 2.0F, bottom_right.y - 2.0F),
                        ui::pack_rgb(read_only ? palette.text : palette.accent), 3.0F);
  }
}

std::uint32_t draw_io_bit_grid(const char* id, std::uint32_t mask,
                               const std::vector<std::string>& labels, bool read_only) {
  // Button IDs repeat from grid to grid, so two grids in one window need different ids.
  ImGui::PushID(id);
  const IoGridShape shape = io_grid_shape(ImGui::GetContentRegionAvail().x);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ui::ThemePalette& palette = *ui::active_palette;
  const ImVec2 cell(kIoGridCell, kIoGridCell);
  for (int bit = 0; bit < kIoGridBits; ++bit) {
    const ImVec2 top_left(origin.x + static_cast<float>(bit % shape.columns) * kIoGridPitch,
                          origin.y + static_cast<float>(bit / shape.columns) * kIoGridPitch);
    ImGui::SetCursorScreenPos(top_left);
    bool pressed = false;
    if (read_only) {
      // A Dummy cannot be pressed but still reports hovering, so read-only cells keep their
      // tooltips.
      ImGui::Dummy(cell);
    } else {
      char button_id[16];
      std::snprintf(button_id, sizeof button_id, "##b%d", bit);
      pressed = ImGui::InvisibleButton(button_id, cell);
    }
    const bool hovered = ImGui::IsItemHovered();
    const bool set = (mask >> bit & 1U) != 0;
    const ImVec2 bottom_right(top_left.x + kIoGridCell, top_left.y + kIoGridCell);
    draw_io_bit_cell(draw, top_left, bottom_right, set, read_only, hovered);

    char index[8];
    std::snprintf(index, sizeof index, "%d", bit);
    const ImVec2 text = ImGui::CalcTextSize(index);
    draw->AddText(ImVec2(top_left.x + (kIoGridCell - text.x) * 0.5F,
                         top_left.y + (kIoGridCell - text.y) * 0.5F),
                  ui::pack_rgb(set ? palette.text_muted : palette.text_faint), index);

    if (ui::item_hovered_short_delay())
      ImGui::SetTooltip("%s", io_bit_tooltip(bit, labels).c_str());
    // The cell was already painted from the old mask, so a toggle shows on the next draw. Bits
    // above 17 pass through unchanged.
    if (pressed) mask ^= 1U << bit;
  }
  const float rows = static_cast<float>(shape.rows);
  const float columns = static_cast<float>(shape.columns);
  // The loop moved the cursor about, so it is put below the last row: two rows give 44 + 2 + 2 =
  // 48 pixels. The empty item that follows makes ImGui count the grid's full width, 214 pixels for
  // nine columns.
  ImGui::SetCursorScreenPos(
      ImVec2(origin.x,
             origin.y + rows * kIoGridCell + (rows - 1.0F) * (kIoGridPitch - kIoGridCell) + 2.0F));
  ImGui::Dummy(
      ImVec2(columns * kIoGridCell + (columns - 1.0F) * (kIoGridPitch - kIoGridCell), 0.0F));
  ImGui::PopID();
  return mask;
}

}  // namespace kv::editor
