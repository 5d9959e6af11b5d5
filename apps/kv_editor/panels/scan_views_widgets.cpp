/*
 * Draws small pieces of the interface with Dear ImGui. The helpers keep no state of their own and
 * work at the current layout cursor or on the last item, so the place of the call decides the
 * result. Some leave settings behind for the caller: a row label sets the next item's width, and
 * the row colours stay on the style stack until popped.
 */
#include "panels/scan_views_widgets.h"

#include <imgui_internal.h>

#include <cctype>
#include <string>

#include "ui/section_header.h"
#include "ui/theme_palette.h"
#include "widgets/short_hover_delay.h"

namespace kv::editor::scan_views {

void hover_tooltip(const char* text, ImGuiHoveredFlags flags) {
  // Keyed by the text too: one item can carry different tooltips as its state changes.
  const bool hovered = ImGui::IsItemHovered(flags);
  if (ui::hovered_short_delay(ImGui::GetID(text) ^ ImGui::GetItemID(), hovered)) {
    ImGui::SetTooltip("%s", text);
  }
}

void row_label(const char* label) {
  const float start = ImGui::GetCursorPosX();
  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("%s", label);
  ImGui::SameLine(start + kRowLabelWidth);
  ImGui::SetNextItemWidth(-FLT_MIN);
}

void sub_title(const char* text) {
  std::string upper(text);
  // toupper needs a value in unsigned char's range, so a negative char is converted first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ImGui::TextDisabled("%s", upper.c_str());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x + width, at.y),
                                      ImGui::GetColorU32(ImGuiCol_Separator));
  // A draw-list line takes no layout space; this dummy moves the cursor past it.
  ImGui::Dummy(ImVec2(0.0F, 2.0F));
}

void vertical_rule(float width) {
  ImGui::SameLine(0.0F, 0.0F);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float height = ImGui::GetTextLineHeight();
  // Centres the line in its width: with the default 6 px it sits 3 px in.
  const float x = at.x + width * 0.5F;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(x, at.y), ImVec2(x, at.y + height),
                                      ImGui::GetColorU32(ImGuiCol_Separator));
  ImGui::Dummy(ImVec2(width, height));
  ImGui::SameLine(0.0F, 0.0F);
}

ImVec4 theme_color(std::uint32_t rgb, float alpha) { return ui::color_from_rgb(rgb, alpha); }

void empty_note(const char* icon, const char* title, const char* hint) {
  const float width = ImGui::GetContentRegionAvail().x;
  const auto centred = [width](const char* text, bool disabled) {
    const float text_width = ImGui::CalcTextSize(text).x;
    // Text wider than the pane keeps its normal start; 120 px of text in 200 px moves right by 40.
    if (width > text_width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - text_width) / 2);
    if (disabled) {
      ImGui::TextDisabled("%s", text);
    } else {
      ImGui::TextUnformatted(text);
    }
  };
  centred(icon, true);
  centred(title, false);
  // The hint is not centred: wrap position 0 breaks it at the content's right edge.
  ImGui::PushTextWrapPos(0.0F);
  ImGui::TextDisabled("%s", hint);
  ImGui::PopTextWrapPos();
}

void push_row_select_colors() {
  const auto& palette = *ui::active_palette;
  ImGui::PushStyleColor(ImGuiCol_Header, theme_color(palette.accent, 0.22F));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, theme_color(palette.accent_soft, 0.9F));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, theme_color(palette.accent, 0.3F));
}

}  // namespace kv::editor::scan_views
