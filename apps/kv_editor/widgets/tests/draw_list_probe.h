#pragma once
// Reading a window's draw list back in tests: the vertices drawn in one colour, and their
// bounds. Anti-aliasing is turned off by the caller so that a line is one quad.

#include <algorithm>
#include <cfloat>
#include <vector>

#include <imgui.h>

namespace kv::editor::testing {

struct VertexBounds {
  float min_x = FLT_MAX;
  float min_y = FLT_MAX;
  float max_x = -FLT_MAX;
  float max_y = -FLT_MAX;
  int count = 0;
};

// The vertices of `list` whose colour is exactly `color`, from vertex `from` on.
inline VertexBounds vertices_of_color(const ImDrawList& list, ImU32 color, int from = 0) {
  VertexBounds b;
  for (int i = from; i < list.VtxBuffer.Size; ++i) {
    const ImDrawVert& v = list.VtxBuffer[i];
    if (v.col != color) continue;
    b.min_x = std::min(b.min_x, v.pos.x);
    b.max_x = std::max(b.max_x, v.pos.x);
    b.min_y = std::min(b.min_y, v.pos.y);
    b.max_y = std::max(b.max_y, v.pos.y);
    ++b.count;
  }
  return b;
}

inline void plain_geometry_style() {
  ImGuiStyle& style = ImGui::GetStyle();
  style.AntiAliasedLines = false;
  style.AntiAliasedLinesUseTex = false;
  style.AntiAliasedFill = false;
}

}  // namespace kv::editor::testing
