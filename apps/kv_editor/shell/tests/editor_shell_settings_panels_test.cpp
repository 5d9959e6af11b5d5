// The settings view model the shell builds, and the left pane's data recorder, settings and IO
// console views drawn over the shell's real services.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "panels/tests/panel_gui_driver.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"
#include "test_support_temp_dir.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;

// Drives the settings view model and the left pane over a shell booted to stage 3, with its panels
// registered before any view is fetched. Settings callbacks are checked by their effect on the
// active palette and on the preferences file. The pane is drawn in a headless GUI, where one view
// at a time is selected and its text read, and a click on the IO grid is followed into the
// runtime's IO state.
class EditorShellSettingsPanels : public testing::ShellTest {
 protected:
  // A file that can't be opened gives a JSON null, and malformed text gives a discarded value
  // because parse exceptions are off. Both fail the caller's is_object() check.
  static nlohmann::json read_json(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return nullptr;
    return nlohmann::json::parse(in, nullptr, false);
  }
};

TEST_F(EditorShellSettingsPanels, SettingsViewModelAppliesThemeAndStoresTheUpdateSwitch) {
  EditorShell shell(config());
  shell_access(shell).boot(3);
  shell_access(shell).register_panels_stage();
  SettingsViewModel* settings = shell_access(shell).settings_view_model();
  ASSERT_NE(settings, nullptr);
  // Compares pointers: the settings must share the shell's density model, not hold a second one.
  EXPECT_EQ(settings->density, shell_access(shell).density_view_model());
  ASSERT_TRUE(settings->on_theme);
  ASSERT_TRUE(settings->get_check_updates);
  ASSERT_TRUE(settings->set_check_updates);

  settings->on_theme(ui::ThemeChoice::light);
  EXPECT_EQ(ui::active_palette, &ui::light_palette());
  // Going light, dark, light makes the palette change whichever one was active at the start.
  settings->on_theme(ui::ThemeChoice::dark);
  EXPECT_EQ(ui::active_palette, &ui::dark_palette());
  EXPECT_EQ(ui::active_palette->background, 0x0D1117U);
  settings->on_theme(ui::ThemeChoice::light);
  EXPECT_EQ(ui::active_palette->background, 0xF6F8FBU);

  EXPECT_TRUE(settings->get_check_updates());
  settings->set_check_updates(false);
  EXPECT_FALSE(settings->get_check_updates());
  // Read while the shell is still alive, so the switch must reach the disk when it is set, not at
  // shutdown.
  const auto prefs = read_json(kv::core::app_data_path("editor_prefs.json"));
  ASSERT_TRUE(prefs.is_object());
  EXPECT_EQ(prefs["update.check_on_launch"], false);
}

TEST_F(EditorShellSettingsPanels, LeftPaneDrawsTheRecorderSettingsAndTheRealIoGrid) {
  EditorShell shell(config());
  shell_access(shell).boot(3);
  shell_access(shell).register_panels_stage();
  auto* left_panel = shell_access(shell).panels().find("left_panel");
  ASSERT_NE(left_panel, nullptr);
  ASSERT_NE(shell_access(shell).left_pane(), nullptr);
  ASSERT_NE(shell_access(shell).runtime().io_state(), nullptr);

  testing::PanelGuiDriver gui;
  gui.window_size = ImVec2(116.0F, 760.0F);  // 100 px of content: four grid columns
  // Draws whichever view show() selected last, so each show() comes before the frame that reads
  // it.
  const auto body = [&] { left_panel->draw_body(); };

  shell_access(shell).left_pane()->show(LeftPaneView::data_recorder);
  const std::string recorder = gui.frame_text(body);
  EXPECT_NE(recorder.find("Idle"), std::string::npos);
  EXPECT_NE(recorder.find("Trigger conditions"), std::string::npos);

  shell_access(shell).left_pane()->show(LeftPaneView::settings);
  const std::string settings = gui.frame_text(body);
  EXPECT_NE(settings.find("Theme"), std::string::npos);
  EXPECT_NE(settings.find("Check for updates on launch"), std::string::npos);

  // A click on one cell of the inputs grid writes the inputs word only.
  shell_access(shell).runtime().io_state()->set_console_inputs(0x21U);
  // Differs from the inputs word, so a click that landed in the outputs would show up below.
  shell_access(shell).runtime().io_state()->set_manual_outputs(0x14U);
  shell_access(shell).left_pane()->show(LeftPaneView::io_console);
  gui.frame(body);
  const ImGuiWindow* pane = testing::PanelGuiDriver::panel();
  // Rebuilds the cell's ImGui ID: the window's ID seeds the grid's name, and that hash seeds
  // "##b3". The window must have been drawn once to have an ID, and a renamed label would make the
  // lookup fail.
  const ImGuiID bit3 = ImHashStr("##b3", 0, ImHashStr("io_console_inputs", 0, pane->ID));
  // x is 8 + 3 * 24 + 11 = 91, inside the fourth 24 px column, where bit 3 sits.
  const auto found = gui.sweep(8.0F + 3.0F * 24.0F + 11.0F, 8.0F, 700.0F, body);
  const auto it = found.find(bit3);
  ASSERT_NE(it, found.end());
  gui.click(it->second, body);
  // Bit 3 is worth 0x08, so 0x21 becomes 0x29 with bits 0 and 5 kept.
  EXPECT_EQ(shell_access(shell).runtime().io_state()->console_inputs(), 0x29U);
  EXPECT_EQ(shell_access(shell).runtime().io_state()->manual_outputs(), 0x14U);
}

}  // namespace
}  // namespace kv::editor
