/*
 * Translates between the density and its stored word, reading the store each time instead of
 * caching.
 */
#include "view_models/display_density_view_model.h"

namespace kv::editor {

ui::DisplayDensity DisplayDensityViewModel::density() const {
  const auto word = store_.get_string("ui_density").value_or("standard");
  if (word == "essential") return ui::DisplayDensity::essential;
  if (word == "advanced") return ui::DisplayDensity::advanced;
  return ui::DisplayDensity::standard;
}

void DisplayDensityViewModel::set_density(ui::DisplayDensity density) {
  // A missing or unknown word reads as standard, so setting standard then writes and emits
  // nothing.
  if (density == this->density()) return;
  const char* word = "standard";
  if (density == ui::DisplayDensity::essential) word = "essential";
  if (density == ui::DisplayDensity::advanced) word = "advanced";
  store_.set_string("ui_density", word);
  // Emitted after the write, so a listener that calls density() gets the new value.
  changed_.emit(density);
}

}  // namespace kv::editor
