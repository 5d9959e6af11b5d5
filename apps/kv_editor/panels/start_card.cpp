/*
 * Draws a centred column of optional parts from a plain description and reports what was clicked
 * in this frame. The placement function turns the pane's width into a card width and an inset; the
 * drawing function then emits the parts from top to bottom inside one ImGui group. Some parts are
 * ordinary widgets, while item boxes, option hints and the footer rule are painted through the
 * draw list, which does not move the layout cursor. Window-local positions serve the cursor and
 * text wrapping, screen positions the draw list, so the two must not be mixed.
 */
#include "panels/start_card.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "ui/packed_color.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "widgets/editor_widgets.h"
#include "widgets/short_hover_delay.h"

namespace kv::editor::ui {

namespace {

bool present(const char* text) { return text != nullptr && text[0] != '\0'; }

ImVec4 rgb(std::uint32_t color) { return palette_color_to_float(color); }

void gap(float height) { ImGui::Dummy(ImVec2(0.0F, height)); }

// Moves the cursor so that text of `width` sits centred on a card of `card_width`.
void centre_on_card(float card_width, float width) {
  // Text as wide as the card or wider stays at the left edge instead of moving out past it. On a
  // 320 px card, text of 100 px moves right by 110.
  if (width < card_width) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (card_width - width) / 2.0F);
  }
}

void draw_item_box(const StartCardItem& item, float card_width) {
  const ThemePalette& palette = *active_palette;
  const float line = ImGui::GetFrameHeight();
  const float text_height = ImGui::GetFontSize();
  const char* label = item.label != nullptr ? item.label : "";
  const float label_width = ImGui::CalcTextSize(label).x;
  const ImVec2 tag_size = present(item.tag) ? ImGui::CalcTextSize(item.tag) : ImVec2(0.0F, 0.0F);
  // The pill is the tag plus 6 px of padding on either side, and 6 px more keep the value off it.
  const float tag_room = present(item.tag) ? tag_size.x + 12.0F + 6.0F : 0.0F;
  const float value_width = present(item.value) ? ImGui::CalcTextSize(item.value).x : 0.0F;
  // The value follows the label on its line when it fits there; in a narrow card it takes a
  // line of its own below (ending in an ellipsis, whole in a tooltip, only when even that line
  // is too short).
  const bool own_line = present(item.value) &&
                        8.0F + label_width + 12.0F + value_width > card_width - 8.0F - tag_room;
  const float height = own_line ? line + text_height + 4.0F : line;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + card_width, min.y + height);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, max, pack_rgb(palette.surface_raised), 3.0F);
  draw->AddRect(min, max, pack_rgb(palette.border_subtle), 3.0F, 0, 1.0F);
  const float text_y = min.y + (line - text_height) / 2.0F;
  draw->AddText(ImVec2(min.x + 8.0F, text_y), pack_rgb(palette.text_faint), label);
  ImVec2 pill_min;
  ImVec2 pill_max;
  if (present(item.tag)) {
    // Centres the pill on the first line, also when the box has two. With a line of 20 and tag
    // text of 13, it spans 2.5 to 17.5.
    pill_max = ImVec2(max.x - 8.0F, min.y + (line + tag_size.y + 2.0F) / 2.0F);
    pill_min = ImVec2(pill_max.x - (tag_size.x + 12.0F), pill_max.y - (tag_size.y + 2.0F));
  }
  bool shortened = false;
  if (present(item.value)) {
    const ImVec2 at = own_line ? ImVec2(min.x + 8.0F, text_y + text_height + 4.0F)
                               : ImVec2(min.x + 8.0F + label_width + 12.0F, text_y);
    const float right = own_line ? max.x - 8.0F : max.x - 8.0F - tag_room;
    // In effect true only for a value on its own line, since one beside the label has already
    // passed the same width test.
    shortened = at.x + value_width > right;
    // RenderTextEllipsis takes its colour from the style, not from an argument.
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(palette.text));
    ImGui::RenderTextEllipsis(draw, at, ImVec2(right, max.y), right, right, item.value, nullptr,
                              nullptr);
    ImGui::PopStyleColor();
  }
  if (present(item.tag)) {
    draw->AddRectFilled(pill_min, pill_max, pack_rgb(palette.surface_hover), 8.0F);
    draw->AddRect(pill_min, pill_max, pack_rgb(palette.border_subtle), 8.0F, 0, 1.0F);
    draw->AddText(ImVec2(pill_min.x + 6.0F, pill_min.y + 1.0F), pack_rgb(palette.text_secondary),
                  item.tag);
  }
  // Reserves the space that the painting above left unclaimed. It is also the last item when the
  // hover test runs, so nothing may come between them.
  ImGui::Dummy(ImVec2(card_width, height));
  if (shortened && item_hovered_short_delay()) ImGui::SetTooltip("%s", item.value);
  gap(4.0F);
}

}  // namespace

StartCardPlacement start_card_placement(float available_width) {
  StartCardPlacement placement;
  // A 500 px pane gives a width of 320 and an inset of 90; a 200 px pane gives 200 and no inset.
  placement.width = std::min(available_width, kStartCardMaxWidth);
  placement.inset = std::max(0.0F, (available_width - placement.width) / 2.0F);
  return placement;
}

StartCardResult draw_start_card(const StartCard& card) {
  const ThemePalette& palette = *active_palette;
  StartCardResult result;
  const ImVec2 available = ImGui::GetContentRegionAvail();
  // Pushes the card down by 18% of the free height, for example 108 px of 600.
  if (available.y > 0.0F) gap(0.18F * available.y);
  const StartCardPlacement placement = start_card_placement(ImGui::GetContentRegionAvail().x);
  const float c = placement.width;
  // The footer wraps at the pane's edge, not the card's.
  const float pane_right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  // The address of `card` seeds the ids of the widgets inside. ImGui follows a press by id across
  // frames, so the caller should pass the same object each frame.
  ImGui::PushID(&card);
  // ImGui reads an indent of 0 as its default indent, so a card without an inset must skip the
  // call, and likewise the Unindent at the end.
  if (placement.inset > 0.0F) ImGui::Indent(placement.inset);
  ImGui::BeginGroup();
  const float card_left = ImGui::GetCursorPosX();
  const float card_right_screen = ImGui::GetCursorScreenPos().x + c;

  if (present(card.icon)) {
    centre_on_card(c, ImGui::CalcTextSize(card.icon).x);
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(palette.text_faint));
    ImGui::TextUnformatted(card.icon);
    ImGui::PopStyleColor();
    gap(4.0F);
  }
  const char* title = card.title != nullptr ? card.title : "";
  centre_on_card(c, ImGui::CalcTextSize(title).x);
  // A title wider than the card wraps within it.
  ImGui::PushTextWrapPos(card_left + c);
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(palette.text));
  ImGui::TextUnformatted(title);
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();

  if (present(card.body)) {
    gap(2.0F);
    ImGui::PushTextWrapPos(card_left + c);
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(palette.text_secondary));
    ImGui::TextUnformatted(card.body);
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
  }

  if (card.items != nullptr && card.item_count > 0) {
    gap(8.0F);
    for (int i = 0; i < card.item_count; ++i) draw_item_box(card.items[i], c);
  }

  if (card.options != nullptr && card.option_count > 0) {
    gap(8.0F);
    for (int i = 0; i < card.option_count; ++i) {
      const StartCardOption& option = card.options[i];
      // The index keeps options with equal or empty labels apart.
      ImGui::PushID(i);
      if (ImGui::Selectable(option.label != nullptr ? option.label : "", false, 0,
                            ImVec2(c, 0.0F))) {
        result.clicked_option = i;
      }
      if (present(option.hint)) {
        // These calls describe the last item, so they must directly follow the Selectable. The
        // hint is painted over the row's right end and takes no layout space.
        const ImVec2 row_max = ImGui::GetItemRectMax();
        const ImVec2 row_min = ImGui::GetItemRectMin();
        const float hint_width = ImGui::CalcTextSize(option.hint).x;
        ImGui::GetWindowDrawList()->AddText(ImVec2(row_max.x - 8.0F - hint_width, row_min.y),
                                            ImGui::GetColorU32(ImGuiCol_TextDisabled), option.hint);
      }
      ImGui::PopID();
    }
  }

  gap(8.0F);
  const char* primary = card.primary_label != nullptr ? card.primary_label : "";
  // The label plus 24 px on either side, at most the card's width; the `true` leaves out any part
  // after "##". A label of 80 gives a 128 px button, and the empty item before it is then 96 px
  // wide on a 320 px card.
  const float g = std::min(ImGui::CalcTextSize(primary, nullptr, true).x + 48.0F, c);
  ImGui::Dummy(ImVec2((c - g) / 2.0F, 0.0F));
  ImGui::SameLine(0.0F, 0.0F);
  if (card.primary_disabled) ImGui::BeginDisabled();
  ImGui::PushStyleColor(ImGuiCol_Button, rgb(palette.accent));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, rgb(palette.accent_hover));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, rgb(palette.accent_hover));
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(palette.on_accent));
  if (button_fitted(primary, ImVec2(g, 0.0F))) result.primary_pressed = true;
  ImGui::PopStyleColor(4);
  if (card.primary_disabled) ImGui::EndDisabled();

  if (present(card.link_label)) {
    gap(4.0F);
    centre_on_card(c, ImGui::CalcTextSize(card.link_label).x);
    text_fitted_colored(rgb(palette.text_faint), card.link_label);
    // The link is plain text, so hover and click are tested by hand. It reacts when the mouse goes
    // down, not on release.
    if (ImGui::IsItemHovered()) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) result.link_clicked = true;
    }
  }

  if (present(card.footer)) {
    gap(12.0F);
    const ImVec2 line_at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(line_at, ImVec2(card_right_screen, line_at.y),
                                        pack_rgb(palette.border_subtle), 1.0F);
    gap(6.0F);
    std::string footer = card.footer;
    // Joined into one string so that footer and hint wrap together as one paragraph.
    if (present(card.footer_hint)) footer.append("  \xC2\xB7  ").append(card.footer_hint);
    // Wrap positions are local to the window.
    ImGui::PushTextWrapPos(pane_right - ImGui::GetWindowPos().x);
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(palette.text_faint));
    ImGui::TextUnformatted(footer.c_str());
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
  }

  ImGui::EndGroup();
  if (placement.inset > 0.0F) ImGui::Unindent(placement.inset);
  ImGui::PopID();
  return result;
}

}  // namespace kv::editor::ui
