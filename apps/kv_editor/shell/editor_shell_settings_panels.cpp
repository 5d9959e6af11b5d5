// The settings view model the Settings pane edits through.

#include "panels/settings_panel.h"
#include "runtime/editor_runtime.h"
#include "shell/editor_shell.h"
#include "shell/panel_view_models.h"

namespace kv::editor {

// Builds the settings model from the preferences service, the density model, which may be null,
// and callbacks that read and write the runtime's editor preferences.
void EditorShell::make_settings_view_model_() {
  if (!runtime_->preferences()) return;
  view_models_->settings = std::make_unique<SettingsViewModel>(SettingsViewModel{
      *runtime_->preferences(),
      view_models_->density.get(),
      [this](ui::ThemeChoice choice) {
        // Choosing the current theme again changes nothing.
        if (choice == theme_.choice) return;
        runtime_->editor_prefs().theme_choice = choice;
        theme_.set_choice(choice);
      },
      [this] { return runtime_->editor_prefs().update_check_on_launch; },
      [this](bool on) {
        // This switch is saved at once, whereas the theme callback only updates the preferences in
        // memory.
        runtime_->editor_prefs().update_check_on_launch = on;
        runtime_->save_settings();
      },
  });
}

}  // namespace kv::editor
