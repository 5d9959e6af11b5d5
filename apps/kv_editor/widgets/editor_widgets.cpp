#include "widgets/editor_widgets.h"

#include <imgui_internal.h>

#include <algorithm>

#include "ui/theme.h"
#include "ui/theme_palette.h"

namespace kv::editor {

void draw_keyframe_diamond(ImDrawList* draw, ImVec2 centre, float size, ImU32 fill, ImU32 outline) {
  const float r = size * 0.5F;
  const ImVec2 points[4] = {ImVec2(centre.x, centre.y - r), ImVec2(centre.x + r, centre.y),
                            ImVec2(centre.x, centre.y + r), ImVec2(centre.x - r, centre.y)};
  draw->AddConvexPolyFilled(points, 4, fill);
  draw->AddPolyline(points, 4, outline, ImDrawFlags_Closed, 1.0F);
}

}  // namespace kv::editor

namespace kv::editor::ui {

bool outlined_checkbox(const char* label, bool* value) {
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0F);
  const bool toggled = ImGui::Checkbox(label, value);
  ImGui::PopStyleVar();
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
    const float side = ImGui::GetFrameHeight();
    const ImVec2 min = ImGui::GetItemRectMin();
    ImGui::GetWindowDrawList()->AddRect(min, ImVec2(min.x + side, min.y + side),
                                        pack_rgb(active_palette->accent, 0xFF),
                                        ImGui::GetStyle().FrameRounding, 0, 1.0F);
  }
  return toggled;
}

bool same_line_if_fits(float next_width, float spacing) {
  const float gap = spacing < 0.0F ? ImGui::GetStyle().ItemSpacing.x : spacing;
  const float right = ImGui::GetContentRegionMaxAbs().x;
  // The previous item's right edge plus the gap plus the next item; a small tolerance keeps
  // an item that fits exactly from wrapping through rounding.
  if (ImGui::GetItemRectMax().x + gap + next_width > right + 0.5F) return false;
  ImGui::SameLine(0.0F, gap);
  return true;
}

float button_width(const char* label) {
  const ImVec2 text = ImGui::CalcTextSize(label, nullptr, true);
  return text.x + ImGui::GetStyle().FramePadding.x * 2.0F;
}

void vertical_separator(float spacing) {
  ImGui::SameLine(0.0F, spacing);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetFrameHeight();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(pos.x, pos.y + 2.0F), ImVec2(pos.x, pos.y + h - 2.0F),
                                      pack_rgb(active_palette->border_subtle, 0x88), 1.0F);
  ImGui::Dummy(ImVec2(1.0F, 0.0F));
  ImGui::SameLine(0.0F, spacing);
}

void draw_empty_state(const char* icon, const char* title, const char* hint) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  if (avail.y > 0.0F) ImGui::Dummy(ImVec2(0.0F, avail.y * 0.25F));
  const float start_x = ImGui::GetCursorPosX();
  const auto centred = [&](const char* text) {
    if (text == nullptr) return;
    const float tw = ImGui::CalcTextSize(text).x;
    ImGui::SetCursorPosX(start_x + std::max(0.0F, (avail.x - tw) * 0.5F));
    ImGui::TextDisabled("%s", text);
  };
  centred(icon);
  centred(title);
  centred(hint);
}

PackedColor contrast_text_color() {
  const ImVec4 bg = palette_color_to_float(active_palette->background);
  const bool light = 0.299F * bg.x + 0.587F * bg.y + 0.114F * bg.z > 0.5F;
  return pack_rgb(light ? active_palette->border : active_palette->text, 0xD8);
}

}  // namespace kv::editor::ui
