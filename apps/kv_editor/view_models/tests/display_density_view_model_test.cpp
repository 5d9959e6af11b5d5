/*
 * Checks how the display density is read from and written to the preferences store under
 * "ui_density". The store holds the value as a word, and a value that cannot be read as a density
 * counts as standard. Setting a density compares it with the value as read, so an equal one
 * neither writes nor emits.
 */
#include "view_models/display_density_view_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "services/preferences_store.h"
#include "settings/settings_json.h"
#include "ui/display_density.h"

namespace kv::editor {
namespace {

TEST(DisplayDensityViewModel, ReadsWordsAndEmitsOnlyOnChange) {
  settings_json::RefusedFiles refused;
  PreferencesStoreImpl store(refused, "unused.json");
  store.load();
  DisplayDensityViewModel vm(store);
  std::vector<ui::DisplayDensity> seen;
  auto conn = vm.changed().connect([&](ui::DisplayDensity d) { seen.push_back(d); });
  EXPECT_EQ(vm.density(), ui::DisplayDensity::standard);
  store.set_int("ui_density", 2);
  EXPECT_EQ(vm.density(), ui::DisplayDensity::standard);
  store.set_string("ui_density", "Advanced");
  EXPECT_EQ(vm.density(), ui::DisplayDensity::standard);
  vm.set_density(ui::DisplayDensity::standard);  // "Advanced" already reads as standard
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(store.get_string("ui_density"), "Advanced");
  vm.set_density(ui::DisplayDensity::essential);
  EXPECT_EQ(store.get_string("ui_density"), "essential");
  EXPECT_EQ(vm.density(), ui::DisplayDensity::essential);
  // The second identical call adds nothing, so seen holds a single entry.
  vm.set_density(ui::DisplayDensity::essential);
  EXPECT_EQ(seen, std::vector<ui::DisplayDensity>{ui::DisplayDensity::essential});
}

}  // namespace
}  // namespace kv::editor
