/*
 * Builds panel section headers on ImGui::CollapsingHeader. section_header makes the upper-cased
 * label, pushes the palette's styling, has collapsing_header_fitted shorten and submit the label,
 * then paints the outline and accent bar over the item's rectangle. active_palette must point to a
 * palette by then.
 */
#include "ui/section_header.h"

#include "ui/field_layout.h"
#include "ui/packed_color.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "ui/utf8_cut.h"

namespace kv::editor::ui {

namespace {

constexpr std::size_t kLabelLimit = 127;  // what a 128-byte buffer holds before its zero

}  // namespace

std::string section_header_label(std::string_view icon, std::string_view title) {
  std::string label;
  label.reserve(icon.size() + 2 + title.size());
  label.append(icon).append("  ").append(title);
  label.resize(utf8_cut_length(label, kLabelLimit));
  for (auto& c : label) {
    // Bytes of multi-byte UTF-8 sequences are above 0x7F, outside a to z, so icons and accented
    // letters pass unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return label;
}

ImVec4 color_from_rgb(std::uint32_t rgb, float alpha) { return palette_color_to_float(rgb, alpha); }

bool collapsing_header_fitted(const char* label, int flags) {
  // The title follows the arrow and the frame padding; one too long for a narrow pane is
  // shortened with "…" (whole in a tooltip). "###" keeps the header's ID, and so its open
  // state, the same whether or not the title is shortened.
  const float pad = ImGui::GetStyle().FramePadding.x;
  // The font size stands for the arrow: 300 available, font size 16 and padding 12 leave 300 - 16
  // - 48 = 236 for the text.
  const float room = ImGui::GetContentRegionAvail().x - ImGui::GetFontSize() - pad * 4.0F;
  const std::string shown = fit_label_with_ellipsis(label, room);
  const std::string id_label = shown + "###" + label;
  const bool open = ImGui::CollapsingHeader(id_label.c_str(), flags);
  // The hover test refers to the last item, so it must directly follow the header call; "%s" keeps
  // a percent sign in the label from being read as a format.
  if (shown != label && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", label);
  return open;
}

bool section_header(const char* icon, const char* title, bool default_open) {
  const auto label =
      section_header_label(icon != nullptr ? icon : "", title != nullptr ? title : "");
  const ThemePalette& palette = *active_palette;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0F, 8.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0F);
  ImGui::PushStyleColor(ImGuiCol_Header, color_from_rgb(palette.surface_raised, 1.0F));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, color_from_rgb(palette.surface_hover, 1.0F));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, color_from_rgb(palette.surface_active, 1.0F));
  ImGui::PushStyleColor(ImGuiCol_Text, color_from_rgb(palette.text_secondary, 1.0F));
  const ImGuiTreeNodeFlags flags =
      ImGuiTreeNodeFlags_SpanAvailWidth | (default_open ? ImGuiTreeNodeFlags_DefaultOpen : 0);
  const bool open = collapsing_header_fitted(label.c_str(), flags);
  // These read the last item's rectangle, so no other item may be submitted between the header and
  // here.
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRect(min, max, pack_rgb(palette.border_subtle, open ? 0xB8U : 0x78U), 6.0F, 0, 1.0F);
  // The bar is 2 px wide and inset 4 px at top and bottom, so a 32 px header gets a 24 px bar.
  draw->AddRectFilled(ImVec2(min.x, min.y + 4.0F), ImVec2(min.x + 2.0F, max.y - 4.0F),
                      pack_rgb(palette.accent, open ? 0xB0U : 0x48U), 1.0F);
  // The counts match the four colours and two variables pushed above; popping before the return
  // keeps them off the section's contents.
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(2);
  if (open) ImGui::Dummy(ImVec2(0.0F, 4.0F));
  return open;
}

}  // namespace kv::editor::ui
