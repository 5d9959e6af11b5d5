#pragma once
// Colours the timeline's panels share.

#include <imgui.h>

#include <algorithm>
#include <cstdint>

#include "kv/animation/animation_model.h"

namespace kv::editor {

// The key colours by interpolation, the same in every theme (0xRRGGBB).
constexpr std::uint32_t timeline_key_rgb(animation::Interpolation interp) {
  switch (interp) {
    case animation::Interpolation::constant:
      return 0xC48AE2;
    case animation::Interpolation::linear:
      return 0x8CCEFF;
    case animation::Interpolation::bezier:
      return 0xE4B266;
  }
  return 0xE4B266;
}

// While a context popup of the timeline is drawn: window padding at least 10 x 8 px and item
// spacing at least 8 x 5 px; both restored when it goes.
class TimelinePopupStyle {
 public:
  TimelinePopupStyle() {
    const ImGuiStyle& st = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(std::max(st.WindowPadding.x, 10.0F),
                                                            std::max(st.WindowPadding.y, 8.0F)));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                        ImVec2(std::max(st.ItemSpacing.x, 8.0F), std::max(st.ItemSpacing.y, 5.0F)));
  }
  ~TimelinePopupStyle() { ImGui::PopStyleVar(2); }
  TimelinePopupStyle(const TimelinePopupStyle&) = delete;
  TimelinePopupStyle& operator=(const TimelinePopupStyle&) = delete;
};

}  // namespace kv::editor
