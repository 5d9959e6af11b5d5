// The shell's Simulation view and "PID Graph" over its real services: the left pane draws the
// simulation panel, the window plots the pipeline's motor and the action flips the window (a
// profile the pipeline refuses: runtime/tests/editor_runtime_test.cpp).

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "kv/core/app_data.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"
#include "test_support_temp_dir.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor {
namespace {

class EditorShellSimulationPanelTest : public testing::ShellTest {};

TEST_F(EditorShellSimulationPanelTest, TheSimulationViewDrawsThePanel) {
  EditorShell shell(testing::loopback_editor_config());
  shell_access(shell).boot(2);
  shell_access(shell).register_panels_stage();
  ASSERT_NE(shell_access(shell).simulation_panel(), nullptr);
  EXPECT_EQ(&shell_access(shell).simulation_panel()->profiles,
            shell_access(shell).runtime().profile_service());
  EXPECT_EQ(&shell_access(shell).simulation_panel()->document,
            shell_access(shell).runtime().document_service());
  EXPECT_EQ(&shell_access(shell).simulation_panel()->pipeline,
            shell_access(shell).runtime().pipeline_service());

  ASSERT_NE(shell_access(shell).left_pane(), nullptr);
  ASSERT_TRUE(shell_access(shell).left_pane()->draw);
  kv::editor::testing::HeadlessGui gui;
  std::string text;
  gui.frame([&] {
    ImGui::SetNextWindowSize(ImVec2(420.0F, 1400.0F));
    ImGui::Begin("left");
    ImGui::LogToBuffer();
    shell_access(shell).left_pane()->draw(LeftPaneView::simulation);
    text = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
  });
  for (const char* part : {"Motor control", "Open PID graph", "Scan RPM", "Multipath"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

TEST_F(EditorShellSimulationPanelTest, TheActionOpensPidGraphWhichPlotsThePipelinesMotor) {
  EditorShell shell(testing::loopback_editor_config());
  shell_access(shell).boot(2);
  shell_access(shell).register_panels_stage();
  ASSERT_NE(shell_access(shell).motor_pid(), nullptr);
  EXPECT_TRUE(shell_access(shell).actions().dispatch('`', 0, false));
  EXPECT_TRUE(shell_access(shell).motor_pid()->open);

  kv::editor::testing::HeadlessGui gui;
  ImGui::GetIO().DisplaySize = ImVec2(1280.0F, 800.0F);
  // The window's content size is known from its second frame on.
  for (int i = 0; i < 2; ++i) {
    ImGui::NewFrame();
    shell_access(shell).frame(1.0F / 60.0F);
    if (ImGui::GetCurrentContext()->WithinFrameScope) ImGui::Render();
  }
  ImGuiWindow* window = ImGui::FindWindowByName("PID Graph");
  ASSERT_NE(window, nullptr);
  EXPECT_FLOAT_EQ(window->Size.x, 520.0F);
  EXPECT_FLOAT_EQ(window->Size.y, 320.0F);
  // The plot is at least 240 px high; the "unavailable" line would be one text line.
  EXPECT_GE(window->ContentSize.y, 240.0F);

  EXPECT_TRUE(shell_access(shell).actions().dispatch('`', 0, false));
  EXPECT_FALSE(shell_access(shell).motor_pid()->open);
}

}  // namespace
}  // namespace kv::editor
