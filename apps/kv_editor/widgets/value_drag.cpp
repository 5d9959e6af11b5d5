/*
 * Draws a number field as a filled bar that can be dragged, stepped with arrows or the wheel,
 * typed into, and copied, pasted or reset from a context menu. State between frames is kept per
 * bar in the caller's drag context, under an ID made from the label. A frame shows either the text
 * field or the bar: a click without a drag sets the editing flag, and the next frame starts with
 * the field. Input is handled before drawing, so the bar mostly shows the value of the same frame.
 * Clamping and number parsing are shared by the input paths.
 */
#include "widgets/value_drag.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "ui/packed_color.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

constexpr float kArrowWidth = 16.0F;
// The pointer must move further than this, in pixels, to start a drag; exactly 4 px still counts
// as a click.
constexpr float kDragThreshold = 4.0F;
// These times are in seconds of ImGui's clock. A held arrow steps at once, again after 0.3 s and
// then at most 20 times a second.
constexpr double kRepeatDelay = 0.3;
constexpr double kRepeatInterval = 0.05;
constexpr double kRepeatIdle = 1.0;
constexpr double kWheelSettle = 0.15;
constexpr double kTooltipDelay = 0.5;

void warp_pointer(const ValueDragContext& drags, float x, float y) {
  const int xi = static_cast<int>(std::lround(x));
  const int yi = static_cast<int>(std::lround(y));
  if (drags.warp) {
    drags.warp(drags.window, xi, yi);
  } else {
    SDL_WarpMouseInWindow(drags.window, xi, yi);
  }
}

// Unlike std::clamp, this is defined for a reversed range: the upper limit is tested first, so 5
// with min 10 and max 0 gives 0. A NaN fails both tests and would pass through, so callers must
// keep it out.
float clamp_to(float v, float min, float max) {
  if (v > max) return max;
  if (v < min) return min;
  return v;
}

// Stores `v` when it differs; true when it did.
bool store(float* value, float v) {
  if (*value == v) return false;
  *value = v;
  return true;
}

// The argument's type has to match the format, because printf with a mismatched type is undefined.
// Whole-number formats round to the nearest, so 2.6 prints as 3 where a plain cast would give 2.
void format_value(char* out, std::size_t size, const char* format, float v) {
  // The widget's callers pass integer formats for whole-number fields.
  if (std::string_view(format).find('d') != std::string_view::npos) {
    std::snprintf(out, size, format, static_cast<int>(std::lround(v)));
  } else {
    std::snprintf(out, size, format, static_cast<double>(v));
  }
}

// The texts of the bar, drawn once in the given colours inside `clip`.
struct BarTexts {
  ImVec2 label_pos, value_pos, left_pos, right_pos;
  const char* label_end;
  float label_right;  // the label ends here, short of the value
  float label_width;
};

void draw_bar_texts(ImDrawList* draw, const ImRect& clip, const BarTexts& t, const char* label,
                    const char* value_text, ImU32 text_color, ImU32 arrow_color) {
  // The clip is intersected with the one in force. The caller draws the same texts at the same
  // positions twice with different clips, so a letter cut by the edge of the fill continues in the
  // other colour.
  draw->PushClipRect(clip.Min, clip.Max, true);
  if (t.label_width <= t.label_right - t.label_pos.x) {
    draw->AddText(t.label_pos, text_color, label, t.label_end);
  } else {
    // Too long for the room left of the value: shortened, ending in an ellipsis (the tooltip
    // names the whole label).
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(text_color));
    const ImVec2 end(t.label_right, t.label_pos.y + ImGui::GetFontSize());
    ImGui::RenderTextEllipsis(draw, t.label_pos, end, t.label_right, t.label_right, label,
                              t.label_end, nullptr);
    ImGui::PopStyleColor();
  }
  draw->AddText(t.value_pos, text_color, value_text);
  draw->AddText(t.left_pos, arrow_color, "<");
  draw->AddText(t.right_pos, arrow_color, ">");
  draw->PopClipRect();
}

// Draws the text field that takes the bar's place and returns true when the typed number changed
// the value. Enter, or leaving the field after an edit, takes the text over; Escape, or leaving it
// untouched, only closes it.
bool edit_as_text(ValueDragState& st, float* value, float min, float max) {
  bool changed = false;
  // Asked for once, for the item that follows. Repeating it each frame would keep pulling the
  // focus back and the field could not be left.
  if (st.focus_request) {
    ImGui::SetKeyboardFocusHere();
    st.focus_request = false;
  }
  ImGui::SetNextItemWidth(ImGui::CalcItemWidth());
  const bool entered =
      ImGui::InputText("##edit", st.text, sizeof(st.text),
                       ImGuiInputTextFlags_CharsScientific | ImGuiInputTextFlags_AutoSelectAll |
                           ImGuiInputTextFlags_EnterReturnsTrue);
  // This is tested before the other ways out, since a field left by Escape can also count as
  // deactivated after an edit.
  const bool escaped = ImGui::IsItemDeactivated() && ImGui::IsKeyPressedMap(ImGuiKey_Escape, false);
  if (escaped) {
    st.editing = false;
  } else if (entered || ImGui::IsItemDeactivatedAfterEdit()) {
    // Text that is no number leaves the value as it was.
    if (const auto parsed = parse_finite_value_text(st.text)) {
      // Typed numbers are clamped but not snapped to the step. Entering the current value again
      // reports no change.
      changed = store(value, clamp_to(*parsed, min, max));
    }
    st.editing = false;
  } else if (ImGui::IsItemDeactivated()) {
    st.editing = false;
  }
  // Both the field and the bar end in this tiny item, so the last item a caller sees is the same
  // in either mode.
  ImGui::InvisibleButton("##sentinel", ImVec2(1.0F, 1.0F));
  return changed;
}

}  // namespace

// The width at which label and value both fit uncut. The label is measured without its part after
// "##". For example, texts of 30 and 28 px with 4 px padding need 32 + 12 + 58 = 102 px.
float value_drag_min_width(const char* label, const char* value_text) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float label_w = ImGui::CalcTextSize(label, nullptr, true).x;
  const float value_w = ImGui::CalcTextSize(value_text).x;
  // Arrow, padding, label, padding, value, padding, arrow: as the bar places them.
  return 2.0F * kArrowWidth + 3.0F * style.FramePadding.x + label_w + value_w;
}

// Rounds to the nearest multiple of step, counted from zero and not from min, then clamps. With
// range 0 to 10 and step 3, 9.8 gives 9, but 10.6 gives 12 and is held at 10. A step of 0 skips
// the rounding.
float snap_and_clamp(float value, float min, float max, float step) {
  if (step > 0.0F) value = std::round(value / step) * step;
  return clamp_to(value, min, max);
}

// Makes one step equal to the last digit shown: "%.3f" gives 0.001 and "%d" gives 1. An empty
// format, or one without a dot such as "%f", falls back to 0.01, and "%.f" counts as precision 0.
float value_drag_step_from_format(std::string_view format) {
  if (format.empty()) return 0.01F;
  if (format.find('d') != std::string_view::npos) return 1.0F;
  const auto dot = format.find('.');
  if (dot == std::string_view::npos) return 0.01F;
  int precision = 0;
  std::size_t i = dot + 1;
  bool digits = false;
  while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])) != 0) {
    // The cap keeps a long run of digits from overflowing the int.
    precision = std::min(precision * 10 + (format[i] - '0'), 100);
    digits = true;
    ++i;
  }
  if (!digits || precision < 1) return 1.0F;
  return static_cast<float>(std::pow(10.0, -precision));
}

// Reads a number at the start of the text and ignores what follows, so "6.5xyz" gives 6.5. The
// copy is needed because strtof wants a terminated string, which a view does not promise. NaN,
// infinity and numbers too large for a float give no result.
std::optional<float> parse_finite_value_text(std::string_view text) {
  const std::string owned(text);
  const char* begin = owned.c_str();
  char* end = nullptr;
  const float v = std::strtof(begin, &end);
  if (end == begin || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Returns true when a change is complete: a drag at its release, or a step, paste, reset or typed
// entry that altered the value. During a drag the value already moves while the result stays
// false, so a caller that saves or records undo should act on the result and not compare values.
bool render_value_drag(ValueDragContext& drags, const char* label, float* value, float min,
                       float max, float step, const char* format, float default_value) {
  if (label == nullptr || value == nullptr) return false;
  if (format == nullptr) format = "%.2f";
  if (step <= 0.0F) step = value_drag_step_from_format(format);

  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiStyle& style = ImGui::GetStyle();
  const double now = ImGui::GetTime();
  bool changed = false;

  ImGui::PushID(label);
  // The ID comes from the label and the enclosing ID scope, so two bars with the same label in one
  // scope would share their drag and edit state.
  ValueDragState& st = drags.states[ImGui::GetID("##body")];

  if (st.editing) {
    changed = edit_as_text(st, value, min, max);
    ImGui::PopID();
    return changed;
  }

  const float w = ImGui::CalcItemWidth();
  const float h = ImGui::GetFrameHeight();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float x = origin.x;
  const float y = origin.y;
  const ImRect bar(origin, ImVec2(x + w, y + h));

  // The bar takes the press; the arrows drawn over its ends take theirs.
  ImGui::InvisibleButton("##body", ImVec2(w, h),
                         static_cast<ImGuiButtonFlags>(ImGuiButtonFlags_AllowItemOverlap));
  ImGui::SetItemAllowOverlap();
  // These queries refer to the last submitted item, so they must come before the arrow buttons.
  const bool body_activated = ImGui::IsItemActivated();
  const bool body_active = ImGui::IsItemActive();
  const bool body_released = ImGui::IsItemDeactivated();
  // The arrows move the cursor back over the bar; this is where it is returned to afterwards.
  const ImVec2 after_bar = ImGui::GetCursorScreenPos();
  const bool hovering = ImGui::IsMouseHoveringRect(bar.Min, bar.Max) &&
                        ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  // Claims the wheel for the bar, so that the window around it does not scroll as the value steps.
  if (hovering) ImGui::SetItemUsingMouseWheel();

  const float mouse_x = io.MousePos.x;
  const bool over_middle = mouse_x >= x + kArrowWidth && mouse_x <= x + w - kArrowWidth &&
                           io.MousePos.y >= y && io.MousePos.y <= y + h;

  // Remembers where the drag began. A press outside the middle part leaves pressed unset, so its
  // release opens no text field.
  if (body_activated && over_middle) {
    st.dragging = false;
    st.press_x = mouse_x;
    st.press_value = *value;
    st.pressed = true;
  }
  if (body_active && st.pressed) {
    // Once set, the flag stays until release, so coming back to the starting point is still a drag
    // and does not open the text field.
    if (std::fabs(mouse_x - st.press_x) > kDragThreshold) st.dragging = true;
    if (st.dragging) {
      const float span = std::max(w - 2.0F * kArrowWidth, 0.0F);
      float rate = 0.0F;
      float next = st.press_value;
      if (span > 0.0F) {
        // The middle part covers the whole range: a 232 px bar leaves 200 px, so a range of 10
        // moves by 0.05 per pixel, or 0.005 with Shift.
        rate = (max - min) / span;
        if (io.KeyShift) rate *= 0.1F;
        // Measured from the press and not from the last frame, so rounding does not add up.
        // Pressing Shift in mid-drag therefore rescales the whole distance so far.
        next = st.press_value + rate * (mouse_x - st.press_x);
      }
      next = snap_and_clamp(next, min, max, io.KeyCtrl ? step : 0.0F);
      if (*value != next) *value = next;
      // Kept for the release frame, which writes it again in case the caller put another value
      // there in between.
      st.drag_value = next;
      // Dragging past an end pulls the pointer back so that turning round acts at once. An
      // empty or reversed range has no pixel rate to go back by.
      if (drags.window != nullptr && span > 0.0F && rate > 0.0F && (next == min || next == max)) {
        // The pointer position that belongs to the limit: a press at 116 with value 5 and 0.05 per
        // pixel reaches 10 at 216. The tolerance of a pixel below avoids warping again over mere
        // rounding.
        const float target = st.press_x + (next - st.press_value) / rate;
        if (std::fabs(target - mouse_x) > 1.0F) warp_pointer(drags, target, io.MousePos.y);
      }
    }
  }
  if (body_released) {
    if (st.dragging) {
      *value = st.drag_value;
      // A finished drag is reported even if it ended on the value it started from.
      changed = true;
    } else if (st.pressed && over_middle) {
      // Takes effect in the next frame, as this one has already submitted the bar. The field opens
      // with the value as the bar formats it.
      st.editing = true;
      st.focus_request = true;
      format_value(st.text, sizeof(st.text), format, *value);
    }
    st.pressed = false;
    st.dragging = false;
  }

  // Arrows.
  bool arrow_held = false;
  // Steps once on the press and then whenever the repeat time has come. The next time is set from
  // now, so a slow frame gives one step and not a burst. At a limit the store finds no difference
  // and nothing is reported.
  const auto arrow = [&](const char* id, float px, float direction) {
    ImGui::SetCursorScreenPos(ImVec2(px, y));
    ImGui::InvisibleButton(id, ImVec2(kArrowWidth, h));
    if (ImGui::IsItemActivated()) {
      changed |= store(value, clamp_to(*value + direction * step, min, max));
      st.repeat_at = now + kRepeatDelay;
    } else if (ImGui::IsItemActive() && st.repeat_at > 0.0 && st.repeat_at <= now) {
      changed |= store(value, clamp_to(*value + direction * step, min, max));
      st.repeat_at = now + kRepeatInterval;
    }
    arrow_held |= ImGui::IsItemActive();
  };
  arrow("##arr_l", x, -1.0F);
  arrow("##arr_r", x + w - kArrowWidth, 1.0F);
  // Both arrows share one timer, which is cleared only when neither has been held for a while.
  if (!arrow_held && st.repeat_at != 0.0 && now > st.repeat_at + kRepeatIdle) st.repeat_at = 0.0;

  // Wheel.
  if (hovering && io.MouseWheel != 0.0F) {
    // Shift makes the wheel step ten times larger and Ctrl ten times smaller; with both held the
    // plain step applies.
    float s = step;
    if (io.KeyShift && !io.KeyCtrl) s *= 10.0F;
    if (io.KeyCtrl && !io.KeyShift) s *= 0.1F;
    if (store(value, clamp_to(*value + io.MouseWheel * s, min, max))) {
      changed = true;
      // Each further notch pushes this time back, so the closing report comes once, after the
      // wheel has rested.
      st.settle_at = now + kWheelSettle;
    }
  }
  // Reports once more without touching the value, so a caller can tell that a run of notches is
  // over.
  if (st.settle_at > 0.0 && st.settle_at <= now) {
    st.settle_at = 0.0;
    changed = true;
  }

  // Drawing.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(bar.Min, bar.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
  float fill_w = 0.0F;
  // An empty or reversed range gets no fill, which also avoids dividing by zero.
  if (max > min) {
    const float t = std::clamp((*value - min) / (max - min), 0.0F, 1.0F);
    // The fill runs over the whole bar, arrows included, while a drag maps the range to the middle
    // part only. At 2 of 10 on a 232 px bar the fill ends at 46.4 px, but the pointer position for
    // that value is 56 px.
    fill_w = t * w;
    if (t > 0.0F) {
      draw->AddRectFilled(bar.Min, ImVec2(x + fill_w, y + h),
                          ImGui::GetColorU32(ImGuiCol_SliderGrab), style.FrameRounding);
    }
  }
  char value_text[64];
  format_value(value_text, sizeof(value_text), format, *value);
  // What follows "##" only tells fields apart (the settings' UI scale bar is "##ui_scale"):
  // it is never shown, in the bar or its tooltip.
  const char* label_end = ImGui::FindRenderedTextEnd(label);
  const float text_h = ImGui::GetFontSize();
  const float ty = y + (h - text_h) * 0.5F;
  BarTexts texts{};
  texts.label_end = label_end;
  texts.label_pos = ImVec2(x + kArrowWidth + style.FramePadding.x, ty);
  texts.value_pos =
      ImVec2(x + w - kArrowWidth - style.FramePadding.x - ImGui::CalcTextSize(value_text).x, ty);
  // The value keeps its full width at the right, and the label is shortened when the two do not
  // fit together.
  texts.label_right = texts.value_pos.x - style.FramePadding.x;
  texts.label_width = ImGui::CalcTextSize(label, label_end).x;
  texts.left_pos = ImVec2(x + style.FramePadding.x, ty);
  texts.right_pos = ImVec2(x + w - style.FramePadding.x - ImGui::CalcTextSize(">").x, ty);
  // The texts are drawn once for the part right of the fill and once over it, in a colour that
  // contrasts with the fill.
  const ImRect unfilled(ImVec2(x + fill_w, y), bar.Max);
  draw_bar_texts(draw, unfilled, texts, label, value_text, ImGui::GetColorU32(ImGuiCol_Text),
                 ImGui::GetColorU32(ImGuiCol_TextDisabled));
  if (fill_w > 0.0F) {
    const std::uint32_t on_accent = ui::active_palette->on_accent;
    draw_bar_texts(draw, ImRect(bar.Min, ImVec2(x + fill_w, y + h)), texts, label, value_text,
                   ui::pack_rgb(on_accent, 0xFF), ui::pack_rgb(on_accent, 0xB0));
  }

  // Context menu.
  if (hovering && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("##ctx");
  if (ImGui::BeginPopup("##ctx")) {
    if (ImGui::MenuItem("Copy value")) {
      char copy[64];
      // Copies what the bar shows, so digits beyond the format are lost: 3.256 with "%.2f" becomes
      // "3.26".
      format_value(copy, sizeof(copy), format, *value);
      ImGui::SetClipboardText(copy);
    }
    if (ImGui::MenuItem("Paste value")) {
      const char* clip = ImGui::GetClipboardText();
      // Only finite numbers: a NaN would pass the clamp into the scene.
      if (clip != nullptr) {
        if (const auto parsed = parse_finite_value_text(clip)) {
          changed |= store(value, clamp_to(*parsed, min, max));
        }
      }
    }
    if (ImGui::MenuItem("Reset to default")) {
      // The default may lie outside the range and is clamped like any other value.
      changed |= store(value, clamp_to(default_value, min, max));
    }
    ImGui::EndPopup();
  }

  // Tooltip.
  if (hovering) {
    // Zero means not hovered. The first hovered frame starts the clock, and leaving the bar resets
    // it, so the delay starts again on each visit.
    if (st.hover_since == 0.0) st.hover_since = now;
    if (now - st.hover_since >= kTooltipDelay && !st.editing) {
      ImGui::BeginTooltip();
      ImGui::TextUnformatted(label, label_end);
      ImGui::Separator();
      ImGui::Text("Range: [%g, %g]", static_cast<double>(min), static_cast<double>(max));
      ImGui::EndTooltip();
    }
  } else {
    st.hover_since = 0.0;
  }

  // Goes back below the bar; otherwise the next widget would be laid out from the right arrow, the
  // last item placed by hand.
  ImGui::SetCursorScreenPos(after_bar);
  ImGui::InvisibleButton("##sentinel", ImVec2(1.0F, 1.0F));
  ImGui::PopID();
  return changed;
}

}  // namespace kv::editor
