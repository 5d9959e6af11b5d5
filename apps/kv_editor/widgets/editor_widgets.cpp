/*
 * Draws small ImGui widgets that adapt to the room left in the content region: labels and hints
 * are shortened with an ellipsis and shown in full in a tooltip, checkbox labels and messages
 * wrap, and an item stays on the current line only if it fits. The decisions compare a measured
 * text width with the available width, allowing half a pixel for rounding. The width helpers give
 * callers the number that `same_line_if_fits` needs, and that function looks at the last submitted
 * item, so it belongs directly between two items. Colours come from the ImGui style and the active
 * palette, and nothing is remembered between frames.
 */
#include "widgets/editor_widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "widgets/short_hover_delay.h"

namespace kv::editor {

// `size` is the full distance between opposite corners. The points run clockwise on screen from
// the top, the order ImGui's filled polygons expect: size 10 at (50, 50) gives (50, 45), (55, 50),
// (50, 55) and (45, 50).
void draw_keyframe_diamond(ImDrawList* draw, ImVec2 centre, float size, ImU32 fill, ImU32 outline) {
  const float r = size * 0.5F;
  const ImVec2 points[4] = {ImVec2(centre.x, centre.y - r), ImVec2(centre.x + r, centre.y),
                            ImVec2(centre.x, centre.y + r), ImVec2(centre.x - r, centre.y)};
  draw->AddConvexPolyFilled(points, 4, fill);
  draw->AddPolyline(points, 4, outline, ImDrawFlags_Closed, 1.0F);
}

}  // namespace kv::editor

namespace kv::editor::ui {

namespace {

// The checkbox of `wrapped_checkbox`; `outline` draws the accent outline around the box while
// the box or its label is hovered or held.
bool checkbox_with_wrapping_label(const char* label, bool* value, bool outline) {
  // Stops before a "##" suffix, which belongs to the ID and must not appear in the wrapped label.
  const char* label_end = ImGui::FindRenderedTextEnd(label);
  const bool fits = checkbox_width(label) <= ImGui::GetContentRegionAvail().x + 0.5F;
  bool toggled = false;
  bool hot = false;
  ImVec2 box_min;
  if (fits) {
    toggled = ImGui::Checkbox(label, value);
    // Hover, active state and rectangle refer to the last submitted item, so they are read before
    // anything else is added.
    hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
    box_min = ImGui::GetItemRectMin();
  } else {
    // The box alone under the label's own ID, then the label wrapped beside it.
    ImGui::PushID(label);
    toggled = ImGui::Checkbox("##box", value);
    ImGui::PopID();
    hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
    box_min = ImGui::GetItemRectMin();
    ImGui::SameLine(0.0F, ImGui::GetStyle().ItemInnerSpacing.x);
    ImGui::BeginGroup();
    ImGui::AlignTextToFramePadding();
    ImGui::PushTextWrapPos(0.0F);
    ImGui::TextUnformatted(label, label_end);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // The wrapped text is not part of the checkbox, so a click on it has to flip the value here
    // and report the change itself.
    if (ImGui::IsItemHovered()) {
      hot = true;
      if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        *value = !*value;
        toggled = true;
      }
    }
  }
  if (outline && hot) {
    // The box is a square as high as a frame, so the outline goes around the box alone even when
    // the item also contains the label.
    const float side = ImGui::GetFrameHeight();
    ImGui::GetWindowDrawList()->AddRect(box_min, ImVec2(box_min.x + side, box_min.y + side),
                                        pack_rgb(active_palette->accent, 0xFF),
                                        ImGui::GetStyle().FrameRounding, 0, 1.0F);
  }
  return toggled;
}

void text_fitted_in(const char* text, const char* text_end) {
  if (text_end == nullptr) text_end = text + std::strlen(text);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 size = ImGui::CalcTextSize(text, text_end);
  const float room = ImGui::GetContentRegionAvail().x;
  if (size.x <= room + 0.5F) {
    ImGui::TextUnformatted(text, text_end);
    return;
  }
  const ImVec2 pos = window->DC.CursorPos;
  // Kept at least one pixel wide, so that a region with no room left does not give an empty or
  // inverted box.
  const ImRect box(pos, ImVec2(pos.x + std::max(room, 1.0F), pos.y + size.y));
  // The layout space is reserved first. If the item is clipped, ItemAdd returns false and nothing
  // is drawn, but the items below keep their place.
  ImGui::ItemSize(box.GetSize());
  if (!ImGui::ItemAdd(box, 0)) return;
  ImGui::RenderTextEllipsis(window->DrawList, box.Min, box.Max, box.Max.x, box.Max.x, text,
                            text_end, &size);
  if (item_hovered_short_delay()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0F);
    ImGui::TextUnformatted(text, text_end);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

}  // namespace

bool outlined_checkbox(const char* label, bool* value) {
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0F);
  const bool toggled = checkbox_with_wrapping_label(label, value, true);
  ImGui::PopStyleVar();
  return toggled;
}

bool wrapped_checkbox(const char* label, bool* value) {
  return checkbox_with_wrapping_label(label, value, false);
}

// Leaves out a "##" suffix. A label with no visible text needs only the box, without the gap that
// would separate it from a label.
float checkbox_width(const char* label) {
  const float text = ImGui::CalcTextSize(label, nullptr, true).x;
  const float box = ImGui::GetFrameHeight();
  return text > 0.0F ? box + ImGui::GetStyle().ItemInnerSpacing.x + text : box;
}

void text_fitted(const char* text, const char* text_end) { text_fitted_in(text, text_end); }

// The colour is still pushed while the tooltip is drawn, so the full text appears there in the
// same colour.
void text_fitted_colored(const ImVec4& color, const char* text, const char* text_end) {
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  text_fitted_in(text, text_end);
  ImGui::PopStyleColor();
}

void text_fitted_disabled(const char* text, const char* text_end) {
  text_fitted_colored(ImGui::GetStyle().Colors[ImGuiCol_TextDisabled], text, text_end);
}

// The result is ignored on purpose: if the text does not fit beside the last item it starts a new
// line, where it may still be shortened.
void text_after_colored(const ImVec4& color, const char* text) {
  (void)same_line_if_fits(ImGui::CalcTextSize(text).x);
  text_fitted_colored(color, text);
}

void text_after_disabled(const char* text) {
  text_after_colored(ImGui::GetStyle().Colors[ImGuiCol_TextDisabled], text);
}

// `field_width` only decides whether the field stays on the label's line. The field itself then
// stretches to the right edge, which is what a width of -FLT_MIN means.
void label_beside_field(const char* label, float field_width) {
  text_fitted_disabled(label);
  (void)same_line_if_fits(field_width);
  ImGui::SetNextItemWidth(-FLT_MIN);
}

// The frame height at the end is the width of the square arrow button.
float combo_width(const char* preview) {
  return ImGui::CalcTextSize(preview, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0F +
         ImGui::GetFrameHeight();
}

void text_wrapped_colored(const ImVec4& color, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  ImGui::PushTextWrapPos(0.0F);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void text_wrapped_disabled(const char* text) {
  text_wrapped_colored(ImGui::GetStyle().Colors[ImGuiCol_TextDisabled], text);
}

bool button_fitted(const char* label, ImVec2 size) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const char* label_end = ImGui::FindRenderedTextEnd(label);
  const ImVec2 text = ImGui::CalcTextSize(label, label_end);
  const float room = ImGui::GetContentRegionAvail().x;
  const float natural = text.x + style.FramePadding.x * 2.0F;
  // Zero means the label's natural width, and a negative value leaves that much free at the right
  // edge. With 200 pixels of room, -50 gives 150 and 300 is cut to 200.
  float width = size.x;
  if (width == 0.0F) width = natural;
  if (width < 0.0F) width = std::max(room + width, 1.0F);
  width = std::min(width, std::max(room, 1.0F));
  if (natural <= width + 0.5F) {
    return ImGui::Button(label, size.x == 0.0F ? size : ImVec2(width, size.y));
  }
  // The library's button with the label shortened: the same ID, frame and states.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = window->GetID(label);
  const ImVec2 pos = window->DC.CursorPos;
  const ImVec2 box_size =
      ImGui::CalcItemSize(ImVec2(width, size.y), width, text.y + style.FramePadding.y * 2.0F);
  const ImRect box(pos, ImVec2(pos.x + box_size.x, pos.y + box_size.y));
  ImGui::ItemSize(box_size, style.FramePadding.y);
  if (!ImGui::ItemAdd(box, id)) return false;
  bool hovered = false;
  bool held = false;
  const bool pressed = ImGui::ButtonBehavior(box, id, &hovered, &held);
  const ImU32 fill = ImGui::GetColorU32(held && hovered ? ImGuiCol_ButtonActive
                                        : hovered       ? ImGuiCol_ButtonHovered
                                                        : ImGuiCol_Button);
  ImGui::RenderNavHighlight(box, id);
  ImGui::RenderFrame(box.Min, box.Max, fill, true, style.FrameRounding);
  const ImVec2 from(box.Min.x + style.FramePadding.x, box.Min.y + style.FramePadding.y);
  const ImVec2 to(box.Max.x - style.FramePadding.x, box.Max.y - style.FramePadding.y);
  ImGui::RenderTextEllipsis(window->DrawList, from, to, to.x, to.x, label, label_end, &text);
  // Also shown for a disabled button, since its label is shortened just the same.
  if (item_hovered_short_delay(ImGuiHoveredFlags_AllowWhenDisabled)) {
    // The precision stops the text before any "##" suffix, and passing the label as an argument
    // keeps percent signs in it from being read as formats.
    ImGui::SetTooltip("%.*s", static_cast<int>(label_end - label), label);
  }
  return pressed;
}

bool input_text_with_fitted_hint(const char* id, const char* hint, char* buffer, std::size_t size,
                                 int flags) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // Read before the field is submitted, because submitting it uses up a width set for the next
  // item.
  const float room = ImGui::CalcItemWidth() - style.FramePadding.x * 2.0F;
  if (ImGui::CalcTextSize(hint).x <= room + 0.5F) {
    return ImGui::InputTextWithHint(id, hint, buffer, size, flags);
  }
  const bool edited = ImGui::InputText(id, buffer, size, flags);
  // The shortened hint is painted over the finished field, so it must vanish as soon as there is
  // text or the field is being edited.
  if (buffer[0] == '\0' && !ImGui::IsItemActive()) {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImVec2 from(min.x + style.FramePadding.x, min.y + style.FramePadding.y);
    const ImVec2 to(max.x - style.FramePadding.x, max.y - style.FramePadding.y);
    ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[ImGuiCol_TextDisabled]);
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), from, to, to.x, to.x, hint, nullptr,
                              nullptr);
    ImGui::PopStyleColor();
    if (item_hovered_short_delay()) ImGui::SetTooltip("%s", hint);
  }
  return edited;
}

// On false the layout is left alone and the next item starts a new line. With the right edge at
// 300, the last item ending at 200 and a gap of 8, an item of 92 stays and one of 93 wraps. A
// negative `spacing` selects the style's own gap.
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
  // Drawing a line does not move the layout, so this one-pixel item makes room for it. The
  // SameLine calls on both sides keep the neighbours on one line.
  ImGui::Dummy(ImVec2(1.0F, 0.0F));
  ImGui::SameLine(0.0F, spacing);
}

void draw_empty_state(const char* icon, const char* title, const char* hint) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  if (avail.y > 0.0F) ImGui::Dummy(ImVec2(0.0F, avail.y * 0.25F));
  const float start_x = ImGui::GetCursorPosX();
  const auto centred = [&](const char* text) {
    // A null icon, title or hint is skipped and takes no line.
    if (text == nullptr) return;
    const float tw = ImGui::CalcTextSize(text).x;
    // Half of the free width goes to the left: 300 pixels of room and a text of 100 give an offset
    // of 100. A wider text starts at the left edge.
    ImGui::SetCursorPosX(start_x + std::max(0.0F, (avail.x - tw) * 0.5F));
    // A line wider than the region wraps at its edge.
    ImGui::PushTextWrapPos(0.0F);
    ImGui::TextDisabled("%s", text);
    ImGui::PopTextWrapPos();
  };
  centred(icon);
  centred(title);
  centred(hint);
}

PackedColor contrast_text_color() {
  const ImVec4 bg = palette_color_to_float(active_palette->background);
  // Weighs the channels by perceived brightness. White gives 1.0 and selects the border colour,
  // while a grey of 0.1 gives 0.1 and selects the text colour.
  const bool light = 0.299F * bg.x + 0.587F * bg.y + 0.114F * bg.z > 0.5F;
  return pack_rgb(light ? active_palette->border : active_palette->text, 0xD8);
}

}  // namespace kv::editor::ui
