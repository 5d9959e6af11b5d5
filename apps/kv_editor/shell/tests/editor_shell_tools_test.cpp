// Canvas gestures through the shell's own event handling (arbitration, router, canvas input,
// tool) on the real store, history and document service, in a headless GUI context.

#include <gtest/gtest.h>

#include <imgui.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>

#include "canvas/canvas_palette.h"
#include "ui/tests/headless_gui.h"
#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/project_file.h"
#include "platform/gui_keys.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

namespace sc = kv::scene;

class EditorShellToolsTest : public testing::ShellTest {
 protected:
  EditorShellToolsTest() {
    shell_ = std::make_unique<EditorShell>(config());
    shell_access(*shell_).boot(2);
    // 50 px a metre; world (0, 0) at window (440, 340); rulers above y 40 and left of x 40.
    shell_access(*shell_).viewport()->canvas_rect = CanvasRect{40.0F, 40.0F, 800.0F, 600.0F};
    shell_access(*shell_).viewport()->camera = CanvasCamera{};
    shell_access(*shell_).register_panels_stage();
    tools().attach_to_document();
    tools().load(shell_access(*shell_).prefs());
    kv::scene::register_builtin_properties(properties_);
    install_gui_key_map(ImGui::GetIO());
    SDL_SetModState(KMOD_NONE);
  }
  ~EditorShellToolsTest() override {
    SDL_SetModState(KMOD_NONE);
    shell_.reset();
  }

  static int wx(float x) { return static_cast<int>(440.0F + 50.0F * x); }
  static int wy(float y) { return static_cast<int>(340.0F - 50.0F * y); }

  // Events arrive between GUI frames, as in the loop.
  void send(const SDL_Event& e) {
    ImGui::EndFrame();
    shell_access(*shell_).handle_event(e);
    ImGui::NewFrame();
  }
  void move_px(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    send(e);
  }
  void button_px(bool down, int x, int y, std::uint8_t button = SDL_BUTTON_LEFT,
                 std::uint8_t clicks = 1) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.clicks = clicks;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    send(e);
  }
  void move(float x, float y) { move_px(wx(x), wy(y)); }
  void press(float x, float y, std::uint8_t button = SDL_BUTTON_LEFT) {
    move(x, y);
    button_px(true, wx(x), wy(y), button);
  }
  void release(float x, float y, std::uint8_t button = SDL_BUTTON_LEFT) {
    button_px(false, wx(x), wy(y), button);
  }
  void key(SDL_Keycode sym, SDL_Keymod mods = KMOD_NONE) {
    SDL_SetModState(mods);
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = static_cast<Uint16>(mods);
    send(e);
    e.type = SDL_KEYUP;
    e.key.keysym.mod = KMOD_NONE;  // the modifiers are let go first
    send(e);
    SDL_SetModState(KMOD_NONE);
  }
  std::string bytes() {
    return sc::write_project_json(shell_access(*shell_).runtime().registry(),
                                  shell_access(*shell_).runtime().document(), properties_);
  }
  kv::ecs::Entity add_box(float x, float y) {
    auto& reg = shell_access(*shell_).runtime().registry();
    const auto e = reg.create();
    reg.emplace_or_replace(e, sc::Transform2D{x, y, 0.0F, 1.0F, 1.0F});
    reg.emplace_or_replace(e, sc::ShapeGeometry::rectangle(1.0F, 1.0F));
    reg.emplace_or_replace(e, sc::EntityName{"Box"});
    reg.emplace<sc::Selectable>(e);
    reg.emplace<sc::Obstacle>(e);
    return e;
  }
  CanvasToolsController& tools() const { return shell_access(*shell_).canvas_tools(); }
  ToolMode active_mode() const { return tools().active_tool()->mode(); }

  testing::HeadlessGui gui_{{.open_frame = true}};
  kv::animation::PropertyRegistry properties_;
  std::unique_ptr<EditorShell> shell_;
};

TEST_F(EditorShellToolsTest, MoveDragIsOneStepAndTheChordsUndoAndRedoIt) {
  auto& history = shell_access(*shell_).runtime().history();
  const auto box = add_box(2.0F, 2.0F);
  const std::string before = bytes();

  // Auto-key off: the drag is one step.
  shell_access(*shell_).animation_model()->auto_key = false;
  press(2.0F, 2.0F);
  move(2.5F, 2.2F);
  move(3.0F, 3.0F);
  release(3.0F, 3.0F);
  EXPECT_EQ(shell_access(*shell_).runtime().registry().get<sc::Transform2D>(box).x, 3.0F);
  EXPECT_EQ(history.undo_depth(), 1U);
  EXPECT_EQ(history.undo_label(), "Move selection");
  const std::string after = bytes();
  key(SDLK_z, KMOD_LCTRL);
  EXPECT_EQ(bytes(), before);
  key(SDLK_y, KMOD_LCTRL);
  EXPECT_EQ(bytes(), after);
  EXPECT_TRUE(shell_access(*shell_).runtime().document_service()->is_dirty());
  key(SDLK_z, KMOD_LCTRL);

  // Auto-key on: the move, then its key as a step of its own; the first undo takes the key
  // back and leaves the box where it was dropped, the second one the move.
  shell_access(*shell_).animation_model()->auto_key = true;
  press(2.0F, 2.0F);
  move(3.0F, 3.0F);
  release(3.0F, 3.0F);
  EXPECT_EQ(history.undo_depth(), 2U);
  EXPECT_EQ(history.undo_label(), "Auto-key transform");
  const std::string keyed = bytes();
  EXPECT_NE(keyed, after);
  key(SDLK_z, KMOD_LCTRL);
  EXPECT_EQ(history.undo_label(), "Move selection");
  EXPECT_EQ(bytes(), after);
  key(SDLK_z, KMOD_LCTRL);
  EXPECT_EQ(bytes(), before);
  key(SDLK_y, KMOD_LCTRL);
  key(SDLK_y, KMOD_LCTRL);
  EXPECT_EQ(bytes(), keyed);
}

TEST_F(EditorShellToolsTest, ToolGroupsCycleAndPlacementsSwitchBack) {
  EXPECT_EQ(active_mode(), ToolMode::select);
  key(SDLK_s);
  EXPECT_EQ(active_mode(), ToolMode::select);
  key(SDLK_o);
  EXPECT_EQ(active_mode(), ToolMode::obstacle_rect);  // the remembered one
  key(SDLK_o);
  EXPECT_EQ(active_mode(), ToolMode::obstacle_ellipse);
  key(SDLK_o);
  EXPECT_EQ(active_mode(), ToolMode::obstacle_line);
  key(SDLK_o);
  EXPECT_EQ(active_mode(), ToolMode::obstacle_rect);
  key(SDLK_s);
  key(SDLK_o);
  EXPECT_EQ(active_mode(), ToolMode::obstacle_rect);
  EXPECT_EQ(tools().last_tool(ToolCategory::obstacles), ToolMode::obstacle_rect);

  // The measurement asks for the switch from inside its own handler.
  key(SDLK_m);
  ASSERT_EQ(active_mode(), ToolMode::measurement);
  for (const auto& p : {std::pair{6.0F, 1.0F}, std::pair{6.0F, 3.0F}, std::pair{7.0F, 3.0F}}) {
    press(p.first, p.second);
    release(p.first, p.second);
  }
  EXPECT_EQ(shell_access(*shell_).runtime().history().undo_label(), "Place measurement");
  EXPECT_EQ(active_mode(), ToolMode::select);
}

TEST_F(EditorShellToolsTest, SwitchOrFocusLossMidDragStillRecordsTheMove) {
  // The move alone: no key after it.
  shell_access(*shell_).animation_model()->auto_key = false;
  const auto box = add_box(2.0F, 2.0F);
  press(2.0F, 2.0F);
  move(3.0F, 2.0F);
  key(SDLK_o);  // replaces the select tool while the button is held
  EXPECT_EQ(active_mode(), ToolMode::obstacle_rect);
  EXPECT_EQ(shell_access(*shell_).runtime().history().undo_label(), "Move selection");
  release(3.0F, 2.0F);
  EXPECT_EQ(shell_access(*shell_).runtime().history().undo_depth(), 1U);
  key(SDLK_z, KMOD_LCTRL);
  EXPECT_EQ(shell_access(*shell_).runtime().registry().get<sc::Transform2D>(box).x, 2.0F);

  key(SDLK_s);
  press(2.0F, 2.0F);
  move(2.0F, 0.0F);
  SDL_Event focus{};
  focus.type = SDL_WINDOWEVENT;
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  send(focus);
  EXPECT_EQ(shell_access(*shell_).runtime().history().undo_label(), "Move selection");
  EXPECT_FALSE(shell_access(*shell_).input_arbiter().any_pressed());
  move(-3.0F, 0.0F);  // no button held: nothing moves any more
  EXPECT_EQ(shell_access(*shell_).runtime().registry().get<sc::Transform2D>(box).y, 0.0F);
  EXPECT_EQ(shell_access(*shell_).runtime().registry().get<sc::Transform2D>(box).x, 2.0F);
}

TEST_F(EditorShellToolsTest, RulerGuidesAddMoveRemoveAndUndo) {
  // Out of the top ruler into the canvas: a horizontal guide at the release's world y.
  move_px(200, 30);
  button_px(true, 200, 30);
  move_px(200, 190);
  button_px(false, 200, 190);
  ASSERT_EQ(tools().guides().horizontal.size(), 1U);
  EXPECT_NEAR(tools().guides().horizontal[0], 3.0F, 1e-5);
  EXPECT_EQ(shell_access(*shell_).runtime().history().undo_label(), "Add guide");
  EXPECT_FALSE(shell_access(*shell_).interaction_router().any_active());
  EXPECT_FALSE(shell_access(*shell_).input_arbiter().any_pressed());
  // Released above the canvas: nothing.
  move_px(300, 30);
  button_px(true, 300, 30);
  move_px(300, 35);
  button_px(false, 300, 35);
  EXPECT_EQ(tools().guides().horizontal.size(), 1U);

  // A move of 1e-4 m or less records nothing; a move records one step.
  move_px(500, 192);
  button_px(true, 500, 192);
  move_px(500, 240);
  button_px(false, 500, 240);
  EXPECT_NEAR(tools().guides().horizontal[0], 2.0F, 1e-5);
  EXPECT_EQ(shell_access(*shell_).runtime().history().undo_label(), "Move guide");
  // Dropped on the left ruler: removed; undo puts it back where it was before the drag.
  move_px(500, 240);
  button_px(true, 500, 240);
  move_px(30, 300);
  button_px(false, 30, 300);
  EXPECT_TRUE(tools().guides().horizontal.empty());
  key(SDLK_z, KMOD_LCTRL);
  ASSERT_EQ(tools().guides().horizontal.size(), 1U);
  EXPECT_NEAR(tools().guides().horizontal[0], 2.0F, 1e-5);

  // A focus loss during a move restores the guide.
  move_px(500, 240);
  button_px(true, 500, 240);
  move_px(500, 100);
  SDL_Event focus{};
  focus.type = SDL_WINDOWEVENT;
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  send(focus);
  EXPECT_NEAR(tools().guides().horizontal[0], 2.0F, 1e-5);

  // Right-click near a vertical and a horizontal guide: the vertical one goes.
  tools().guides().vertical = {2.0F};
  const std::size_t depth = shell_access(*shell_).runtime().history().undo_depth();
  move_px(wx(2.0F) + 3, wy(2.0F) + 3);
  button_px(true, wx(2.0F) + 3, wy(2.0F) + 3, SDL_BUTTON_RIGHT);
  button_px(false, wx(2.0F) + 3, wy(2.0F) + 3, SDL_BUTTON_RIGHT);
  EXPECT_TRUE(tools().guides().vertical.empty());
  EXPECT_EQ(tools().guides().horizontal.size(), 1U);
  EXPECT_EQ(shell_access(*shell_).runtime().history().undo_depth(), depth + 1);
  EXPECT_EQ(shell_access(*shell_).runtime().history().undo_label(), "Remove guide");
}

TEST_F(EditorShellToolsTest, SpaceWheelAndTheOpenTextEditorOnTheCanvas) {
  key(SDLK_SPACE, KMOD_LCTRL);
  EXPECT_FALSE(tools().pan_key_held());
  SDL_Event space{};
  space.type = SDL_KEYDOWN;
  space.key.keysym.sym = SDLK_SPACE;
  send(space);
  EXPECT_TRUE(tools().pan_key_held());
  SDL_SetModState(KMOD_LSHIFT);
  space.type = SDL_KEYUP;
  send(space);
  SDL_SetModState(KMOD_NONE);
  EXPECT_FALSE(tools().pan_key_held());

  // The wheel zooms about the pointer: the world point under it stays.
  move_px(640, 140);  // world (4, 4)
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = 3;
  wheel.wheel.preciseY = 3.0F;
  wheel.wheel.mouseX = 640;
  wheel.wheel.mouseY = 140;
  send(wheel);
  const CanvasCamera& cam = shell_access(*shell_).viewport()->camera;
  EXPECT_NEAR(cam.zoom, std::exp(0.3F), 1e-5);
  const auto w = cam.screen_to_world({600.0F, 100.0F}, 800.0F, 600.0F);
  EXPECT_NEAR(w.x, 4.0F, 1e-4);
  EXPECT_NEAR(w.y, 4.0F, 1e-4);
}

TEST_F(EditorShellToolsTest, TextEditsTheWholeTextAndAnEmptyOneIsRemovedThroughTheHistory) {
  tools().set_mode(ToolMode::annotation_text);
  press(1.0F, -2.0F);
  release(1.0F, -2.0F);
  EXPECT_EQ(shell_access(*shell_).runtime().history().undo_label(), "Place annotation text");
  const kv::ecs::Entity text = tools().inline_edit().entity;
  ASSERT_NE(text, kToolNoEntity);
  EXPECT_EQ(active_mode(), ToolMode::annotation_text);

  // While the editor is open the canvas chords do nothing.
  key(SDLK_z, KMOD_LCTRL);
  EXPECT_EQ(shell_access(*shell_).runtime().history().undo_depth(), 1U);

  // Type a text longer than 1023 bytes; a click outside commits it and switches to select.
  // Input changes between GUI frames, as the loop feeds it.
  ImGuiIO& io = ImGui::GetIO();
  const auto frame = [&](const std::function<void()>& input) {
    ImGui::EndFrame();
    if (input) input();
    ImGui::NewFrame();
    tools().draw_text_editor();
  };
  frame([&] {
    io.MouseDown[0] = false;
    io.KeyCtrl = false;
  });
  frame({});
  const std::string typed(1500, 'x');
  frame([&] { io.AddInputCharactersUTF8((typed + "\xC3\xA9").c_str()); });
  frame([&] { io.MousePos = ImVec2(10.0F, 700.0F); });
  frame([&] { io.MouseDown[0] = true; });
  frame([&] { io.MouseDown[0] = false; });
  EXPECT_EQ(tools().inline_edit().entity, kToolNoEntity);
  EXPECT_EQ(active_mode(), ToolMode::select);
  ASSERT_TRUE(shell_access(*shell_).runtime().registry().has<sc::TextLabel>(text));
  EXPECT_EQ(shell_access(*shell_).runtime().registry().get<sc::TextLabel>(text).content,
            typed + "\xC3\xA9");
  EXPECT_EQ(shell_access(*shell_).runtime().history().undo_depth(),
            1U);  // text changes stay outside the history

  // Emptied: removed through the history, so redoing the placement brings the text back.
  tools().begin_text_edit(text);
  frame([&] { io.MousePos = ImVec2(-100.0F, -100.0F); });
  frame({});
  frame([&] {
    io.KeyCtrl = true;
    io.KeysDown[io.KeyMap[ImGuiKey_A]] = true;
  });
  frame([&] {
    io.KeysDown[io.KeyMap[ImGuiKey_A]] = false;
    io.KeyCtrl = false;
    io.KeysDown[io.KeyMap[ImGuiKey_Delete]] = true;
  });
  frame([&] { io.KeysDown[io.KeyMap[ImGuiKey_Delete]] = false; });
  tools().commit_text_edit();
  EXPECT_FALSE(shell_access(*shell_).runtime().registry().alive(text));
  EXPECT_EQ(shell_access(*shell_).runtime().history().undo_label(), "Remove obstacle");
  shell_access(*shell_).runtime().history().undo(shell_access(*shell_).runtime().registry());
  shell_access(*shell_).runtime().history().undo(shell_access(*shell_).runtime().registry());
  EXPECT_EQ(shell_access(*shell_).runtime().registry().find_pool<sc::TextLabel>()->size(), 0U);
  shell_access(*shell_).runtime().history().redo(shell_access(*shell_).runtime().registry());
  const auto* labels = shell_access(*shell_).runtime().registry().find_pool<sc::TextLabel>();
  ASSERT_EQ(labels->size(), 1U);
  EXPECT_EQ(labels->values().front().content, typed + "\xC3\xA9");
}

TEST_F(EditorShellToolsTest, CanvasOverlayDrawsThePreviewTheGuidesAndTheSpawningGuide) {
  const auto overlay = [this] {
    LineList lines;
    LineList triangles;
    tools().draw_overlay(lines, triangles);
    return std::pair{lines, triangles};
  };
  const auto has_point = [](const LineList& list, float x, float y) {
    for (const auto& v : list.vertices) {
      if (std::fabs(v.x - x) < 1e-4F && std::fabs(v.y - y) < 1e-4F) return true;
    }
    return false;
  };
  // 800 x 600 at zoom 1: the canvas spans x -8..8 and y -6..6 metres.
  EXPECT_TRUE(overlay().first.empty());
  tools().guides().horizontal = {1.0F};
  tools().guides().vertical = {-2.0F};
  const PackedColor guide = canvas_palette().guide;
  const std::vector<std::array<float, 2>> expected = {
      {-8.0F, 1.0F}, {8.0F, 1.0F}, {-2.0F, 6.0F}, {-2.0F, -6.0F}};
  const LineList guides = overlay().first;
  ASSERT_EQ(guides.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(guides.vertices[i].x, expected[i][0], 1e-4F);
    EXPECT_NEAR(guides.vertices[i].y, expected[i][1], 1e-4F);
    EXPECT_EQ(guides.vertices[i].color, guide);
  }

  // A rectangle being drawn shows its preview under the guides.
  key(SDLK_o);
  ASSERT_EQ(active_mode(), ToolMode::obstacle_rect);
  press(0.0F, 0.0F);
  move(2.0F, 1.0F);
  const auto [lines, triangles] = overlay();
  EXPECT_GT(lines.size() + triangles.size(), guides.size());
  EXPECT_TRUE(has_point(lines, 2.0F, 1.0F) || has_point(triangles, 2.0F, 1.0F));
  release(2.0F, 1.0F);
  key(SDLK_z, KMOD_LCTRL);  // the placed, selected rectangle would draw its outline below
  key(SDLK_s);

  // Dragged out of the top ruler, the new guide follows the pointer once it is over the canvas.
  tools().guides() = GuideLists{};
  move_px(200, 30);
  button_px(true, 200, 30);
  ImGui::GetIO().MousePos = ImVec2(200.0F, 30.0F);
  EXPECT_TRUE(overlay().first.empty());
  move_px(200, 190);
  ImGui::GetIO().MousePos = ImVec2(200.0F, 190.0F);
  const LineList spawning = overlay().first;
  ASSERT_EQ(spawning.size(), 2U);
  EXPECT_NEAR(spawning.vertices[0].y, 3.0F, 1e-4F);
  EXPECT_NEAR(spawning.vertices[1].y, 3.0F, 1e-4F);
  button_px(false, 200, 190);
}

}  // namespace
}  // namespace kv::editor

namespace kv::editor {
namespace {

// Canvas actions, context menu and overlays
TEST_F(EditorShellToolsTest, RightClickAsksForTheMenuAndANewDocumentEmptiesTheClipboard) {
  CanvasActions* actions = shell_access(*shell_).canvas_actions();
  ASSERT_NE(actions, nullptr);
  const auto box = add_box(2.0F, 2.0F);
  press(2.0F, 2.0F, SDL_BUTTON_RIGHT);
  release(2.0F, 2.0F, SDL_BUTTON_RIGHT);
  EXPECT_TRUE(actions->menu_requested());
  EXPECT_TRUE(shell_access(*shell_).runtime().registry().has<sc::Selected>(box));
  actions->draw_context_menu();
  EXPECT_TRUE(actions->paste_point_valid());
  EXPECT_FALSE(actions->menu_requested());

  actions->copy();
  ASSERT_EQ(actions->clipboard().size(), 1U);
  ASSERT_TRUE(shell_access(*shell_).runtime().document_service()->new_document().ok);
  EXPECT_TRUE(actions->clipboard().empty());
}

TEST_F(EditorShellToolsTest, KeyingRequestsAndResetEditsReachTheAnimation) {
  AnimationPanelViewModel* animation = shell_access(*shell_).animation_model();
  ASSERT_NE(animation, nullptr);
  ASSERT_TRUE(animation->on_insert_requested);
  const auto box = add_box(2.0F, 0.0F);
  press(2.0F, 0.0F);
  release(2.0F, 0.0F);
  tools().sync_selection_from_scene();
  animation->on_insert_requested();
  EXPECT_EQ(shell_access(*shell_).runtime().history().undo_label(), "Insert keyframe");

  // Reset with auto-key: the changed position is keyed at the playhead.
  animation->auto_key = true;
  shell_access(*shell_).runtime().playback().set_current_frame(20.0F);
  shell_access(*shell_).canvas_actions()->reset_transform();
  const auto* action = shell_access(*shell_).runtime().document().animation.active_action();
  ASSERT_NE(action, nullptr);
  const auto* keys = action->find_track(box, kv::animation::fnv1a_32("position_x"));
  ASSERT_NE(keys, nullptr);
  ASSERT_FALSE(keys->empty());
  EXPECT_EQ(keys->back().t, 20.0F);
  EXPECT_EQ(keys->back().v, 0.0F);
}

// A canvas gesture holds the animation while it changes the scene, and only for as long as it
// lasts: whatever the gesture ends with (a reshaped line or polyline, an inserted vertex, an
// object let go where it was picked up, a handle brought back), the timeline animates again
// afterwards, and ending the hold adds no step of its own.
TEST_F(EditorShellToolsTest, TheAnimationIsHeldForOneGestureWhateverItEndsWith) {
  EditorRuntime& runtime = shell_access(*shell_).runtime();
  AnimationPlaybackCoordinator* coordinator = shell_access(*shell_).playback_coordinator();
  AnimationPanelViewModel* animation = shell_access(*shell_).animation_model();
  ASSERT_NE(coordinator, nullptr);
  ASSERT_NE(animation, nullptr);
  auto& reg = runtime.registry();
  auto& history = runtime.history();
  runtime.document().grid.snap = false;
  runtime.playback().set_range(0, 200);

  // The animated object: x keyed 2 at frame 1 and 4 at frame 100.
  const auto animated = add_box(2.0F, -4.0F);
  runtime.document().animation.ensure_active_action();
  runtime.document().animation.active_action()->track(animated,
                                                      kv::animation::fnv1a_32("position_x")) = {
      {1.0F, 2.0F, kv::animation::Interpolation::linear, {}, {}},
      {100.0F, 4.0F, kv::animation::Interpolation::linear, {}, {}}};
  // What the gestures work on, inside the new document's room and far enough from its walls
  // and from each other that nothing snaps to anything.
  const auto line = reg.create();
  reg.emplace_or_replace(line, sc::Transform2D{});
  reg.emplace_or_replace(line, sc::ShapeGeometry::line({-4.5F, 4.0F}, {-2.5F, 4.0F}));
  reg.emplace<sc::Selectable>(line);
  reg.emplace<sc::Obstacle>(line);
  const auto polyline = reg.create();
  reg.emplace_or_replace(polyline, sc::Transform2D{});
  reg.emplace_or_replace(
      polyline, sc::ShapeGeometry::polyline({{-4.5F, -2.0F}, {-2.5F, -2.0F}, {-2.5F, -1.0F}}));
  reg.emplace<sc::Selectable>(polyline);
  reg.emplace<sc::Obstacle>(polyline);
  (void)add_box(-2.3F, 2.7F);  // its top-right corner handle at (-1.8, 3.2)

  const auto select = [&](float x, float y) {
    reg.clear<sc::Selected>();
    press(x, y);
    release(x, y);
  };
  const auto drag = [&](float x0, float y0, std::initializer_list<std::pair<float, float>> path) {
    press(x0, y0);
    std::pair<float, float> last{x0, y0};
    for (const auto& p : path) {
      move(p.first, p.second);
      last = p;
    }
    release(last.first, last.second);
  };
  struct Case {
    const char* name;
    std::function<void()> gesture;
    const char* step;  // the gesture's own undo step; none for nullptr
    std::size_t steps_without_auto_key;
    std::size_t steps_with_auto_key;
  };
  const Case cases[] = {
      {"a line end",
       [&] {
         select(-3.5F, 4.0F);
         drag(-2.5F, 4.0F, {{-2.0F, 4.5F}, {-1.5F, 4.5F}});
       },
       "Reshape line", 1, 1},
      {"a polyline vertex",
       [&] {
         select(-4.0F, -2.0F);
         drag(-2.5F, -1.0F, {{-2.0F, -0.5F}, {-1.5F, 0.0F}});
       },
       "Reshape polyline", 1, 1},
      {"a move away and back to its start",
       [&] {
         drag(-2.3F, 2.7F, {{-1.5F, 3.5F}, {-2.3F, 2.7F}});
       },
       nullptr, 0, 0},
      {"a handle drag away and back",
       [&] {
         select(-2.3F, 2.7F);
         drag(-1.8F, 3.2F, {{-1.0F, 3.6F}, {-1.8F, 3.2F}});
       },
       nullptr, 0, 0},
      {"a vertex insert",
       [&] {
         select(-4.0F, -2.0F);
         move(-4.0F, -2.0F);
         button_px(true, wx(-4.0F), wy(-2.0F), SDL_BUTTON_LEFT, 2);
         release(-4.0F, -2.0F);
       },
       "Insert polyline vertex", 1, 1},
      // Ended without a release of its own: the window's focus lost, another tool chosen.
      {"a line end, the focus lost mid-drag",
       [&] {
         select(-3.5F, 4.0F);
         press(-2.5F, 4.0F);
         move(-2.0F, 4.5F);
         SDL_Event focus{};
         focus.type = SDL_WINDOWEVENT;
         focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
         send(focus);
       },
       "Reshape line", 1, 1},
      {"a polyline vertex, another tool chosen mid-drag",
       [&] {
         select(-4.0F, -2.0F);
         press(-2.5F, -1.0F);
         move(-2.0F, -0.5F);
         key(SDLK_o);
         release(-2.0F, -0.5F);
         key(SDLK_s);
       },
       "Reshape polyline", 1, 1},
      // A changed transform still ends its hold as before: keyed with auto-key on.
      {"a resize",
       [&] {
         select(-2.3F, 2.7F);
         drag(-1.8F, 3.2F, {{-1.3F, 3.7F}});
       },
       "Resize entity", 1, 2},
  };
  for (const bool auto_key : {false, true}) {
    animation->auto_key = auto_key;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (auto_key ? ", auto-key on" : ", auto-key off"));
      runtime.playback().set_current_frame(1.0F);
      coordinator->on_frame();
      ASSERT_FLOAT_EQ(reg.get<sc::Transform2D>(animated).x, 2.0F);
      const std::size_t depth = history.undo_depth();

      c.gesture();
      EXPECT_EQ(history.undo_depth() - depth,
                auto_key ? c.steps_with_auto_key : c.steps_without_auto_key);
      runtime.playback().set_current_frame(100.0F);
      coordinator->on_frame();
      EXPECT_FLOAT_EQ(reg.get<sc::Transform2D>(animated).x, 4.0F);

      while (history.undo_depth() > depth + 1) runtime.document_service()->undo();
      if (c.step != nullptr) {
        EXPECT_EQ(history.undo_label(), c.step);
        runtime.document_service()->undo();
      }
      ASSERT_EQ(history.undo_depth(), depth);
    }
  }
}

}  // namespace
}  // namespace kv::editor
