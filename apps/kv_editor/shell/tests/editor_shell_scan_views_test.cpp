// The scan views inside a running shell in the simulation workspace: with the GUI faster than
// the scans, the frame history and the step statistics take each frame once; a pause holds the
// history; "Export frame CSV" writes the held frame.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <set>
#include <thread>

#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "panels/canvas_frame_csv.h"
#include "panels/contextual_view.h"
#include "panels/tests/scan_views_gui_rig.h"
#include "panels/tests/scan_views_test_data.h"
#include "services/tests/scripted_file_dialogs.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

class ScanViewsShellTest : public testing::ShellTest {
 protected:
  // Frames 2 ms apart until the history holds `count` frames (generous time limit).
  static bool frames_until(EditorShell& shell, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      frame(shell);
      if (shell_access(shell).viewport()->frames.live().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  testing::ScanViewsGui gui_;  // the GUI context; the shell ends its own frames
};

TEST_F(ScanViewsShellTest, EachFrameOnceHeldWhilePausedAndExported) {
  auto script = std::make_shared<testing::ScriptedFileDialogBackend::Script>();
  EditorShell shell(config());
  shell_access(shell).boot(3);  // the pipeline runs from the network stage on
  shell_access(shell).use_file_dialog_backend(
      std::make_unique<testing::ScriptedFileDialogBackend>(script));
  shell_access(shell).register_panels_stage();
  // Every tab of the right pane has its body, the live sensor's summary included.
  ASSERT_NE(shell_access(shell).contextual(), nullptr);
  const ContextualViewCallees& views = shell_access(shell).contextual()->views;
  EXPECT_TRUE(views.live_sensor_summary && views.scan_data_table && views.step_stats &&
              views.io_status && views.canvas_controls && views.timing);
  ASSERT_NE(shell_access(shell).step_stats(), nullptr);
  shell_access(shell).step_stats()->track(0);
  shell_access(shell).step_stats()->track(5);

  ASSERT_TRUE(frames_until(shell, 8));
  std::set<std::uint64_t> versions;
  for (const CanvasFrame& held : shell_access(shell).viewport()->frames.live()) {
    EXPECT_TRUE(versions.insert(held.version).second) << "frame " << held.version << " twice";
  }
  std::set<std::uint64_t> sampled;
  for (const StepSample& sample : *shell_access(shell).step_stats()->history(0)) {
    EXPECT_TRUE(sampled.insert(sample.sequence).second) << "sample " << sample.sequence << " twice";
  }
  EXPECT_GE(sampled.size(), 8U);

  shell_access(shell).viewport()->frames.set_paused(true);
  const auto held = shell_access(shell).viewport()->frames.frozen();
  for (int i = 0; i < 30; ++i) frame(shell);
  ASSERT_EQ(shell_access(shell).viewport()->frames.frozen().size(), held.size());
  EXPECT_EQ(shell_access(shell).viewport()->frames.frozen().back().version, held.back().version);

  const std::filesystem::path out = dir_.path() / "held.csv";
  {
    std::lock_guard lock(script->mutex);
    script->answers.push_back(out);
  }
  // The inspector's "Export frame CSV": the held frame at the playhead into a save dialog.
  const CanvasFrame* entry = canvas_csv_export_frame(*shell_access(shell).viewport());
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(shell_access(shell).contextual()->views.save_canvas_csv);
  shell_access(shell).contextual()->views.save_canvas_csv(
      shell_access(shell).runtime().live_profile(), *entry);
  script->release();
  ASSERT_TRUE(script->wait_completed(1));
  for (int i = 0; i < 30; ++i) frame(shell);  // later frames must not reach the file
  frame(shell);
  const std::string text = testing::read_whole_file(out);
  const auto& profile = config().profile;
  EXPECT_EQ(text, write_canvas_frame_csv(profile, held.back().frame->result));
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, held.back().frame->result.distances.size() + 1);
}

}  // namespace
}  // namespace kv::editor
