/*
 * Reads the active palette on each call, so a changed palette shows from the next push.
 */
#include "ui/accent_button_style.h"

#include <imgui.h>

#include "ui/section_header.h"
#include "ui/theme_palette.h"

namespace kv::editor::ui {

void push_accent_button_style() {
  const ThemePalette& palette = *active_palette;
  const ImVec4 accent = color_from_rgb(palette.accent, 1.0F);
  // The colour pushes from here on are counted in kAccentButtonColors; adding or dropping one
  // without changing it unbalances ImGui's stack.
  ImGui::PushStyleColor(ImGuiCol_Button, accent);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, accent);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, accent);
  ImGui::PushStyleColor(ImGuiCol_Text, color_from_rgb(palette.on_accent, 1.0F));
  ImGui::PushStyleColor(ImGuiCol_Border, color_from_rgb(palette.surface_hover, 1.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0F);
}

}  // namespace kv::editor::ui
