// The editor's frame on a headless GUI context with the real panels: the windows it begins and
// their order, the maximized layout, the docked panels and the canvas rectangle at two window
// sizes, the exit pill, the pill's fit, the left pane's views.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kv/core/app_data.h"
#include "kv/scene/components.h"
#include "platform/editor_app_identity.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"
#include "test_support_temp_dir.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor {
namespace {

class EditorShellFrameTest : public testing::ShellTest {
 protected:
  // The top-level windows the last frame began, in the order it began them.
  static std::vector<std::string> windows_begun() {
    std::vector<const ImGuiWindow*> begun;
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
      if (!window->Active || (window->Flags & ImGuiWindowFlags_ChildWindow) != 0) continue;
      // The GUI's own fallback window, begun by every frame.
      if (std::string_view(window->Name) == "Debug##Default") continue;
      begun.push_back(window);
    }
    std::sort(begun.begin(), begun.end(), [](const ImGuiWindow* a, const ImGuiWindow* b) {
      return a->BeginOrderWithinContext < b->BeginOrderWithinContext;
    });
    std::vector<std::string> names;
    names.reserve(begun.size());
    for (const ImGuiWindow* window : begun) names.emplace_back(window->Name);
    return names;
  }

  // Clicks the viewport pill's button `index` (0 undo, 1 redo, 2 zoom out, 3 zoom in, 4 fit,
  // 5 maximize): a frame to hover it, one pressed, one released. The pill shows while the
  // pointer is over the canvas, and the button lies on it.
  static void click_pill_button(EditorShell& shell, int index) {
    const CanvasRect r = shell_access(shell).viewport()->canvas_rect;
    ImGui::GetIO().MousePos = ImVec2(r.x + r.width / 2.0F, r.y + r.height / 2.0F);
    frame(shell);
    const ImGuiWindow* pill = ImGui::FindWindowByName("##ViewportViewControlsPill");
    ASSERT_NE(pill, nullptr);
    ASSERT_TRUE(pill->Active);
    // 6 px of padding, 30 px buttons 3 px apart, the separator's 13 px after the second one.
    const float separator = index >= 2 ? 13.0F - 3.0F : 0.0F;
    const float x = pill->Pos.x + 6.0F + static_cast<float>(index) * 33.0F + separator + 15.0F;
    ImGui::GetIO().MousePos = ImVec2(x, pill->Pos.y + 6.0F + 13.0F);
    frame(shell);
    ImGui::GetIO().MouseDown[0] = true;
    frame(shell);
    ImGui::GetIO().MouseDown[0] = false;
    frame(shell);
  }

  testing::HeadlessGui gui_;
};

TEST_F(EditorShellFrameTest, StepsRunInOrderOnceThePanelsAreRegistered) {
  EditorShell shell(config());
  shell_access(shell).boot(3);
  frame(shell);
  // Before registration only the hand-offs run: nothing is drawn.
  EXPECT_TRUE(windows_begun().empty());
  EXPECT_TRUE(shell_access(shell).frame_state().live);
  EXPECT_EQ(shell_access(shell).frame_state().frame_times.frames, 0U);

  shell_access(shell).register_panels_stage();
  ASSERT_NE(shell_access(shell).toolbar(), nullptr);
  frame(shell);
  EXPECT_EQ(shell_access(shell).frame_state().frame_times.frames, 1U);
  // Every window the frame can show, shown: the About dialog, the cheat sheet, the HUD, and
  // the pill with the pointer over the canvas.
  for (const char* id : {"view.perf_hud_toggle", "help.cheatsheet"}) {
    const EditorAction* action = shell_access(shell).actions().find(id);
    ASSERT_NE(action, nullptr) << id;
    action->run();
  }
  shell_access(shell).about()->open_request = true;
  const CanvasRect r = shell_access(shell).viewport()->canvas_rect;
  ImGui::GetIO().MousePos = ImVec2(r.x + r.width / 2.0F, r.y + r.height / 2.0F);
  frame(shell);
  const std::vector<std::string> expected = {"##MainMenuBar",
                                             "##toolbar",
                                             "##IconStrip",
                                             "##ContextualIconStrip",
                                             "Workspace##left_panel",
                                             "Inspector##contextual",
                                             "Animation##animation",
                                             "##statusbar",
                                             std::string(app_identity().about_title),
                                             "Keyboard Shortcuts",
                                             "##perf_hud",
                                             "##LeftToolStrip",
                                             "##ViewportViewControlsPill"};
  EXPECT_EQ(windows_begun(), expected);
  EXPECT_EQ(shell_access(shell).frame_state().frame_times.frames, 2U);
}

// The Help menu's About item raises the About state's request; the frame opens the dialog on
// its rising edge, and once the dialog is closed the next request opens it again.
TEST_F(EditorShellFrameTest, TheAboutItemOpensTheDialogThroughItsRequest) {
  EditorShell shell(config());
  shell_access(shell).boot(2);
  shell_access(shell).register_panels_stage();
  MenuBarViewModel* menu = shell_access(shell).menu_bar();
  AboutDialogState* about = shell_access(shell).about();
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(about, nullptr);
  frame(shell);
  EXPECT_FALSE(shell_access(shell).frame_state().about_open);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    menu->request_about();
    EXPECT_TRUE(about->open_request);
    frame(shell);
    EXPECT_TRUE(shell_access(shell).frame_state().about_open);
    // As its close button does.
    shell_access(shell).frame_state().about_open = false;
    frame(shell);
    EXPECT_FALSE(about->open_request);
    EXPECT_FALSE(shell_access(shell).frame_state().about_open);
    // Opening the Help menu again takes a frame at least; that frame sees the request down.
    frame(shell);
  }
}

TEST_F(EditorShellFrameTest, PanelsAndCanvasFollowTheLayoutAtTwoWindowSizes) {
  struct Case {
    float w, h;
  };
  for (const Case c : {Case{1280.0F, 800.0F}, Case{1600.0F, 1000.0F}}) {
    SCOPED_TRACE(c.w);
    // A split keeps the size it was first given, so each size starts a shell of its own,
    // without the sizes the one before saved on its way out.
    std::filesystem::remove(kv::core::app_data_path("layout.json"));
    EditorShell shell(config());
    shell_access(shell).boot(2);
    shell_access(shell).register_panels_stage();
    ImGui::GetIO().DisplaySize = ImVec2(c.w, c.h);
    frame(shell);
    frame(shell);  // windows take their places on the frame after they appear
    const float fh = ImGui::GetFrameHeight();
    const float top = fh + ImGui::GetFrameHeightWithSpacing();
    const float area_w = c.w - 96.0F;
    const float area_h = c.h - top - fh;
    // The default tree's sizes from its ratios: animation 22 % of the height, the left pane
    // 18 % of the width, the contextual pane 19 % of what is right of it.
    const float anim = std::max(48.0F, area_h * 0.22F);
    const float upper_h = area_h - anim - kSplitterThickness;
    const float left = std::max(80.0F, area_w * 0.18F);
    const float right_w = area_w - left - kSplitterThickness;
    const float ctx = std::max(260.0F, right_w * 0.19F);
    const float canvas_w = right_w - ctx - kSplitterThickness;

    // The GUI places windows on whole pixels.
    ImGuiWindow* workspace = ImGui::FindWindowByName("Workspace##left_panel");
    ASSERT_NE(workspace, nullptr);
    EXPECT_FLOAT_EQ(workspace->Pos.x, 48.0F);
    EXPECT_NEAR(workspace->Pos.y, top, 1.0F);
    EXPECT_NEAR(workspace->Size.x, left, 1.0F);
    EXPECT_NEAR(workspace->Size.y, upper_h, 1.0F);
    ImGuiWindow* inspector = ImGui::FindWindowByName("Inspector##contextual");
    ASSERT_NE(inspector, nullptr);
    EXPECT_NEAR(inspector->Pos.x, 48.0F + left + 8.0F + canvas_w + 8.0F, 1.0F);
    EXPECT_NEAR(inspector->Size.x, ctx, 1.0F);
    ImGuiWindow* animation = ImGui::FindWindowByName("Animation##animation");
    ASSERT_NE(animation, nullptr);
    EXPECT_NEAR(animation->Pos.y, top + upper_h + 8.0F, 1.0F);
    EXPECT_NEAR(animation->Size.y, anim, 1.0F);

    // The canvas lies inside its leaf, right of and below the rulers at the leaf's corner.
    const CanvasRect r = shell_access(shell).viewport()->canvas_rect;
    EXPECT_NEAR(r.x, 48.0F + left + 8.0F + 24.0F, 0.01F);
    EXPECT_NEAR(r.y, top + 24.0F, 0.01F);
    EXPECT_NEAR(r.width, canvas_w - 24.0F, 0.01F);
    EXPECT_NEAR(r.height, upper_h - 24.0F, 0.01F);
    EXPECT_NE(ImGui::FindWindowByName("##statusbar"), nullptr);
  }
}

TEST_F(EditorShellFrameTest, MaximizedCanvasFillsTheWindowAndShowsTheExitPill) {
  EditorShell shell(config());
  shell_access(shell).boot(2);
  shell_access(shell).register_panels_stage();
  frame(shell);
  click_pill_button(shell, 5);
  ASSERT_NE(shell_access(shell).viewport_maximize(), nullptr);
  auto& state = *shell_access(shell).viewport_maximize();
  EXPECT_TRUE(state.maximized);

  // Within 0.12 s of frame time the chrome is gone; until then it fades under one alpha.
  for (int i = 0; i < 8 && state.reveal > 0.0F; ++i) frame(shell);
  EXPECT_EQ(state.reveal, 0.0F);
  frame(shell);
  // No chrome, no panels, no tool strip and no pill over a maximized canvas.
  EXPECT_EQ(windows_begun(), std::vector<std::string>{"##MaximizeExitPill"});
  const CanvasRect r = shell_access(shell).viewport()->canvas_rect;
  EXPECT_FLOAT_EQ(r.x, 24.0F);
  EXPECT_FLOAT_EQ(r.y, 24.0F);
  EXPECT_FLOAT_EQ(r.width, 1256.0F);
  EXPECT_FLOAT_EQ(r.height, 776.0F);

  frame(shell);
  ImGuiWindow* pill = ImGui::FindWindowByName("##MaximizeExitPill");
  ASSERT_NE(pill, nullptr);
  EXPECT_TRUE(pill->Active);
  EXPECT_FLOAT_EQ(pill->Pos.x, r.x + r.width - 30.0F);
  EXPECT_FLOAT_EQ(pill->Pos.y, r.y + 8.0F);
  EXPECT_FLOAT_EQ(pill->Size.x, 22.0F);
  EXPECT_FLOAT_EQ(pill->Size.y, 22.0F);
}

// The performance HUD at several window widths, after a click on the right-hand icon strip
// and one on the right pane: inside the window, left of the strip (or, maximized, of the exit
// pill), and drawn over both, so none of its numbers is hidden.
TEST_F(EditorShellFrameTest, PerformanceHudStaysInsideTheWindowClearOfTheRightEdgeAndOnTop) {
  const auto rect_of = [](const char* name) -> const ImGuiWindow* {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window != nullptr && window->Active ? window : nullptr;
  };
  const auto display_rank = [](const ImGuiWindow* window) {
    const auto& windows = ImGui::GetCurrentContext()->Windows;
    for (int i = 0; i < windows.Size; ++i) {
      if (windows[i] == window) return i;
    }
    return -1;
  };
  for (const float width : {1600.0F, 1280.0F, 1024.0F, 800.0F}) {
    SCOPED_TRACE(width);
    ImGui::GetIO().DisplaySize = ImVec2(width, 720.0F);
    EditorShell shell(config());
    shell_access(shell).boot(2);
    shell_access(shell).register_panels_stage();
    ASSERT_TRUE(run_action(shell_access(shell).actions().actions(), "view.perf_hud_toggle"));
    frame(shell);
    frame(shell);
    // A click on the strip's empty lower part, then one in the right pane: each window is
    // brought to the front by its click.
    for (const char* clicked : {"##ContextualIconStrip", "Inspector##contextual"}) {
      const ImGuiWindow* window = rect_of(clicked);
      ASSERT_NE(window, nullptr) << clicked;
      ImGui::GetIO().MousePos =
          ImVec2(window->Pos.x + window->Size.x / 2.0F, window->Pos.y + window->Size.y - 12.0F);
      frame(shell);
      ImGui::GetIO().MouseDown[0] = true;
      frame(shell);
      ImGui::GetIO().MouseDown[0] = false;
      frame(shell);
    }
    frame(shell);
    const ImGuiWindow* hud = rect_of("##perf_hud");
    const ImGuiWindow* strip = rect_of("##ContextualIconStrip");
    const ImGuiWindow* pane = rect_of("Inspector##contextual");
    ASSERT_NE(hud, nullptr);
    ASSERT_NE(strip, nullptr);
    ASSERT_NE(pane, nullptr);
    EXPECT_GE(hud->Pos.x, 0.0F);
    EXPECT_GE(hud->Pos.y, 0.0F);
    EXPECT_LE(hud->Pos.x + hud->Size.x, strip->Pos.x);
    EXPECT_LE(hud->Pos.y + hud->Size.y, 720.0F);
    EXPECT_GT(display_rank(hud), display_rank(strip));
    EXPECT_GT(display_rank(hud), display_rank(pane));

    // Maximized: the exit pill holds the top-right corner.
    ASSERT_TRUE(run_action(shell_access(shell).actions().actions(), "view.maximize_toggle"));
    for (int i = 0; i < 30; ++i) frame(shell, 0.02F);
    const ImGuiWindow* pill = rect_of("##MaximizeExitPill");
    ASSERT_NE(pill, nullptr);
    ASSERT_NE(rect_of("##perf_hud"), nullptr);
    EXPECT_LE(hud->Pos.x + hud->Size.x, pill->Pos.x);
    EXPECT_GE(hud->Pos.x, 0.0F);
  }
}

TEST_F(EditorShellFrameTest, PillFitsTheBoxAtTheCanvasSize) {
  EditorShell shell(config());
  shell_access(shell).boot(2);
  shell_access(shell).register_panels_stage();
  frame(shell);
  const CanvasRect r = shell_access(shell).viewport()->canvas_rect;
  ASSERT_GT(r.width, 0.0F);
  shell_access(shell).viewport()->camera.zoom = 3.0F;
  click_pill_button(shell, 4);
  CanvasCamera expected;
  expected.fit_bounds(-6.0F, -6.0F, 6.0F, 6.0F, r.width, r.height);
  EXPECT_EQ(shell_access(shell).viewport()->camera, expected);
}

TEST_F(EditorShellFrameTest, StoredStepStatsAtStandardBecomesInspector) {
  EditorShell shell(config());
  shell_access(shell).boot(2);
  shell_access(shell).register_panels_stage();
  ASSERT_NE(shell_access(shell).density_view_model(), nullptr);
  shell_access(shell).density_view_model()->set_density(ui::DisplayDensity::standard);
  shell_access(shell).contextual()->show(ContextualTab::step_stats);
  frame(shell);
  EXPECT_EQ(shell_access(shell).contextual()->tab(), ContextualTab::inspector);
}

TEST_F(EditorShellFrameTest, WorkspaceSwitchMovesPanesTabAndIoSource) {
  EditorShell shell(config());
  shell_access(shell).boot(3);
  ASSERT_NE(shell_access(shell).runtime().io_state(), nullptr);
  shell_access(shell).register_panels_stage();
  ASSERT_NE(shell_access(shell).density_view_model(), nullptr);
  ASSERT_NE(shell_access(shell).left_pane(), nullptr);
  shell_access(shell).density_view_model()->set_density(ui::DisplayDensity::standard);
  shell_access(shell).runtime().on_workspace_changed(kv::runtime::ModeId::Gateway);
  EXPECT_EQ(shell_access(shell).contextual()->tab(), ContextualTab::live_sensor);
  EXPECT_EQ(shell_access(shell).left_pane()->view(), LeftPaneView::connection);
  EXPECT_EQ(shell_access(shell).left_pane()->selected_icon(), IconStripId::connection);
  EXPECT_EQ(shell_access(shell).runtime().io_state()->source(), IoSource::live);
  shell_access(shell).density_view_model()->set_density(ui::DisplayDensity::essential);
  shell_access(shell).runtime().on_workspace_changed(kv::runtime::ModeId::Simulation);
  EXPECT_EQ(shell_access(shell).contextual()->tab(), ContextualTab::inspector);
  EXPECT_EQ(shell_access(shell).left_pane()->view(), LeftPaneView::simulation);
  EXPECT_EQ(shell_access(shell).runtime().io_state()->source(), IoSource::console);
}

TEST_F(EditorShellFrameTest, PaletteNarrowsAndChoosingARowClosesIt) {
  EditorShell shell(config());
  shell_access(shell).boot(2);
  shell_access(shell).register_panels_stage();
  ASSERT_NE(shell_access(shell).palette(), nullptr);
  CommandPalette& palette = *shell_access(shell).palette();
  // The registered commands: "fit" leaves only "View: Fit All".
  frame(shell);
  const CanvasRect r = shell_access(shell).viewport()->canvas_rect;
  ASSERT_GT(r.width, 0.0F);
  shell_access(shell).viewport()->camera = CanvasCamera{};
  shell_access(shell).viewport()->camera.zoom = 3.0F;
  palette.open_request = true;
  palette.search = "fit";
  frame(shell);
  ImGuiWindow* window = ImGui::FindWindowByName("Command Palette");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->Active);
  frame(shell);
  // The query field took the keyboard when the palette opened.
  EXPECT_EQ(ImGui::GetActiveID(), window->GetID("##q"));

  // Click the only row left: the first selectable below the query field.
  const ImVec2 row(window->Pos.x + 40.0F, window->DC.CursorStartPos.y +
                                              ImGui::GetFrameHeightWithSpacing() +
                                              ImGui::GetTextLineHeight() / 2.0F);
  ImGui::GetIO().MousePos = row;
  ImGui::GetIO().MouseDown[0] = true;
  frame(shell);
  ImGui::GetIO().MouseDown[0] = false;
  frame(shell);
  CanvasCamera fitted;
  fitted.fit_bounds(-6.0F, -6.0F, 6.0F, 6.0F, r.width, r.height);
  EXPECT_EQ(shell_access(shell).viewport()->camera, fitted);
  EXPECT_FALSE(shell_access(shell).frame_state().palette_open);
  EXPECT_TRUE(palette.search.empty());
}

// The left pane's one way in, the state's `draw`: each view draws its own panel and no other.
TEST_F(EditorShellFrameTest, LeftPaneDrawsEachViewsPanel) {
  EditorShell shell(config());
  shell_access(shell).boot(3);
  shell_access(shell).register_panels_stage();
  ASSERT_NE(shell_access(shell).left_pane(), nullptr);
  ASSERT_TRUE(shell_access(shell).left_pane()->draw);
  ASSERT_NE(shell_access(shell).runtime().io_state(), nullptr);
  const auto drawn = [&shell](LeftPaneView view) {
    std::string text;
    ImGui::NewFrame();
    ImGui::SetNextWindowSize(ImVec2(420.0F, 2000.0F));
    ImGui::Begin("left");
    ImGui::LogToBuffer();
    shell_access(shell).left_pane()->draw(view);
    text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    return text;
  };
  // A line only that view's panel shows.
  struct Case {
    LeftPaneView view;
    const char* marker;
  };
  const std::vector<Case> cases = {
      {LeftPaneView::scene, "Search scene..."},
      {LeftPaneView::simulation, "Motor control"},
      {LeftPaneView::transformers, "No transformers in the chain."},
      {LeftPaneView::player, "Open a recording to replay"},
      {LeftPaneView::connection, "Connect to a Orvane sensor"},
      {LeftPaneView::proxy_connection, "Bridge a sensor to a ZEVA client"},
      {LeftPaneView::raw_recorder, "Bytes are captured verbatim"},
      {LeftPaneView::server, "### Sensor Diag ###"},
      {LeftPaneView::data_recorder, "Event recorder off"},
      {LeftPaneView::settings, "Check for updates on launch"},
      {LeftPaneView::io_console, "Manual IO masks fed to the simulator's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    const std::string text = drawn(c.view);
    for (const Case& other : cases) {
      EXPECT_EQ(text.find(other.marker) != std::string::npos, &other == &c) << other.marker;
    }
  }
  // No pane, and a number that names no view, draw nothing.
  EXPECT_EQ(drawn(LeftPaneView::none), "");
  EXPECT_EQ(drawn(static_cast<LeftPaneView>(12)), "");
  EXPECT_EQ(drawn(static_cast<LeftPaneView>(-1)), "");
}

TEST_F(EditorShellFrameTest, PidGraphShowsTheMissingModel) {
  EditorShell shell(config());
  shell_access(shell).boot(2);
  shell_access(shell).register_panels_stage();
  ASSERT_NE(shell_access(shell).motor_pid(), nullptr);
  shell_access(shell).motor_pid()->open = true;
  frame(shell);
  ImGuiWindow* window = ImGui::FindWindowByName("PID Graph");
  ASSERT_NE(window, nullptr);
  EXPECT_FLOAT_EQ(window->Size.x, 520.0F);
  EXPECT_FLOAT_EQ(window->Size.y, 320.0F);
}

}  // namespace
}  // namespace kv::editor
