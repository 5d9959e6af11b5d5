#include "panels/chrome_tooltip.h"

#include "widgets/short_hover_delay.h"

namespace kv::editor {

// The chrome keeps no timing of its own: one hover delay for every tooltip of the editor, so
// moving along a row of buttons never shows two clocks' worth of tooltips.
bool chrome_item_hover_delay_passed() {
  return ui::item_hovered_short_delay(ImGuiHoveredFlags_AllowWhenDisabled);
}

bool chrome_item_tooltip(const char* text, ImGuiHoveredFlags flags) {
  if (text == nullptr || !ui::item_hovered_short_delay(flags)) return false;
  ImGui::SetTooltip("%s", text);
  return true;
}

}  // namespace kv::editor
