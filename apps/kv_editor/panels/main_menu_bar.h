#pragma once
// The editor's main menu bar: File (projects, recordings, recent files), Edit (undo, redo), View
// (the motor PID window) and Help (About). It keeps no state: every command goes to the menu
// bar's view model, and each shortcut shown is read from the action registry, so the menu
// always names the chord that really runs the command. UI thread only.

#include <string>
#include <string_view>
#include <vector>

#include "ui/command_gate.h"
#include "ui/editor_actions.h"
#include "view_models/menu_bar_view_model.h"

namespace kv::editor {

// The chord text of the first action with the id; empty when none has it.
std::string menu_shortcut_text(const std::vector<EditorAction>& actions, std::string_view id);

// `motor_pid_shown` may be null: the View menu is then empty. Its item runs the
// "panel.motor_pid" action, the flag's one writer. The File and Edit items are greyed while
// `gate` is closed (a canvas gesture is held): each would change the document, a file or the
// workspace under it.
void draw_main_menu_bar(MenuBarViewModel& model, const std::vector<EditorAction>& actions,
                        const bool* motor_pid_shown, const CommandGate& gate);

}  // namespace kv::editor
