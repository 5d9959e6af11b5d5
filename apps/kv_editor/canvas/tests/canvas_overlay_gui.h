#pragma once
// The headless GUI of the canvas overlay and legend tests: the panel test GUI with room for a
// canvas, and the bounding box of the vertices of one colour in the last frame.

#include <imgui.h>

#include <algorithm>
#include <optional>

#include "ui/tests/panel_test_gui.h"

namespace kv::editor::testing {

class CanvasOverlayGui : public PanelTestGui {
 public:
  CanvasOverlayGui() : PanelTestGui(ImVec2(1000.0F, 800.0F)) {}

  static float line_height() { return ImGui::GetTextLineHeight(); }
};

// Over every draw list of the last frame; nothing when no vertex has the colour.
inline std::optional<ImRect> color_box(ImU32 color) {
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return std::nullopt;
  std::optional<ImRect> box;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.col != color) continue;
      if (!box) {
        box = ImRect(v.pos, v.pos);
      } else {
        box->Add(v.pos);
      }
    }
  }
  return box;
}

}  // namespace kv::editor::testing
