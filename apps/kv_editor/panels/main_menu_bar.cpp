/*
 * Builds the whole menu bar anew each frame and turns a click into a call on the view model, on
 * the document service it hands out, or on the action registry. The gate is sampled once, and that
 * one answer greys the File and Edit items, recent files included. The action list is used in two
 * ways: it supplies the shortcut texts, and it runs the motor PID toggle.
 */
#include "panels/main_menu_bar.h"

#include <imgui.h>

#include <optional>

#include "services/path_text.h"
#include "widgets/short_hover_delay.h"

namespace kv::editor {
namespace {

// As macros these join the label literal written next to them at compile time, which a constexpr
// pointer could not do.
#define KV_ICON_NOTE "\xEE\xA1\xB3"
#define KV_ICON_FOLDER_OPEN "\xEE\xAB\xB3"
#define KV_ICON_SAVE "\xEE\x85\xA1"
#define KV_ICON_UNDO "\xEE\x85\xA6"
#define KV_ICON_REDO "\xEE\x85\x9A"
#define KV_ICON_INFO "\xEE\xA2\x8E"

// An empty id means the item has no action, so no lookup is made. That case and an id missing from
// the list both end in a null shortcut.
bool menu_item(const char* label, const std::vector<EditorAction>& actions, std::string_view id,
               bool enabled = true) {
  const std::string shortcut = id.empty() ? std::string() : menu_shortcut_text(actions, id);
  return ImGui::MenuItem(label, shortcut.empty() ? nullptr : shortcut.c_str(), false, enabled);
}

void draw_recent_files(MenuBarViewModel& model, bool enabled) {
  const auto& entries = model.recent().entries();
  // An empty list greys the submenu. EndMenu belongs only to a BeginMenu that returned true, hence
  // the early return.
  if (!ImGui::BeginMenu(KV_ICON_FOLDER_OPEN "  Recent Files", enabled && !entries.empty())) return;
  // Opening adds to the list it is read from: act once the list is no longer walked.
  std::optional<RecentFileEntry> chosen;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RecentFileEntry& entry = entries[i];
    // The index keeps entries apart when two show the same name; without it they would share one
    // ImGui id.
    ImGui::PushID(static_cast<int>(i));
    const std::string name = display_file_name(entry.path);
    if (ImGui::MenuItem(name.c_str())) chosen = entry;
    if (ui::item_hovered_short_delay()) ImGui::SetTooltip("%s", entry.path.string().c_str());
    ImGui::PopID();
  }
  ImGui::Separator();
  const bool clear = ImGui::MenuItem("Clear Recent");
  ImGui::EndMenu();
  if (clear) model.clear_recent();
  if (chosen && !chosen->path.empty()) model.open_recent(*chosen);
}

}  // namespace

std::string menu_shortcut_text(const std::vector<EditorAction>& actions, std::string_view id) {
  for (const EditorAction& action : actions) {
    if (action.id == id) return shortcut_label(action.shortcut);
  }
  return {};
}

void draw_main_menu_bar(MenuBarViewModel& model, const std::vector<EditorAction>& actions,
                        const bool* motor_pid_shown, const CommandGate& gate) {
  // When this returns false nothing was begun, and EndMainMenuBar must not be called.
  if (!ImGui::BeginMainMenuBar()) return;
  // Read once: the items a frame shows agree with each other.
  const bool acts = gate.open();
  if (ImGui::BeginMenu("File")) {
    if (menu_item(KV_ICON_NOTE "  New Project", actions, "file.new", acts)) model.file_new();
    if (menu_item(KV_ICON_FOLDER_OPEN "  Open Project...", actions, "file.open", acts)) {
      model.file_open();
    }
    // file_save asks for a path when the document has none, and toasts a failed write.
    if (menu_item(KV_ICON_SAVE "  Save Project", actions, "file.save", acts)) model.file_save();
    if (menu_item(KV_ICON_SAVE "  Save Project As...", actions, "file.save_as", acts)) {
      model.file_save_as();
    }
    ImGui::Separator();
    if (menu_item(KV_ICON_FOLDER_OPEN "  Open LWR...", actions, {}, acts)) model.file_open_lwr();
    if (menu_item(KV_ICON_SAVE "  Save LWR...", actions, {}, acts)) model.file_save_lwr();
    ImGui::Separator();
    draw_recent_files(model, acts);
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("Edit")) {
    IDocumentService& document = model.document();
    if (menu_item(KV_ICON_UNDO "  Undo", actions, "edit.undo", acts && document.can_undo())) {
      document.undo();
    }
    if (menu_item(KV_ICON_REDO "  Redo", actions, "edit.redo", acts && document.can_redo())) {
      document.redo();
    }
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("View")) {
    if (motor_pid_shown != nullptr) {
      const std::string shortcut = menu_shortcut_text(actions, "panel.motor_pid");
      // This overload takes the flag by value, so it draws the check mark but cannot change it;
      // the change comes from the action below.
      if (ImGui::MenuItem("Motor PID", shortcut.empty() ? nullptr : shortcut.c_str(),
                          *motor_pid_shown)) {
        run_action(actions, "panel.motor_pid");
      }
    }
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("Help")) {
    const std::string about = KV_ICON_INFO "  " + model.about_title();
    if (ImGui::MenuItem(about.c_str())) model.request_about();
    ImGui::EndMenu();
  }
  ImGui::EndMainMenuBar();
}

}  // namespace kv::editor
