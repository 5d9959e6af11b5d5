/*
 * Drives the settings panel with simulated mouse input and checks what reaches the preferences
 * file, the theme callback and the density view model. The fixture joins a temporary file, a store
 * that counts writes and saves, and a view model over that store. Tests that need a starting state
 * write the file and reload the store, then sweep the panel for item positions, click them and
 * read the file back. Positions are only good for the layout they were swept from, so tests sweep
 * again when items move or appear. The word parsing and button width helpers are called directly,
 * without a frame.
 */
#include "panels/settings_panel.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "panels/tests/panel_gui_driver.h"
#include "settings/settings_json.h"
#include "test_support_temp_dir.h"
#include "view_models/display_density_view_model.h"

namespace kv::editor {
namespace {

using testing::PanelGuiDriver;

// The real store, with every write and save counted on the way through.
class CountingStore final : public IPreferencesStore {
 public:
  explicit CountingStore(std::filesystem::path path) : store(refused, std::move(path)) {}
  std::optional<std::string> get_string(std::string_view key) const override {
    return store.get_string(key);
  }
  std::optional<std::int64_t> get_int(std::string_view key) const override {
    return store.get_int(key);
  }
  std::optional<double> get_double(std::string_view key) const override {
    return store.get_double(key);
  }
  std::optional<bool> get_bool(std::string_view key) const override { return store.get_bool(key); }
  void set_string(std::string_view key, std::string value) override {
    ++writes;
    store.set_string(key, std::move(value));
  }
  void set_int(std::string_view key, std::int64_t value) override {
    ++writes;
    store.set_int(key, value);
  }
  void set_double(std::string_view key, double value) override {
    ++writes;
    store.set_double(key, value);
  }
  void set_bool(std::string_view key, bool value) override {
    ++writes;
    store.set_bool(key, value);
  }
  // Passed on without being counted, so a test that compares writes would not notice an erase.
  void erase(std::string_view key) override { store.erase(key); }
  // Counted apart from writes, so a test can tell a value that was only set from one that was also
  // saved.
  void save() override {
    ++saves;
    store.save();
  }

  // Must stay declared before store, whose constructor receives it; members are initialised in
  // declaration order.
  settings_json::RefusedFiles refused;
  PreferencesStoreImpl store;
  int writes = 0;
  int saves = 0;
};

class SettingsPanel : public ::testing::Test {
 protected:
  // Each member here is built from the one before it, so dir_, prefs_path_ and store_ must keep
  // their declaration order.
  SettingsPanel() : prefs_path_(dir_.path() / "shell_prefs.json"), store_(prefs_path_) {}

  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before load() reads it. Going to the inner store directly leaves the counters alone.
  void write_file(const nlohmann::json& value) {
    std::ofstream(prefs_path_) << value.dump();
    store_.store.load();
  }
  // A missing file gives null, and unparsable text gives a discarded value instead of an
  // exception, so callers can check the result before anything has been saved.
  nlohmann::json file() const {
    std::ifstream in(prefs_path_);
    if (!in) return nullptr;
    return nlohmann::json::parse(in, nullptr, false);
  }
  std::function<void()> body() {
    return [this] { draw_settings_panel(drags_, vm_); };
  }
  // Where each item of the panel is, found by hovering down its left column.
  std::map<ImGuiID, ImVec2> locate(float x = 30.0F) { return gui_.sweep(x, 8.0F, 420.0F, body()); }
  // An unknown label fails the test but does not stop it. The position returned is then outside
  // the window, so a click that follows cannot land on some other item.
  ImVec2 at(const std::map<ImGuiID, ImVec2>& items, const char* label) {
    const auto it = items.find(PanelGuiDriver::panel_id(label));
    EXPECT_NE(it, items.end()) << label;
    return it == items.end() ? ImVec2(-1.0F, -1.0F) : it->second;
  }

  kv::test::TempDir dir_;
  std::filesystem::path prefs_path_;
  CountingStore store_;
  std::vector<ui::ThemeChoice> themes_;
  // Starts with no density view model and no update callbacks; the tests that need them assign the
  // fields later.
  SettingsViewModel vm_{
      store_, nullptr, [this](ui::ThemeChoice c) { themes_.push_back(c); }, {}, {}};
  PanelGuiDriver gui_;
  ValueDragContext drags_;
};

// Words must match exactly, including case: "Dark" and an empty word fall back to system, and
// "Advanced" falls back to standard. A missing key gives the same defaults.
TEST_F(SettingsPanel, ThemeAndDensityWordsReadStrictly) {
  const struct {
    const char* theme;
    ui::ThemeChoice choice;
  } themes[] = {{"light", ui::ThemeChoice::light},
                {"dark", ui::ThemeChoice::dark},
                {"Dark", ui::ThemeChoice::system},
                {"", ui::ThemeChoice::system}};
  for (const auto& t : themes) {
    write_file({{"theme", t.theme}});
    EXPECT_EQ(settings_theme(vm_), t.choice) << t.theme;
  }
  write_file(nlohmann::json::object());
  EXPECT_EQ(settings_theme(vm_), ui::ThemeChoice::system);
  EXPECT_EQ(settings_density(vm_), ui::DisplayDensity::standard);
  const struct {
    const char* word;
    ui::DisplayDensity density;
  } densities[] = {{"essential", ui::DisplayDensity::essential},
                   {"advanced", ui::DisplayDensity::advanced},
                   {"Advanced", ui::DisplayDensity::standard}};
  for (const auto& d : densities) {
    write_file({{"ui_density", d.word}});
    EXPECT_EQ(settings_density(vm_), d.density) << d.word;
  }
}

TEST_F(SettingsPanel, DensityButtonsKeepAUsableWidth) {
  // The row is capped at 300, so three buttons with two gaps of 8 get about 94.7 each. At 240 the
  // share would be about 74.7, which is raised to the minimum of 78.
  EXPECT_EQ(settings_density_button_width(1000.0F, 8.0F), (300.0F - 16.0F) / 3.0F);
  EXPECT_EQ(settings_density_button_width(240.0F, 8.0F), 78.0F);
  EXPECT_EQ(settings_density_button_width(60.0F, 8.0F), 78.0F);
}

TEST_F(SettingsPanel, ThemeRadiosWriteAndSaveEvenWhenAlreadySelected) {
  // The capitalised word reads as system, so Light is not yet selected and the first click is a
  // real change.
  write_file({{"theme", "Dark"}});
  const auto items = locate();
  gui_.click(at(items, "Light"), body());
  EXPECT_EQ(file()["theme"], "light");
  EXPECT_EQ(themes_, std::vector<ui::ThemeChoice>{ui::ThemeChoice::light});
  const int writes = store_.writes;
  const int saves = store_.saves;
  // Clicking the selected radio again must still cost exactly one write and one save, and must run
  // the theme callback a second time.
  gui_.click(at(items, "Light"), body());
  EXPECT_EQ(store_.writes, writes + 1);
  EXPECT_EQ(store_.saves, saves + 1);
  EXPECT_EQ(themes_.size(), 2U);
  gui_.click(at(items, "Dark"), body());
  EXPECT_EQ(file()["theme"], "dark");
  gui_.click(at(items, "System"), body());
  EXPECT_EQ(file()["theme"], "system");
  EXPECT_EQ(themes_.back(), ui::ThemeChoice::system);
}

TEST_F(SettingsPanel, DensityGoesThroughItsViewModelWhenThereIsOne) {
  // Without one the word is written directly.
  auto items = locate(260.0F);
  // The density buttons sit side by side, so this one is found by sweeping at x 260 instead of the
  // left column. ImGui hides the part of a label after "##" but still uses it for the item's id.
  gui_.click(at(items, "Advanced##settings_density_advanced"), body());
  EXPECT_EQ(file()["ui_density"], "advanced");
  // Pressing the current one changes nothing.
  const int writes = store_.writes;
  gui_.click(at(items, "Advanced##settings_density_advanced"), body());
  EXPECT_EQ(store_.writes, writes);

  DisplayDensityViewModel density(store_);
  int signals = 0;
  auto connection = density.changed().connect([&](ui::DisplayDensity) { ++signals; });
  // A plain pointer to a local, so the panel may be drawn only while density is alive. The stored
  // word is still "advanced", which makes the press on Essential a change that signals once.
  vm_.density = &density;
  items = locate(30.0F);
  gui_.click(at(items, "Essential##settings_density_essential"), body());
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(file()["ui_density"], "essential");
}

TEST_F(SettingsPanel, UiScaleIsWrittenWhenTheDragEndsAndResetWritesOne) {
  const auto items = locate();
  // The scale is the shared value field: its bar is "##body" in the label's scope.
  const auto bar = items.find(ImHashStr("##body", 0, PanelGuiDriver::panel_id("##ui_scale")));
  ASSERT_NE(bar, items.end());
  const ImVec2 field = bar->second;
  ImGui::GetIO().FontGlobalScale = 1.0F;
  gui_.move_mouse(field);
  // One frame with the mouse over the field but not pressed, so that ImGui sees it hovered before
  // the button goes down.
  gui_.frame(body());
  gui_.set_mouse_down(true);
  // Moves 40 pixels in ten steps, with a frame after each so that the field sees a continuous
  // drag.
  for (int step = 1; step <= 10; ++step) {
    gui_.move_mouse(ImVec2(field.x + 4.0F * static_cast<float>(step), field.y));
    gui_.frame(body());
  }
  EXPECT_GT(ImGui::GetIO().FontGlobalScale, 1.0F);
  // During the drag the new scale shows on screen at once, but neither the store nor the file has
  // it until the button is released.
  EXPECT_FALSE(store_.get_double("ui_scale").has_value());
  EXPECT_FALSE(file().is_object() && file().contains("ui_scale"));
  gui_.set_mouse_down(false);
  gui_.frame(body());
  gui_.frame(body());
  ASSERT_TRUE(file().contains("ui_scale"));
  EXPECT_FLOAT_EQ(file()["ui_scale"].get<float>(), ImGui::GetIO().FontGlobalScale);
  EXPECT_LE(ImGui::GetIO().FontGlobalScale, 2.0F);

  ImGui::GetIO().FontGlobalScale = 1.5F;  // the field keeps its width; Reset follows it
  // Reset lies to the right of the field, outside the left column. The sweep goes down to 600
  // instead of 420 because text at scale 1.5 makes the rows taller.
  const auto reset = gui_.sweep(field.x + 230.0F, 8.0F, 600.0F, body());
  ASSERT_EQ(reset.count(PanelGuiDriver::panel_id("Reset")), 1U);
  gui_.click(reset.at(PanelGuiDriver::panel_id("Reset")), body());
  EXPECT_EQ(ImGui::GetIO().FontGlobalScale, 1.0F);
  EXPECT_EQ(file()["ui_scale"], 1.0);
}

TEST_F(SettingsPanel, ShowGridDefaultsOnAndNetworkingNeedsBothCallbacks) {
  const auto items = locate();
  EXPECT_EQ(items.count(PanelGuiDriver::panel_id("Check for updates on launch")), 0U);
  EXPECT_EQ(gui_.frame_text(body()).find("Networking"), std::string::npos);
  // No show_grid key has been written yet, so the box starts ticked and the first click stores
  // false.
  gui_.click(at(items, "Show grid"), body());
  EXPECT_EQ(file()["show_grid"], false);
  gui_.click(at(items, "Show grid"), body());
  EXPECT_EQ(file()["show_grid"], true);

  bool check = true;
  std::vector<bool> set;
  vm_.get_check_updates = [&] { return check; };
  // With only the getter set the section must stay hidden, as a change would have nowhere to go.
  EXPECT_EQ(gui_.frame_text(body()).find("Networking"), std::string::npos);
  vm_.set_check_updates = [&](bool on) {
    set.push_back(on);
    check = on;
  };
  EXPECT_NE(gui_.frame_text(body()).find("Networking"), std::string::npos);
  // The earlier map was made before the Networking section appeared, so the panel is swept again.
  const auto more = locate();
  gui_.click(at(more, "Check for updates on launch"), body());
  // The getter reported true, so a single click passes false, exactly once.
  EXPECT_EQ(set, std::vector<bool>{false});
}

}  // namespace
}  // namespace kv::editor
