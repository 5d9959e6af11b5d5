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

  void add(const ImVec2& p) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
    ++count;
  }
};

// The vertices of `list` whose colour is exactly `color`, from vertex `from` on.
inline VertexBounds vertices_of_color(const ImDrawList& list, ImU32 color, int from = 0) {
  VertexBounds b;
  for (int i = from; i < list.VtxBuffer.Size; ++i) {
    const ImDrawVert& v = list.VtxBuffer[i];
    if (v.col == color) b.add(v.pos);
  }
  return b;
}

// The fill in `color` behind a label whose glyphs span [lo, hi], such as a button's frame: the
// bounds of the shape filled in that colour (one run of its vertices, the transparent ones of an
// anti-aliased edge among them) that holds the glyphs, in any of the frame's draw lists. None
// drawn: a count of 0.
inline VertexBounds fill_behind(const ImDrawData& data, ImU32 color, ImVec2 lo, ImVec2 hi) {
  const ImU32 edge = color & ~IM_COL32_A_MASK;
  const auto holds = [&](const VertexBounds& b) {
    return b.count > 0 && b.min_x <= lo.x && b.min_y <= lo.y && b.max_x >= hi.x && b.max_y >= hi.y;
  };
  for (int l = 0; l < data.CmdListsCount; ++l) {
    VertexBounds run;
    for (const ImDrawVert& v : data.CmdLists[l]->VtxBuffer) {
      if (v.col == color) {
        run.add(v.pos);
      } else if (v.col != edge) {
        if (holds(run)) return run;
        run = VertexBounds{};
      }
    }
    if (holds(run)) return run;
  }
  return VertexBounds{};
}

inline void plain_geometry_style() {
  ImGuiStyle& style = ImGui::GetStyle();
  style.AntiAliasedLines = false;
  style.AntiAliasedLinesUseTex = false;
  style.AntiAliasedFill = false;
}

}  // namespace kv::editor::testing
