/*
 * Measures text in ImGui's current font and style to decide how labels and fields share a line.
 * fit_field_label may set the next item's width, so the field must be the next item submitted
 * after it.
 */
#include "ui/field_layout.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace kv::editor::ui {

namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";

// Start of the code point before `end`.
std::size_t previous_boundary(std::string_view text, std::size_t end) {
  if (end == 0) return 0;
  // Bytes of the form 10xxxxxx continue a code point, so stepping back over them lands on its
  // first byte: in "aé" (3 bytes) end 3 gives 1.
  std::size_t at = end - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0U) == 0x80U) --at;
  return at;
}

}  // namespace

std::string fit_label_with_ellipsis(std::string_view text, float room) {
  const std::string whole(text);
  if (ImGui::CalcTextSize(whole.c_str()).x <= room) return whole;
  std::size_t end = text.size();
  while (end > 0) {
    end = previous_boundary(text, end);
    std::string cut(text.substr(0, end));
    cut += kEllipsis;
    if (ImGui::CalcTextSize(cut.c_str()).x <= room) return cut;
  }
  // Returned even when the ellipsis alone is wider than the room.
  return kEllipsis;
}

std::string fit_field_label(const char* label, float min_field_width) {
  const char* end = ImGui::FindRenderedTextEnd(label);
  if (end == label) return label;  // a hidden label takes no room
  const ImGuiStyle& style = ImGui::GetStyle();
  const float text = ImGui::CalcTextSize(label, end).x;
  const float room = ImGui::GetContentRegionAvail().x;
  if (ImGui::CalcItemWidth() + style.ItemInnerSpacing.x + text <= room + 0.5F) return label;
  // With room 120, spacing 4 and text 40 the field gets 76, used only if that reaches the minimum.
  const float narrowed = room - style.ItemInnerSpacing.x - text;
  if (narrowed >= min_field_width) {
    ImGui::SetNextItemWidth(narrowed);
    return label;
  }
  ImGui::PushTextWrapPos(0.0F);
  ImGui::TextUnformatted(label, end);
  ImGui::PopTextWrapPos();
  // A tiny negative width stretches the field to the right edge; zero would mean the default
  // width.
  ImGui::SetNextItemWidth(-FLT_MIN);
  return std::string("##") + label;
}

float min_int_input_width(int minimum, int maximum) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float widest = std::max(ImGui::CalcTextSize(std::to_string(minimum).c_str()).x,
                                ImGui::CalcTextSize(std::to_string(maximum).c_str()).x);
  // Each step button is a square of frame height with one spacing before it.
  return widest + style.FramePadding.x * 2.0F +
         (ImGui::GetFrameHeight() + style.ItemInnerSpacing.x) * 2.0F;
}

}  // namespace kv::editor::ui
