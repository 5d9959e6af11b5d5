#pragma once
// The shell in tests: the runtime's configuration (the reference profile and an emulated server
// on an ephemeral loopback port) and the one fixture every shell test builds on, whose
// application data lives in a temporary folder.

#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <string>
#include <utility>

#include "kv/core/app_data.h"
#include "runtime/tests/runtime_test_config.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/editor_startup.h"

namespace kv::editor::testing {

// How far a test's shell is started before the test takes it.
struct ShellStart {
  // The windowless boot stages run: pipeline, services, network.
  int stages = 3;
  // editor_prefs.json read first, as run() does.
  bool load_prefs = true;
  // "Registering panels…" after the stages.
  bool register_panels = true;
};

class ShellTest : public TempAppDataTest {
 protected:
  static std::unique_ptr<EditorShell> make_shell(ShellStart start = {},
                                                 EditorConfig config = loopback_editor_config()) {
    auto shell = std::make_unique<EditorShell>(std::move(config));
    if (start.load_prefs) shell_access(*shell).load_prefs();
    shell_access(*shell).boot(start.stages);
    if (start.register_panels) shell_access(*shell).register_panels_stage();
    return shell;
  }

  // One GUI frame around the shell's frame, which ends it.
  static void frame(EditorShell& shell, float dt = 1.0F / 60.0F) {
    ImGui::GetIO().DeltaTime = dt;
    ImGui::NewFrame();
    shell_access(shell).frame(dt);
    if (ImGui::GetCurrentContext()->WithinFrameScope) ImGui::Render();
  }
};

}  // namespace kv::editor::testing
