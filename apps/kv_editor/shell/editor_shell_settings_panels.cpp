// The settings view model the Settings pane edits through.

#include "shell/editor_shell.h"

namespace kv::editor {

void EditorShell::make_settings_view_model_() {
  if (!runtime_.preferences()) return;
  settings_vm_ = std::make_unique<SettingsViewModel>(SettingsViewModel{
      *runtime_.preferences(),
      density_vm_.get(),
      [this](ui::ThemeChoice choice) {
        if (choice == theme_.choice) return;
        runtime_.editor_prefs().theme_choice = choice;
        theme_.set_choice(choice);
      },
      [this] { return runtime_.editor_prefs().update_check_on_launch; },
      [this](bool on) {
        runtime_.editor_prefs().update_check_on_launch = on;
        save_settings();
      },
  });
}

}  // namespace kv::editor
