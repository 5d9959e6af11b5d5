/*
 * Turns the action registry into a filtered, grouped list and draws it as a two-column table in an
 * ImGui window. In a drawn frame the filter field is edited first, then the groups are built from
 * the new text, then the rows are drawn and the closing keys are read. The groups point into the
 * caller's action vector and live for one frame, so that vector must not change while the window
 * is drawn. The open flag and the filter text belong to the caller; closing the window by any
 * route empties the text.
 */
#include "panels/shortcut_cheat_sheet.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cfloat>
#include <map>
#include <string>

#include "platform/gui_keys.h"
#include "ui/section_header.h"
#include "ui/theme_palette.h"

namespace kv::editor {
bool contains_case_insensitive(std::string_view text, std::string_view needle) {
  // Needed for an empty text too: there std::search returns the end iterator, which would read as
  // no match.
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  const auto lower = [](char c) {
    // std::tolower is undefined for negative values, and a byte of a UTF-8 character can be
    // negative in a plain char, hence the detour through unsigned char.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  const auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                              [&](char a, char b) { return lower(a) == lower(b); });
  return it != text.end();
}

// An action stays when its label or its category matches, so the filter "edit" keeps a whole
// "Edit" category whatever the labels are. A category gets a map entry with its first kept action,
// so no group is ever empty. The result holds pointers into `actions` and must not outlive it.
std::vector<CheatSheetGroup> cheat_sheet_groups(const std::vector<EditorAction>& actions,
                                                std::string_view filter) {
  std::map<std::string_view, std::vector<const EditorAction*>> by_name;
  for (const EditorAction& action : actions) {
    if (!action.in_palette) continue;
    if (!filter.empty() && !contains_case_insensitive(action.label, filter) &&
        !contains_case_insensitive(action.category, filter)) {
      continue;
    }
    by_name[action.category].push_back(&action);
  }
  std::vector<CheatSheetGroup> groups;
  groups.reserve(by_name.size());
  for (auto& [category, members] : by_name) groups.push_back({category, std::move(members)});
  return groups;
}

std::string cheat_sheet_chord_text(const EditorAction& action) {
  const std::string chord = shortcut_label(action.shortcut);
  return chord.empty() ? std::string("\xE2\x80\x94") : chord;
}

void draw_shortcut_cheat_sheet(CheatSheetFilter& filter, const std::vector<EditorAction>& actions,
                               bool& open) {
  if (!open) {
    // Covers a flag cleared outside this function, which the check at the end can't see.
    filter.field.fill('\0');
    return;
  }
  // Placed when it appears (it was not drawn the frame before); then the user's to move.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(
      ImVec2(viewport->Pos.x + viewport->Size.x * 0.5F, viewport->Pos.y + viewport->Size.y * 0.5F),
      ImGuiCond_Appearing, ImVec2(0.5F, 0.5F));
  ImGui::SetNextWindowSize(ImVec2(640.0F, 520.0F), ImGuiCond_Appearing);
  const ui::ThemePalette& palette = *ui::active_palette;
  // Begin reads these colours and variables, so they are pushed before it and popped after End.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::color_from_rgb(palette.surface_raised, 0.99F));
  ImGui::PushStyleColor(ImGuiCol_Border, ui::color_from_rgb(palette.border, 1.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16.0F, 16.0F));
  if (ImGui::Begin("Keyboard Shortcuts", &open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    const ImVec4 tertiary = ui::color_from_rgb(palette.text_muted, 1.0F);
    ImGui::TextColored(tertiary, "%s", "Press F1 or Esc to close");
    ImGui::Dummy(ImVec2(0.0F, 8.0F));
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputTextWithHint("##cheatsheet_q", "Filter\xE2\x80\xA6", filter.field.data(),
                             filter.field.size());
    ImGui::Dummy(ImVec2(0.0F, 8.0F));

    // Built after the input field, so a keystroke filters the list in the same frame.
    const std::vector<CheatSheetGroup> groups = cheat_sheet_groups(actions, filter.text());

    ImGui::BeginChild("##cheatsheet_scroll", ImVec2(0.0F, 0.0F));
    for (const CheatSheetGroup& group : groups) {
      // ImGui wants zero-terminated text, which a string_view does not promise.
      const std::string category(group.category);
      ImGui::TextColored(tertiary, "%s", category.c_str());
      ImGui::Separator();
      if (ImGui::BeginTable(category.c_str(), 2, ImGuiTableFlags_SizingStretchProp)) {
        // The same weights in each group's table keep the chord columns lined up down the sheet.
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 0.66F);
        ImGui::TableSetupColumn("Chord", ImGuiTableColumnFlags_WidthStretch, 0.34F);
        for (const EditorAction* action : group.actions) {
          ImGui::TableNextRow();
          ImGui::TableNextColumn();
          ImGui::TextUnformatted(action->label.c_str());
          ImGui::TableNextColumn();
          const bool has_chord = !shortcut_label(action->shortcut).empty();
          ImGui::TextColored(
              ui::color_from_rgb(has_chord ? palette.text_secondary : palette.text_faint, 1.0F),
              "%s", cheat_sheet_chord_text(*action).c_str());
        }
        ImGui::EndTable();
      }
      ImGui::Dummy(ImVec2(0.0F, 8.0F));
    }
    if (groups.empty()) ImGui::TextColored(tertiary, "%s", "No matches.");
    ImGui::EndChild();

    // F1 and Esc close it as its hint says. While it has the focus the GUI claims the
    // keyboard, so neither key reaches the canvas (where the select tool would clear the
    // selection on Esc) nor the shortcut table (F1's toggle would never run).
    // The F1 that opened it is still this frame's press when it first appears.
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) {
      ImGui::CaptureKeyboardFromApp(true);
      // The `false` turns key repeat off, so a held key counts as one press.
      if (ImGui::IsKeyPressed(gui_key_index(GuiKey::Escape), false) ||
          (!ImGui::IsWindowAppearing() && ImGui::IsKeyPressed(gui_key_index(GuiKey::F1), false))) {
        open = false;
      }
    }
  }
  // End is due even when Begin returned false, for example for a clipped window.
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
  if (!open) filter.field.fill('\0');
}

}  // namespace kv::editor
