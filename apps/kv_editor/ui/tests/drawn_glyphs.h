#pragma once
// The glyphs a headless GUI frame drew, read back from its draw data: every textured quad whose
// top-left texture coordinate is that of a font glyph. A glyph the GUI clipped has other
// coordinates (or no quad at all), so it is not among them.

#include <imgui.h>

#include <map>
#include <utility>
#include <vector>

namespace kv::editor::testing {

struct DrawnGlyph {
  char32_t cp;
  ImVec2 min;
  ImVec2 max;
  ImU32 color;
};

using GlyphsByUv = std::map<std::pair<float, float>, char32_t>;

// Every glyph of the atlas's fonts by its top-left texture coordinate.
inline GlyphsByUv glyphs_by_uv(const ImFontAtlas& atlas) {
  GlyphsByUv out;
  for (const ImFont* font : atlas.Fonts) {
    for (const ImFontGlyph& g : font->Glyphs)
      out[{g.U0, g.V0}] = static_cast<char32_t>(g.Codepoint);
  }
  return out;
}

// The last frame's glyphs, one run per draw list in drawing order, blanks left out.
inline std::vector<std::vector<DrawnGlyph>> drawn_glyph_runs(const GlyphsByUv& glyphs) {
  std::vector<std::vector<DrawnGlyph>> runs;
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return runs;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    std::vector<DrawnGlyph> run;
    const auto& idx = list->IdxBuffer;
    const auto& vtx = list->VtxBuffer;
    int k = 0;
    while (k + 6 <= idx.Size) {
      const unsigned v = idx[k];
      const bool quad = idx[k + 1] == v + 1 && idx[k + 2] == v + 2 && idx[k + 3] == v &&
                        idx[k + 4] == v + 2 && idx[k + 5] == v + 3;
      if (!quad) {
        k += 3;
        continue;
      }
      const ImDrawVert& a = vtx[static_cast<int>(v)];
      const ImDrawVert& c = vtx[static_cast<int>(v) + 2];
      const auto it = glyphs.find({a.uv.x, a.uv.y});
      if (it != glyphs.end() && it->second != ' ') run.push_back({it->second, a.pos, c.pos, a.col});
      k += 6;
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

}  // namespace kv::editor::testing
