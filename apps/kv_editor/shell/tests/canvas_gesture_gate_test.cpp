// The viewport's pills and the tool strip's fly-out clicked while a middle-button pan holds the
// canvas: the real shell, its events through its own handling and its frames drawn in a headless
// GUI context as the loop draws them. A fast pointer reaches a button and presses the middle
// button there before the next frame, so the canvas takes that press (the GUI had not yet seen
// the pointer over its window) while the GUI then clicks the button under it: the button must
// wait for the pan's release.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "kv/scene/components.h"
#include "kv/scene/entity_snapshot.h"
#include "kv/scene/scene_commands.h"
#include "shell/editor_event_loop.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"
#include "tools/tool.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor {
namespace {

// What the pill's buttons change.
struct Observed {
  CanvasCamera camera;
  bool maximized = false;
  std::size_t undo_depth = 0;
  std::size_t redo_depth = 0;
  friend bool operator==(const Observed&, const Observed&) = default;
};

void PrintTo(const Observed& o, std::ostream* out) {
  *out << "zoom " << o.camera.zoom << " pan (" << o.camera.pan_x << ", " << o.camera.pan_y
       << "), maximized " << o.maximized << ", undo depth " << o.undo_depth << ", redo depth "
       << o.redo_depth;
}

class CanvasGestureGateTest : public testing::ShellTest {
 protected:
  CanvasGestureGateTest() { restart(); }
  ~CanvasGestureGateTest() override { shell_.reset(); }

  // A fresh shell with its panels, one frame drawn.
  void restart() {
    shell_.reset();
    shell_ = std::make_unique<EditorShell>(config());
    shell_access(*shell_).boot(2);
    shell_access(*shell_).register_panels_stage();
    gui_frame();
  }
  EditorShellAccess shell() const { return shell_access(*shell_); }

  // One frame as the loop draws it: the events handled since the last one take effect.
  void gui_frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0F / 60.0F;
    GuiInputFeed& feed = shell().gui_feed();
    feed.before_new_frame(io);
    ImGui::NewFrame();
    feed.after_new_frame(io);
    shell().frame(io.DeltaTime);
    if (ImGui::GetCurrentContext()->WithinFrameScope) ImGui::Render();
  }
  // A motion to `p`, with no frame after it: the next event comes in the same batch.
  void motion(ImVec2 p) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = static_cast<int>(p.x);
    e.motion.y = static_cast<int>(p.y);
    shell().handle_event(e);
  }
  void move_to(ImVec2 p) {
    motion(p);
    gui_frame();
  }
  // A button event ends its batch: the frame follows.
  void button(bool down, ImVec2 p, std::uint8_t which) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = which;
    e.button.clicks = 1;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = static_cast<int>(p.x);
    e.button.y = static_cast<int>(p.y);
    shell().handle_event(e);
    gui_frame();
  }
  void left_click(ImVec2 p) {
    button(true, p, SDL_BUTTON_LEFT);
    button(false, p, SDL_BUTTON_LEFT);
  }
  // From the canvas, the pointer reaches `p` and presses the middle button there within one
  // batch: a pan of the canvas is held from then on.
  void pan_held_at(ImVec2 p) {
    move_to(canvas_centre());
    motion(p);
    button(true, p, SDL_BUTTON_MIDDLE);
    ASSERT_FALSE(shell().canvas_tools().command_gate().open()) << "no pan is held";
  }
  ImVec2 canvas_centre() const {
    const CanvasRect r = shell().viewport()->canvas_rect;
    return ImVec2(r.x + r.width / 2.0F, r.y + r.height / 2.0F);
  }
  // The centre of a button in a window shown this frame: past the window's 6 px padding,
  // `index` buttons of `side` with `gap` between them and `extra` more before it.
  static std::optional<ImVec2> button_in(const char* window, int index, ImVec2 side, float gap,
                                         float extra = 0.0F) {
    const ImGuiWindow* w = ImGui::FindWindowByName(window);
    if (w == nullptr || !w->Active) return std::nullopt;
    return ImVec2(
        w->Pos.x + 6.0F + static_cast<float>(index) * (side.x + gap) + extra + side.x / 2.0F,
        w->Pos.y + 6.0F + side.y / 2.0F);
  }
  // The centre of a window shown this frame.
  static std::optional<ImVec2> centre_of(const char* window) {
    const ImGuiWindow* w = ImGui::FindWindowByName(window);
    if (w == nullptr || !w->Active) return std::nullopt;
    return ImVec2(w->Pos.x + w->Size.x / 2.0F, w->Pos.y + w->Size.y / 2.0F);
  }

  testing::HeadlessGui gui_;
  std::unique_ptr<EditorShell> shell_;
};

// Each button of the viewport's pill, and the exit pill over a maximized canvas: clicked during
// the pan it does nothing; clicked again once the pan is let go it acts.
TEST_F(CanvasGestureGateTest, PillButtonsClickedDuringAPanWaitForTheRelease) {
  const auto observe = [&] {
    EditorRuntime& runtime = shell().runtime();
    return Observed{shell().viewport()->camera, shell().viewport_maximize()->maximized,
                    runtime.history().undo_depth(), runtime.history().redo_depth()};
  };
  const auto add_note = [&] {
    kv::scene::EntitySnapshot note;
    note.set(kv::scene::EntityName{"Note"});
    shell().runtime().document_service()->execute(
        std::make_unique<kv::scene::AddEntityCommand>(std::move(note), "Add note"));
  };
  struct Row {
    const char* what;
    // The pill's button (0 undo, 1 redo, 2 zoom out, 3 zoom in, 4 fit, 5 maximize); -1 for the
    // exit pill.
    int index;
    std::function<void()> before;
  };
  const Row rows[] = {
      {"undo", 0, add_note},
      {"redo", 1,
       [&] {
         add_note();
         shell().runtime().document_service()->undo();
       }},
      {"zoom out", 2, {}},
      {"zoom in", 3, {}},
      {"fit", 4, [&] { shell().viewport()->camera.zoom = 3.0F; }},
      {"maximize", 5, {}},
      {"exit maximize", -1,
       [&] {
         shell().viewport_maximize()->toggle();
         for (int i = 0; i < 10; ++i) gui_frame();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    restart();
    if (row.before) row.before();
    move_to(canvas_centre());
    const auto at = row.index < 0
                        ? centre_of("##MaximizeExitPill")
                        // 30 px buttons 3 px apart, the separator's 13 px after the second one.
                        : button_in("##ViewportViewControlsPill", row.index, ImVec2(30.0F, 26.0F),
                                    3.0F, row.index >= 2 ? 10.0F : 0.0F);
    ASSERT_TRUE(at.has_value()) << "the pill is not shown";
    const Observed before = observe();

    ASSERT_NO_FATAL_FAILURE(pan_held_at(*at));
    left_click(*at);
    EXPECT_EQ(observe(), before) << "the button acted under the held pan";
    button(false, *at, SDL_BUTTON_MIDDLE);
    EXPECT_EQ(observe(), before);

    left_click(*at);
    EXPECT_NE(observe(), before) << "the click never reached the button";
  }
}

// A tool picked from the tool strip's fly-out during the pan: the tool stays until the release;
// picked again afterwards, it is taken.
TEST_F(CanvasGestureGateTest, AToolPickedFromTheFlyOutDuringAPanWaitsForTheRelease) {
  constexpr auto kObstacles = ToolCategory::obstacles;
  const ToolMode second = tools_in_category(kObstacles)[1];
  // Its fly-out opened by resting on the strip's Obstacles button, then the pointer off onto the
  // canvas: the fly-out shows a little longer. Its second tool's centre.
  const auto open_flyout = [&] {
    const CanvasRect r = shell().viewport()->canvas_rect;
    move_to(ImVec2(r.x + 8.0F + 6.0F + 16.0F, r.y + 8.0F + 6.0F + 43.0F + 16.0F));
    for (int i = 0; i < 20; ++i) gui_frame();
    const std::string name = "##sib_menu_" + std::to_string(static_cast<int>(kObstacles));
    const auto at = button_in(name.c_str(), 1, ImVec2(32.0F, 32.0F), 3.0F);
    if (at) move_to(canvas_centre());
    return at;
  };
  ASSERT_EQ(shell().canvas_tools().mode(), ToolMode::select);
  const auto at = open_flyout();
  ASSERT_TRUE(at.has_value()) << "the fly-out did not open";

  ASSERT_NO_FATAL_FAILURE(pan_held_at(*at));
  left_click(*at);
  EXPECT_EQ(shell().canvas_tools().mode(), ToolMode::select);
  button(false, *at, SDL_BUTTON_MIDDLE);
  EXPECT_EQ(shell().canvas_tools().mode(), ToolMode::select);

  const auto again = open_flyout();
  ASSERT_TRUE(again.has_value()) << "the fly-out did not open again";
  move_to(*again);
  left_click(*again);
  EXPECT_EQ(shell().canvas_tools().mode(), second);
}

}  // namespace
}  // namespace kv::editor
