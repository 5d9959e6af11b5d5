#pragma once
// The 18-bit I/O grid: one cell a line, bit 0 at the top left, laid out row by row in as many
// columns as the width takes. The IO console edits masks with it; the IO status tab shows them.

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kv::editor {

inline constexpr int kIoGridBits = 18;
inline constexpr std::uint32_t kIoGridMask = 0x3FFFFU;
inline constexpr float kIoGridCell = 22.0F;
inline constexpr float kIoGridPitch = 24.0F;

struct IoGridShape {
  int columns = 1;
  int rows = kIoGridBits;
};

// Columns (width + 2) / 24 within 1..18, rows enough for 18 bits.
IoGridShape io_grid_shape(float available_width);

// "Bit %d: <label>", or "Bit %d" for a bit without a label.
std::string io_bit_tooltip(int bit, const std::vector<std::string>& labels);

// One cell's frame and, when set, its inner fill.
void draw_io_bit_cell(ImDrawList* draw, ImVec2 top_left, ImVec2 bottom_right, bool set,
                      bool read_only, bool hovered);

// Draws `mask` under the ID scope `id` and returns it with the bits the user toggled (never
// any while read-only). Labels name the bits; a missing or empty one leaves its bit unnamed.
std::uint32_t draw_io_bit_grid(const char* id, std::uint32_t mask,
                               const std::vector<std::string>& labels, bool read_only);

}  // namespace kv::editor
