// The real kv_editor under its own X server: the right pane's Canvas section pauses the canvas
// and saves the held frame as CSV through the system's file dialog, here a stand-in program
// first on PATH that answers with a path in a temporary folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kv/devices/profile_library.h"
#include "panels/canvas_controls.h"
#include "view_models/contextual_view_model.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;

constexpr int kCanvasExportWidth = 1280;
constexpr int kCanvasExportHeight = 720;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class CanvasExportWindow : public EditorProgramFixture {};

TEST_F(CanvasExportWindow, PauseThenExportWritesTheHeldFrameOneLinePerStep) {
  // The file dialog: a program named like the system's, printing where to save.
  kv::test::TempDir scratch;
  const fs::path target = scratch.path() / "held frame.csv";
  const FileDialogAnswer dialog(target);

  // Where the pause button and, once paused, the export button are: the right pane's
  // inspector, without a selection, laid out headless at the same size.
  const EditorGuiMetrics m = editor_gui_metrics();
  const DefaultPanes panes = default_panes(m, static_cast<float>(kCanvasExportWidth),
                                           static_cast<float>(kCanvasExportHeight));
  std::pair<int, int> pause;
  std::pair<int, int> export_button;
  {
    HeadlessEditorGui gui(
        ImVec2(static_cast<float>(kCanvasExportWidth), static_cast<float>(kCanvasExportHeight)));
    kv::scene::GridSettings view;
    ed::CanvasCamera camera;
    std::optional<std::uint64_t> selected;
    ed::CanvasFrameBuffer frames;
    // As many frames as the real one holds by the time it is paused: enough for the scrub row.
    for (std::uint64_t v = 1; v <= ed::CanvasFrameBuffer::kDefaultCapacity; ++v) {
      frames.push_live(ed::CanvasFrame{v, std::make_shared<kv::devices::ScanFrame>()});
    }
    bool exported = false;
    const std::function<void()> export_action = [&] { exported = true; };
    ed::ValueDragContext drags;
    HeadlessPane right("contextual", ed::contextual_tab_icon(ed::ContextualTab::inspector),
                       ed::contextual_tab_label(ed::ContextualTab::inspector), 0.0F, [&] {
                         ImGui::BeginChild("##contextual_inspector_scroll", ImVec2(0.0F, 0.0F),
                                           false, 0);
                         ImGui::Spacing();
                         ImGui::Spacing();
                         ed::draw_canvas_controls(drags, view, camera, selected, 400.0F, 400.0F,
                                                  frames, export_action);
                         ImGui::EndChild();
                       });
    const auto pane = [&] {
      right.draw(panes.contextual_x, panes.top, panes.contextual, panes.upper_height);
    };
    gui.frame(pane);
    gui.frame(pane);
    const auto at = gui.text_centre(U"\uE034");  // the pause glyph while live
    ASSERT_TRUE(at);
    pause = *at;
    gui.click(ImVec2(static_cast<float>(pause.first), static_cast<float>(pause.second)), pane);
    gui.frame(pane);
    EXPECT_TRUE(frames.paused());
    const auto button = gui.text_centre(U"Export frame CSV");
    ASSERT_TRUE(button);
    export_button = *button;
    gui.click(
        ImVec2(static_cast<float>(export_button.first), static_cast<float>(export_button.second)),
        pane);
    EXPECT_TRUE(exported);
  }

  Started shown = start_shown(
      {"--workspace", "simulation", "--port", "0", "--device-name", "msr1a"}, kCanvasExportWidth);
  const auto& run = shown.run;
  ASSERT_NE(shown.window, 0U) << run->out() << run->err();
  ASSERT_TRUE(shown.first) << run->out() << run->err();
  write_png(*shown.first, "canvas-export-first-frame.png");

  FakeInput input(display_.get(), shown.window);
  input.click(pause.first, pause.second);
  input.click(export_button.first, export_button.second);
  input.move(kCanvasExportWidth - 8, kCanvasExportHeight - 4);

  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(target)) {
      text = read_all(target);
      if (!text.empty() && text.back() == '\n') break;
    }
    std::this_thread::sleep_for(100ms);
  }
  if (auto g = grab(display_.get(), shown.window)) write_png(*g, "canvas-export-after.png");
  ASSERT_FALSE(text.empty()) << "nothing written to " << target << "\n" << run->out();

  const auto lines = lines_of(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "idx,step,angle_deg,echoes,e1_dist_mm,e1_intensity,e2_dist_mm,e2_intensity,"
            "e3_dist_mm,e3_intensity");
  const auto profile = kv::devices::profile::load_profile_by_name("msr1a");
  ASSERT_TRUE(profile.ok());
  const std::size_t steps = static_cast<std::size_t>(profile.value().geometry.last_step -
                                                     profile.value().geometry.first_step + 1);
  EXPECT_EQ(lines.size(), steps + 1);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    ASSERT_EQ(std::count(lines[i].begin(), lines[i].end(), ','), 9)
        << "line " << i << ": " << lines[i];
    EXPECT_EQ(lines[i].rfind(std::to_string(i - 1) + ",", 0), 0U) << lines[i];
  }

  close_window(display_.get(), shown.window);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
}

}  // namespace
