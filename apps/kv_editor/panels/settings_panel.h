#pragma once
// The Settings view of the left pane: theme, display density, GUI scale, canvas grid and the
// update check at launch. Every change goes to the preferences store at once and is saved.
// UI thread only; the panel keeps no state between frames.

#include <functional>

#include "services/preferences_store.h"
#include "ui/display_density.h"
#include "ui/theme_choice.h"
#include "widgets/value_drag.h"

namespace kv::editor {

class DisplayDensityViewModel;

struct SettingsViewModel {
  IPreferencesStore& prefs;
  DisplayDensityViewModel* density = nullptr;  // may be null
  // Applies a new theme at once; may be empty.
  std::function<void(ui::ThemeChoice)> on_theme;
  // The update check at launch; the Networking section shows only when both are set.
  std::function<bool()> get_check_updates;
  std::function<void(bool)> set_check_updates;
};

// "theme": "light", "dark", anything else (also a missing key) system.
ui::ThemeChoice settings_theme(const SettingsViewModel& vm);
// From the density view model when there is one, else "ui_density" (standard by default).
ui::DisplayDensity settings_density(const SettingsViewModel& vm);

// Each density button: a third of the row (at most 300 px) less the spacings, at least 78 px.
float settings_density_button_width(float available_width, float item_spacing_x);

void draw_settings_panel(ValueDragContext& drags, SettingsViewModel& vm);

}  // namespace kv::editor
