#include "panels/chrome_tooltip.h"

namespace kv::editor {

bool chrome_item_hover_delay_passed() { return true; }

bool chrome_item_tooltip(const char* text, ImGuiHoveredFlags flags) {
  if (text == nullptr || !ImGui::IsItemHovered(flags) || !chrome_item_hover_delay_passed()) {
    return false;
  }
  ImGui::SetTooltip("%s", text);
  return true;
}

}  // namespace kv::editor
