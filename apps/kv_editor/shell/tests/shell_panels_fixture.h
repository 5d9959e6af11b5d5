#pragma once
// A shell booted as the window would boot it, without the window: its three windowless stages
// and "Registering panels…", over a private settings folder and a headless GUI context, with
// frames drawn on demand.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <string>
#include <utility>

#include "kv/core/app_data.h"
#include "shell/editor_shell.h"
#include "shell/tests/shell_test_config.h"
#include "test_support_temp_dir.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor::testing {

class ShellPanelsTest : public ::testing::Test {
 protected:
  ShellPanelsTest() : appdata_("APPDATA", dir_.path().c_str()) {
    kv::core::set_app_data_folder(std::string(EditorConfig{}.identity.app_data_folder));
  }
  ~ShellPanelsTest() override { kv::core::set_app_data_folder({}); }

  static std::unique_ptr<EditorShell> make_shell(EditorConfig config = loopback_editor_config()) {
    auto shell = std::make_unique<EditorShell>(std::move(config));
    shell->load_prefs();
    shell->boot(3);
    shell->register_panels_stage();
    return shell;
  }

  static void frame(EditorShell& shell) {
    ImGui::NewFrame();
    shell.frame(1.0F / 60.0F);
    if (ImGui::GetCurrentContext()->WithinFrameScope) ImGui::Render();
  }

  kv::test::TempDir dir_;
  kv::test::ScopedEnv appdata_;
  kv::test::ScopedEnv update_url_{"KV_UPDATE_URL_OVERRIDE", "https://127.0.0.1:9/manifest.json"};
  HeadlessGui gui_;
};

}  // namespace kv::editor::testing
