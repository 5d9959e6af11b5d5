#pragma once
// Keeps the interface density in the preferences store under "ui_density". UI thread only.

#include "services/preferences_store.h"
#include "services/signal.h"
#include "ui/display_density.h"

namespace kv::editor {

class DisplayDensityViewModel {
 public:
  explicit DisplayDensityViewModel(IPreferencesStore& store) : store_(store) {}

  // "essential" and "advanced" exactly; anything else, absent included, is standard.
  ui::DisplayDensity density() const;
  // Writes the word and emits `changed` when the density differs; the caller saves.
  void set_density(ui::DisplayDensity density);

  Signal<ui::DisplayDensity>& changed() { return changed_; }

 private:
  IPreferencesStore& store_;
  Signal<ui::DisplayDensity> changed_;
};

}  // namespace kv::editor
