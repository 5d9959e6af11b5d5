/*
 * Draws the animation panel with Dear ImGui: a header whose controls wrap onto more rows or scroll
 * sideways, and a body with two tabs. The controls read the view model and its playhead on each
 * frame and write changes straight back; clock source, range, frame rate and loop are then
 * committed to the document, while moving the playhead is not. What must last between frames lives
 * in AnimationPanelContext. The group widths measured in one frame choose the rows of the next,
 * because the header's height has to be known before its child window opens.
 */
#include "timeline/animation_panel_draw.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "kv/animation/animation_model.h"
#include "timeline/dope_sheet.h"
#include "timeline/timeline_style.h"
#include "widgets/editor_widgets.h"
#include "widgets/short_hover_delay.h"

namespace kv::editor {
namespace {

// Tests the item submitted last, so the call must directly follow its widget. The "%s" keeps a
// percent sign in `text` from being read as a format.
void tooltip(const char* text, ImGuiHoveredFlags flags = 0) {
  if (ui::item_hovered_short_delay(flags)) ImGui::SetTooltip("%s", text);
}

// A frame-height square button with an icon glyph; its tooltip shows over a disabled button too.
bool icon_button(const char* glyph, const char* tip, bool enabled = true) {
  const float h = ImGui::GetFrameHeight();
  if (!enabled) ImGui::BeginDisabled();
  // The tip is part of the button's ID, so two buttons that share a glyph stay distinct as long as
  // their tips differ.
  ImGui::PushID(tip);
  const bool pressed = ImGui::Button(glyph, ImVec2(h, h));
  ImGui::PopID();
  if (!enabled) ImGui::EndDisabled();
  // ImGui does not report a disabled item as hovered without this flag.
  tooltip(tip, ImGuiHoveredFlags_AllowWhenDisabled);
  return pressed && enabled;
}

// Lowers the text to the baseline of a framed field and stays on the line, so the widget submitted
// next lands beside its label.
void field_label(const char* text) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text);
  ImGui::SameLine(0.0F, ImGui::GetStyle().ItemInnerSpacing.x);
}

void action_selector(AnimationHeaderState& header, AnimationPanelViewModel& vm) {
  const auto& names = vm.action_names();
  // A copy, so that switching the action inside the loop does not change the name that the
  // remaining entries are compared with.
  const std::string active = vm.document_service().document().animation.active;
  ImGui::SetNextItemWidth(140.0F);
  if (ImGui::BeginCombo("##anim_action", active.c_str())) {
    // A copy: choosing an entry changes the list.
    const std::vector<std::string> entries = names;
    for (const std::string& name : entries) {
      ImGui::PushID(name.c_str());
      if (ImGui::Selectable(name.c_str(), name == active)) vm.switch_action(name);
      const TimelinePopupStyle style;
      if (ImGui::BeginPopupContextItem("##anim_action_ctx")) {
        // The default action can be selected but neither renamed nor deleted.
        const bool editable = name != animation::kDefaultActionName;
        if (ImGui::MenuItem("Rename", nullptr, false, editable)) {
          header.rename_source = name;
          // A name longer than 127 bytes is cut to fit the buffer with its terminator.
          std::snprintf(header.rename_buffer, sizeof(header.rename_buffer), "%s", name.c_str());
          // The popup cannot be opened from here: its ID would be formed inside the combo and this
          // entry's PushID, and would not match the BeginPopup further down. The flag carries the
          // request out to that level.
          header.rename_request = true;
        }
        // The name is only noted here; the deletion waits until the list and the popups have been
        // drawn.
        if (ImGui::MenuItem("Delete", nullptr, false, editable)) header.pending_delete = name;
        ImGui::EndPopup();
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  tooltip("Active action \xE2\x80\x94 right-click an entry to rename / delete");

  if (header.rename_request) {
    ImGui::OpenPopup("##anim_rename");
    header.rename_request = false;
  }
  if (ImGui::BeginPopup("##anim_rename")) {
    ImGui::TextUnformatted("Rename action");
    ImGui::Separator();
    // Focus is requested on the popup's first frame alone; asking again on later frames would keep
    // pulling it back to the field.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    // With EnterReturnsTrue the call yields true on Enter, so half-typed names do not reach
    // rename_action.
    if (ImGui::InputText(
            "##anim_rename_input", header.rename_buffer, sizeof(header.rename_buffer),
            ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue)) {
      const std::string text = header.rename_buffer;
      // An empty or unchanged name closes the popup without a rename.
      if (!text.empty() && text != header.rename_source) {
        vm.rename_action(header.rename_source, text);
      }
      ImGui::CloseCurrentPopup();
    } else if (ImGui::IsKeyPressedMap(ImGuiKey_Escape, false)) {
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }

  ImGui::SameLine(0.0F, 6.0F);
  if (ImGui::Button("+ New")) {
    const std::string name = next_free_action_name(vm.action_names());
    // The new action becomes active only if it was really added.
    if (vm.add_action(name)) vm.switch_action(name);
  }
  tooltip("Add a new action");

  // Clearing the name right after the call makes one menu click cause one deletion.
  if (!header.pending_delete.empty()) {
    vm.delete_action(header.pending_delete);
    header.pending_delete.clear();
  }
}

void transport(AnimationPanelViewModel& vm) {
  auto& playhead = vm.playhead();
  // Fetched after action_selector has run, so a switch or deletion made in this frame is already
  // in effect and the pointer is current.
  const animation::Action* action = vm.document_service().document().animation.active_action();
  ui::vertical_separator(6.0F);
  if (icon_button("\xEE\x97\x9C", "Jump to start")) playhead.rewind();
  ImGui::SameLine(0.0F, 6.0F);
  // Without an active action the button is disabled, and the second test guards the dereference.
  if (icon_button("\xEE\x81\x85", "Previous keyframe", action != nullptr) && action != nullptr) {
    playhead.jump_to_previous_key(*action);
  }
  ImGui::SameLine(0.0F, 6.0F);
  // Read once, so that the glyph, the tip and the toggle agree within the frame.
  const bool playing = playhead.is_playing();
  if (icon_button(playing ? "\xEE\x80\xB4" : "\xEE\x80\xB7", playing ? "Pause" : "Play")) {
    playhead.set_playing(!playing);
  }
  ImGui::SameLine(0.0F, 6.0F);
  if (icon_button("\xEE\x81\x84", "Next keyframe", action != nullptr) && action != nullptr) {
    playhead.jump_to_next_key(*action);
  }
  ImGui::SameLine(0.0F, 6.0F);
  if (icon_button("\xEE\x97\x9D", "Jump to end")) {
    playhead.set_current_frame(static_cast<float>(playhead.end_frame()));
  }
  ui::vertical_separator(6.0F);
  if (icon_button("\xEE\x97\x8B", "Step back 1 frame")) playhead.step(-1);
  ImGui::SameLine(0.0F, 6.0F);
  if (icon_button("\xEE\x97\x8C", "Step forward 1 frame")) playhead.step(1);
}

void clock_and_range(AnimationPanelViewModel& vm, bool after_transport) {
  auto& playhead = vm.playhead();
  // The separator is needed only when this group shares a row with the transport.
  // draw_animation_header adds its width back when the group starts a row of its own.
  if (after_transport) ui::vertical_separator(6.0F);
  field_label("Clock");
  ImGui::SetNextItemWidth(72.0F);
  int mode = static_cast<int>(playhead.mode());
  // The combo index is cast directly to ClockSource, so the order of these names must match the
  // enumerators' values.
  const char* modes[] = {"Wall", "Sim"};
  if (ImGui::Combo("##clock_mode", &mode, modes, 2)) {
    playhead.set_mode(static_cast<animation::ClockSource>(mode));
    vm.commit_to_document();
  }
  tooltip("Clock source: Wall = real time, Sim = engine time");

  // Numbers are applied on Enter, so typing 120 does not set 1 and 12 on the way.
  constexpr ImGuiInputTextFlags kEntered = ImGuiInputTextFlags_EnterReturnsTrue;
  ui::vertical_separator(6.0F);
  field_label("Frame");
  ImGui::SetNextItemWidth(60.0F);
  // The playhead may stand between frames: 12.6 is displayed as 13, and the playhead itself stays
  // at 12.6 until Enter is pressed.
  int frame = static_cast<int>(std::lround(playhead.current_frame()));
  if (ImGui::InputInt("##frame", &frame, 0, 0, kEntered)) {
    playhead.set_current_frame(static_cast<float>(frame));
  }
  ui::vertical_separator(6.0F);
  field_label("Start");
  ImGui::SetNextItemWidth(50.0F);
  int start = playhead.start_frame();
  if (ImGui::InputInt("##start", &start, 0, 0, kEntered)) {
    // set_range takes both ends, so the one not being edited is passed back as it is.
    playhead.set_range(start, playhead.end_frame());
    vm.commit_to_document();
  }
  ImGui::SameLine(0.0F, 6.0F);
  field_label("End");
  ImGui::SetNextItemWidth(50.0F);
  int end = playhead.end_frame();
  if (ImGui::InputInt("##end", &end, 0, 0, kEntered)) {
    playhead.set_range(playhead.start_frame(), end);
    vm.commit_to_document();
  }
  ImGui::SameLine(0.0F, 6.0F);
  field_label("FPS");
  ImGui::SetNextItemWidth(50.0F);
  float fps = playhead.fps();
  if (ImGui::InputFloat("##fps", &fps, 0.0F, 0.0F, "%.1f", kEntered)) {
    playhead.set_fps(fps);
    vm.commit_to_document();
  }
  ui::vertical_separator(6.0F);
}

void flags_and_collapse(AnimationPanelViewModel& vm) {
  auto& playhead = vm.playhead();
  bool loop = playhead.loop();
  if (ui::outlined_checkbox("Loop", &loop)) {
    playhead.set_loop(loop);
    vm.commit_to_document();
  }
  ImGui::SameLine(0.0F, 6.0F);
  // The checkbox writes directly into the view model's field; unlike Loop, it is not followed by a
  // commit.
  ui::outlined_checkbox("Auto-key", &vm.auto_key);
  tooltip(
      "Auto-key: drag an obstacle to record transform keyframes.\nPress I (or right-click "
      "\xE2\x80\xBA Insert keyframe) to add one manually. Enabled state is keyed with obstacles; "
      "Shift+I also keys visibility.");
  ImGui::SameLine(0.0F, 14.0F);
  if (vm.collapsed) {
    if (icon_button("\xEE\x97\x97", "Expand panel")) vm.set_collapsed(false);
  } else if (icon_button("\xEE\x97\x96", "Collapse panel \xE2\x80\x94 show only this row")) {
    vm.set_collapsed(true);
  }
}

void header_scrolling(AnimationHeaderState& header, float overflow) {
  const ImGuiIO& io = ImGui::GetIO();
  // The pane may have widened since the last frame: a scroll of 80 with an overflow of now 30
  // drops to 30.
  header.scroll = std::clamp(header.scroll, 0.0F, overflow);
  const ImVec2 min = ImGui::GetWindowPos();
  const ImVec2 max(min.x + ImGui::GetWindowWidth(), min.y + ImGui::GetWindowHeight());
  if (overflow <= 0.0F || !ImGui::IsMouseHoveringRect(min, max)) return;
  if (!ImGui::IsAnyItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  // The 2 pixel threshold keeps an ordinary click on a button from shifting the row.
  if (ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2.0F)) header.scroll -= io.MouseDelta.x;
  // One wheel notch upwards moves 40 pixels towards the start of the row.
  if (io.KeyShift && io.MouseWheel != 0.0F) header.scroll -= 40.0F * io.MouseWheel;
  header.scroll = std::clamp(header.scroll, 0.0F, overflow);
}

// Works in three stages held in `drag`: idle, a press remembered with its window and position, and
// taken over. Releasing the button returns it to idle.
void body_drag_scrolling(AnimationBodyDrag& drag) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float overflow = window->ContentSize.x - window->InnerRect.GetWidth();
  const ImGuiIO& io = ImGui::GetIO();
  // A drag that began in another window is left to that window.
  if (drag.window != 0 && drag.window != window->ID) return;
  if (!io.MouseDown[0]) {
    drag = AnimationBodyDrag{};
    return;
  }
  if (!(overflow > 0.0F)) return;
  if (drag.window == 0) {
    // A drag starts with a fresh click inside the window; a button already held when the mouse
    // enters does not count.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
        ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) {
      drag.window = window->ID;
      drag.start = io.MousePos;
    }
    return;
  }
  // For the first 6 pixels of sideways travel the press still belongs to the item under it. Beyond
  // that, ClearActiveID makes the item let go, so it does not act on the same movement.
  if (!drag.taken_over && std::fabs(io.MousePos.x - drag.start.x) > 6.0F) {
    drag.taken_over = true;
    ImGui::ClearActiveID();
  }
  if (drag.taken_over) {
    // The content follows the mouse: moving 10 pixels right lowers the scroll by 10.
    ImGui::SetScrollX(std::clamp(ImGui::GetScrollX() - io.MouseDelta.x, 0.0F, overflow));
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  }
}

}  // namespace

std::string next_free_action_name(const std::vector<std::string>& names) {
  // With Action1 and Action3 taken, n = 1 is found in the list and n = 2 is not, so the result is
  // "Action2".
  for (unsigned long n = 1;; ++n) {
    std::string candidate = "Action" + std::to_string(n);
    if (std::find(names.begin(), names.end(), candidate) == names.end()) return candidate;
  }
}

// The rows the header's three groups take in `width`: the row each group starts, from the widths
// they took last frame (one row until they are known).
std::array<int, 3> header_rows(const AnimationHeaderState& header, float width) {
  std::array<int, 3> rows{0, 0, 0};
  float used = header.group_width[0];
  for (std::size_t g = 1; g < 3; ++g) {
    rows[g] = rows[g - 1];
    // Widths of 500, 300 and 250 in a pane of 900 give rows {0, 0, 1}: 800 fits, 1050 does not.
    // The test of `used` keeps everything on one row while the widths are still zero.
    if (used + header.group_width[g] > width && used > 0.0F) {
      ++rows[g];
      used = 0.0F;
    }
    used += header.group_width[g];
  }
  return rows;
}

void draw_animation_header(AnimationPanelContext& panel, AnimationPanelViewModel& vm) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float h = ImGui::GetFrameHeight();
  AnimationHeaderState& header = panel.header;
  // A pane too narrow for the whole row takes it in two or three rows, broken between groups,
  // rather than hiding its end; only a group wider than the pane still scrolls sideways.
  const float width = ImGui::GetContentRegionAvail().x - 2.0F * style.WindowPadding.x;
  const std::array<int, 3> rows = header_rows(header, width);
  const float row_pitch = h + 4.0F;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(style.WindowPadding.x, 0.0F));
  // Row numbers do not decrease from group to group, so rows[2] + 1 is the number of rows.
  const bool open =
      ImGui::BeginChild("##anim_header", ImVec2(0.0F, static_cast<float>(rows[2] + 1) * row_pitch),
                        false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  if (open) {
    const float p = style.FramePadding.x;
    const float w = ImGui::CalcTextSize("+ New").x;
    // Estimates the single row's width from the style and the fixed field widths. A control added
    // to the header, or a changed field width, must be reflected here, or the one-row layout
    // scrolls too little or too far.
    float content = 5.0F * h + 24.0F + (2.0F * p + w + 146.0F + 13.0F) + 13.0F + (2.0F * h + 6.0F) +
                    13.0F + (h + 210.0F + 516.0F);
    if (rows[2] > 0) {
      // The widest row, as measured.
      float row_width[3] = {0.0F, 0.0F, 0.0F};
      for (std::size_t g = 0; g < 3; ++g) row_width[rows[g]] += header.group_width[g];
      content = std::max({row_width[0], row_width[1], row_width[2]});
    }
    const float overflow = std::max(content - ImGui::GetContentRegionAvail().x, 0.0F);
    // Must run before `left` is computed, so that this frame's drag or wheel already moves the
    // controls.
    header_scrolling(header, overflow);
    const float left = style.WindowPadding.x - header.scroll;
    const auto row_start = [&](int row) {
      ImGui::SetCursorPos(ImVec2(left, 2.0F + static_cast<float>(row) * row_pitch));
      return ImGui::GetCursorScreenPos().x;
    };
    float start = row_start(0);
    action_selector(header, vm);
    ImGui::SameLine(0.0F, 6.0F);
    transport(vm);
    header.group_width[0] = ImGui::GetItemRectMax().x - start;
    // On a shared row the group is measured from the transport's last button, which includes the
    // separator between them.
    start = rows[1] > 0 ? row_start(rows[1]) : ImGui::GetItemRectMax().x;
    clock_and_range(vm, rows[1] == 0);
    // Measured as on the first row, with the separator before it, so a group that moves to the
    // next row does not seem narrower and move back.
    constexpr float kSeparator = 2.0F * 6.0F + 1.0F;
    header.group_width[1] =
        ImGui::GetCursorScreenPos().x - start + (rows[1] > 0 ? kSeparator : 0.0F);
    // The clock group ends with its own separator, so on a shared row this group begins at the
    // cursor behind it.
    start = rows[2] > rows[1] ? row_start(rows[2]) : ImGui::GetCursorScreenPos().x;
    flags_and_collapse(vm);
    header.group_width[2] = ImGui::GetItemRectMax().x - start;
  }
  // EndChild is required even when BeginChild returned false; the style variable is popped after
  // it.
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

void draw_animation_panel(AnimationPanelContext& panel, AnimationPanelViewModel& vm,
                          const std::function<void()>& draw_curves) {
  if (vm.collapsed) return;
  // A pane too short for the tabs and a row of keys says so rather than showing them cut.
  const float tabs_and_a_row =
      ImGui::GetFrameHeightWithSpacing() * 2.0F + ImGui::GetStyle().ItemSpacing.y * 2.0F;
  if (ImGui::GetContentRegionAvail().y < tabs_and_a_row) {
    ImGui::TextUnformatted("(panel too small)");
    return;
  }
  ImGui::Separator();
  if (ImGui::BeginTabBar("##anim_tabs", ImGuiTabBarFlags_FittingPolicyScroll)) {
    if (ImGui::BeginTabItem("Dope Sheet")) {
      draw_dope_sheet(panel.dope_sheet, vm);
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("Curves")) {
      // Calling an empty std::function would throw, so the tab is left blank instead.
      if (draw_curves) draw_curves();
      ImGui::EndTabItem();
    }
    // Stands outside both tab items, so dragging works in the same way whichever tab is open.
    body_drag_scrolling(panel.body_drag);
    ImGui::EndTabBar();
  }
}

}  // namespace kv::editor
