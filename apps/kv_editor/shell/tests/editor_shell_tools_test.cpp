// Canvas gestures through the shell's own event handling (arbitration, router, canvas input,
// tool) on the real store, history and document service, in a headless GUI context.

#include <gtest/gtest.h>

#include <imgui.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "canvas/canvas_palette.h"
#include "ui/tests/headless_gui.h"
#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/project_file.h"
#include "platform/gui_keys.h"
#include "platform/tests/server_events.h"
#include "services/tests/scripted_file_dialogs.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/editor_shell_tools_fixture.h"
#include "shell/tests/shell_test_config.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
namespace sc = kv::scene;
using kv::runtime::ModeId;

std::string bytes_on_disk(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

// Deleted and brought back by undo, an entity comes back under a new id; everything kept by its
// id comes back with it: its tracks in every action, active or not, and its rows' state in the
// timeline, also after a redo and another undo.
TEST_F(EditorShellToolsTest, AnimatedEntitiesDeletedAndUndoneKeepTheirTracksAndRows) {
  enum class Path { delete_key, canvas_menu };
  struct Case {
    const char* what;
    std::vector<const char*> deleted;
    Path path;
    bool grouped_with_a_still_one;
  };
  const std::vector<Case> cases = {
      {"one entity, Delete", {"A"}, Path::delete_key, false},
      {"several, the canvas menu", {"A", "B"}, Path::canvas_menu, false},
      {"a group with an animated member, Delete", {"A", "C"}, Path::delete_key, true},
  };
  const std::uint32_t pos_x = kv::animation::fnv1a_32("position_x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(shell_access(*shell_).runtime().document_service()->new_document().ok);
    auto& reg = shell_access(*shell_).runtime().registry();
    AnimationPanelViewModel& timeline = *shell_access(*shell_).animation_model();
    timeline.auto_key = false;
    const auto a = animated_box("A", 2.0F, 0.0F);
    // B is hidden, with a visibility track.
    const auto b = animated_box("B", -3.0F, -3.0F);
    reg.emplace<sc::Hidden>(b);
    shell_access(*shell_).runtime().document().animation.active_action()->track(
        b,
        sc::kVisibilityPropertyId) = {{1.0F, 0.0F, kv::animation::Interpolation::constant, {}, {}}};
    const auto still = add_box(0.0F, 3.0F);
    reg.emplace_or_replace(still, sc::EntityName{"C"});
    if (c.grouped_with_a_still_one) {
      reg.emplace_or_replace(a, sc::Group{5, "Pair", false});
      reg.emplace_or_replace(still, sc::Group{5, "Pair", false});
    }
    timeline.state.muted.insert(timeline_channel_key(a, pos_x));
    timeline.state.locked.insert(timeline_channel_key(b, sc::kVisibilityPropertyId));
    timeline.state.collapsed_obstacles.insert(a);
    const NamedTracks tracks = named_tracks();
    const std::set<std::string> rows = named_row_state();
    ASSERT_EQ(tracks.at("Default").size(), 2U);
    ASSERT_EQ(tracks.at("Walk").size(), 2U);

    if (c.path == Path::delete_key) {
      press(2.0F, 0.0F);  // a click on A selects it, with its group
      release(2.0F, 0.0F);
      key(SDLK_DELETE);
    } else {
      reg.emplace<sc::Selected>(a);
      reg.emplace<sc::Selected>(b);
      shell_access(*shell_).canvas_actions()->delete_selected();
    }
    std::set<std::string> left;
    for (const auto e : reg.entities()) left.insert(reg.get<sc::EntityName>(e).name);
    for (const char* name : c.deleted) EXPECT_EQ(left.count(name), 0U) << name << " is still there";
    EXPECT_EQ(left.size(), 3U - c.deleted.size());
    EXPECT_EQ(shell_access(*shell_).runtime().history().undo_label(), "Delete selection");

    key(SDLK_z, KMOD_LCTRL);
    EXPECT_EQ(named_tracks(), tracks);
    EXPECT_EQ(named_row_state(), rows);
    EXPECT_EQ(orphaned_tracks(), 0U);
    key(SDLK_y, KMOD_LCTRL);
    key(SDLK_z, KMOD_LCTRL);
    EXPECT_EQ(named_tracks(), tracks);
    EXPECT_EQ(named_row_state(), rows);
    EXPECT_EQ(orphaned_tracks(), 0U);
  }
}

// An action deleted, then the entity it animates: undoing both brings the action back with its
// tracks on the entity's new id.
TEST_F(EditorShellToolsTest, AnActionAndThenItsEntityDeletedComeBackTogether) {
  shell_access(*shell_).animation_model()->auto_key = false;
  animated_box("A", 2.0F, 0.0F);
  const NamedTracks tracks = named_tracks();
  ASSERT_TRUE(shell_access(*shell_).animation_model()->delete_action("Walk"));
  press(2.0F, 0.0F);
  release(2.0F, 0.0F);
  key(SDLK_DELETE);
  ASSERT_EQ(shell_access(*shell_).runtime().history().undo_depth(), 2U);
  key(SDLK_z, KMOD_LCTRL);
  key(SDLK_z, KMOD_LCTRL);
  EXPECT_EQ(named_tracks(), tracks);
  EXPECT_EQ(orphaned_tracks(), 0U);
  // Redone and undone again, through both steps.
  key(SDLK_y, KMOD_LCTRL);
  key(SDLK_y, KMOD_LCTRL);
  EXPECT_EQ(shell_access(*shell_).runtime().document().animation.actions.count("Walk"), 0U);
  key(SDLK_z, KMOD_LCTRL);
  key(SDLK_z, KMOD_LCTRL);
  EXPECT_EQ(named_tracks(), tracks);
  EXPECT_EQ(orphaned_tracks(), 0U);
}

// While the button holds a move or a guide move, the keys that would edit the scene, the guides
// or the history do nothing: the gesture records its own step at the release, and undoing
// everything gives the start back, redoing everything the end.
TEST_F(EditorShellToolsTest, EditingKeysDuringAMoveOrAGuideMoveDoNothing) {
  auto& history = shell_access(*shell_).runtime().history();
  auto& reg = shell_access(*shell_).runtime().registry();
  shell_access(*shell_).animation_model()->auto_key = false;
  const auto box = add_box(1.5F, 0.0F);
  const std::size_t population = reg.entities().size();
  const auto box_x = [&] { return reg.get<sc::Transform2D>(box).x; };
  press(1.5F, 0.0F);
  release(1.5F, 0.0F);
  key(SDLK_RIGHT);
  ASSERT_EQ(history.undo_label(), "Nudge");
  const float nudged = box_x();
  EXPECT_NEAR(nudged, 1.51F, 1e-5);

  struct Chord {
    const char* what;
    SDL_Keycode key;
    SDL_Keymod mods;
  };
  const std::vector<Chord> chords = {
      {"Ctrl+Z", SDLK_z, KMOD_LCTRL}, {"Delete", SDLK_DELETE, KMOD_NONE},
      {"Ctrl+D", SDLK_d, KMOD_LCTRL}, {"Right", SDLK_RIGHT, KMOD_NONE},
      {"I", SDLK_i, KMOD_NONE},       {"Ctrl+Y", SDLK_y, KMOD_LCTRL},
  };
  for (const Chord& chord : chords) {
    SCOPED_TRACE(chord.what);
    const std::size_t depth = history.undo_depth();
    const float x = box_x();
    press(x, 0.0F);
    move(x + 0.2F, 0.0F);
    key(chord.key, chord.mods);
    EXPECT_EQ(history.undo_depth(), depth);
    ASSERT_TRUE(reg.alive(box));
    move(x + 0.5F, 0.0F);
    release(x + 0.5F, 0.0F);
    EXPECT_EQ(history.undo_depth(), depth + 1);
    EXPECT_EQ(history.undo_label(), "Move selection");
    EXPECT_EQ(reg.entities().size(), population);
    EXPECT_GT(box_x(), x + 0.3F);
  }
  const float dropped = box_x();

  // Guides at -2 and 3: the one at -2 removed by a right click, the one at 3 moved to 1 with
  // Ctrl+Z pressed on the way.
  tools().guides().vertical = {-2.0F, 3.0F};
  move(-2.0F, 1.0F);
  button_px(true, wx(-2.0F), wy(1.0F), SDL_BUTTON_RIGHT);
  button_px(false, wx(-2.0F), wy(1.0F), SDL_BUTTON_RIGHT);
  ASSERT_EQ(history.undo_label(), "Remove guide");
  ASSERT_EQ(tools().guides().vertical, std::vector<float>{3.0F});
  const std::size_t depth = history.undo_depth();
  press(3.0F, 1.0F);
  move(2.0F, 1.0F);
  key(SDLK_z, KMOD_LCTRL);
  EXPECT_EQ(history.undo_depth(), depth);
  move(1.0F, 1.0F);
  release(1.0F, 1.0F);
  EXPECT_EQ(history.undo_label(), "Move guide");
  ASSERT_EQ(tools().guides().vertical.size(), 1U);
  const float moved = tools().guides().vertical[0];
  EXPECT_NEAR(moved, 1.0F, 0.05F);

  // Undone to the start, redone to the end.
  for (int i = 0; i < 20 && history.can_undo(); ++i) key(SDLK_z, KMOD_LCTRL);
  EXPECT_FALSE(history.can_undo());
  ASSERT_TRUE(reg.alive(box));
  EXPECT_EQ(box_x(), 1.5F);
  EXPECT_EQ(tools().guides().vertical, (std::vector<float>{-2.0F, 3.0F}));
  for (int i = 0; i < 20 && history.can_redo(); ++i) key(SDLK_y, KMOD_LCTRL);
  EXPECT_FALSE(history.can_redo());
  EXPECT_EQ(box_x(), dropped);
  EXPECT_EQ(tools().guides().vertical, std::vector<float>{moved});
  EXPECT_EQ(reg.entities().size(), population);
}

// A person drags a box and, with the button still down, presses a shortcut or picks a command:
// nothing of it happens. The file on disk, the history, the tool, the view, the workspace, the
// selection and the window's panes stay as they were until the release, which records the whole
// drag as one step, so one undo puts the box back. Escape still reaches the select tool, which
// clears the selection; the drag goes on.
TEST_F(EditorShellToolsTest, CommandsPressedMidDragWaitForTheRelease) {
  EditorRuntime& runtime = shell_access(*shell_).runtime();
  auto& reg = runtime.registry();
  auto& history = runtime.history();
  shell_access(*shell_).animation_model()->auto_key = false;
  runtime.document().grid.snap = false;
  const auto box = add_box(1.5F, 0.0F);
  const auto other = add_box(-3.0F, -3.0F);
  const fs::path file = dir_.path() / "drag.lmx";
  ASSERT_TRUE(runtime.document_service()->save_as(file).ok);
  const std::string on_disk = bytes_on_disk(file);
  ASSERT_FALSE(on_disk.empty());
  ASSERT_NE(shell_access(*shell_).palette(), nullptr);
  ASSERT_NE(shell_access(*shell_).left_pane(), nullptr);
  ASSERT_NE(shell_access(*shell_).viewport_maximize(), nullptr);
  const auto run_palette = [&](const std::string& label) {
    for (const PaletteCommand& command : shell_access(*shell_).palette()->commands()) {
      if (command.label == label) return command.run();
    }
    ADD_FAILURE() << "no palette command " << label;
  };

  struct Row {
    const char* what;
    std::function<void()> input;
    bool clears_selection = false;
  };
  const std::vector<Row> rows = {
      {"Ctrl+S", [&] { key(SDLK_s, KMOD_LCTRL); }},
      {"Ctrl+Shift+S", [&] { key(SDLK_s, static_cast<SDL_Keymod>(KMOD_LCTRL | KMOD_LSHIFT)); }},
      {"Ctrl+N", [&] { key(SDLK_n, KMOD_LCTRL); }},
      {"Ctrl+O", [&] { key(SDLK_o, KMOD_LCTRL); }},
      {"O", [&] { key(SDLK_o); }},
      {"T", [&] { key(SDLK_t); }},
      {"M", [&] { key(SDLK_m); }},
      {"A", [&] { key(SDLK_a); }},
      {"Ctrl+A", [&] { key(SDLK_a, KMOD_LCTRL); }},
      {"Ctrl+2", [&] { key(SDLK_2, KMOD_LCTRL); }},
      {"Ctrl+3", [&] { key(SDLK_3, KMOD_LCTRL); }},
      {"Ctrl+4", [&] { key(SDLK_4, KMOD_LCTRL); }},
      {"Ctrl+K, then File: Save from the palette",
       [&] {
         key(SDLK_k, KMOD_LCTRL);
         run_palette("File: Save");
       }},
      {"Ctrl+Shift+P", [&] { key(SDLK_p, static_cast<SDL_Keymod>(KMOD_LCTRL | KMOD_LSHIFT)); }},
      {"View: Toggle Left Pane from the palette", [&] { run_palette("View: Toggle Left Pane"); }},
      {"F", [&] { key(SDLK_f); }},
      {"Home", [&] { key(SDLK_HOME); }},
      {"F11", [&] { key(SDLK_F11); }},
      {"Ctrl+Space", [&] { key(SDLK_SPACE, KMOD_LCTRL); }},
      {"Ctrl+Z", [&] { key(SDLK_z, KMOD_LCTRL); }},
      {"Delete", [&] { key(SDLK_DELETE); }},
      {"Escape", [&] { key(SDLK_ESCAPE); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ModeId workspace = runtime.pipeline_service()->mode();
    // The box alone selected, by a click, and a step to undo before the drag.
    const float x = reg.get<sc::Transform2D>(box).x;
    key(SDLK_ESCAPE);
    press(x, 0.0F);
    release(x, 0.0F);
    key(SDLK_UP);
    ASSERT_EQ(history.undo_label(), "Nudge");
    const float y = reg.get<sc::Transform2D>(box).y;
    const std::size_t depth = history.undo_depth();
    const CanvasCamera camera = shell_access(*shell_).viewport()->camera;
    const LeftPaneView pane = shell_access(*shell_).left_pane()->view();
    const bool maximized = shell_access(*shell_).viewport_maximize()->maximized;
    const std::size_t dialogs = dialogs_opened();
    const auto selected = [&] {
      return std::make_pair(reg.has<sc::Selected>(box), reg.has<sc::Selected>(other));
    };
    ASSERT_EQ(selected(), std::make_pair(true, false));

    press(x, y);
    move(x + 0.4F, y);
    row.input();
    move(x + 1.0F, y);
    // Nothing of it happened.
    EXPECT_EQ(bytes_on_disk(file), on_disk);
    EXPECT_EQ(runtime.document_service()->path(), file);
    EXPECT_EQ(dialogs_opened(), dialogs);
    EXPECT_FALSE(shell_access(*shell_).menu_bar()->unsaved_changes().asking());
    EXPECT_EQ(history.undo_depth(), depth);
    ASSERT_TRUE(reg.alive(box));
    EXPECT_EQ(active_mode(), ToolMode::select);
    EXPECT_EQ(runtime.pipeline_service()->mode(), workspace);
    EXPECT_EQ(shell_access(*shell_).viewport()->camera, camera);
    EXPECT_EQ(shell_access(*shell_).left_pane()->view(), pane);
    EXPECT_EQ(shell_access(*shell_).viewport_maximize()->maximized, maximized);
    EXPECT_FALSE(shell_access(*shell_).palette()->open_request);
    EXPECT_EQ(selected(),
              row.clears_selection ? std::make_pair(false, false) : std::make_pair(true, false));
    // The box followed the pointer all the way and lands with the release, as one step.
    EXPECT_NEAR(reg.get<sc::Transform2D>(box).x, x + 1.0F, 1e-4F);
    release(x + 1.0F, y);
    EXPECT_EQ(history.undo_depth(), depth + 1);
    EXPECT_EQ(history.undo_label(), "Move selection");
    EXPECT_NEAR(reg.get<sc::Transform2D>(box).x, x + 1.0F, 1e-4F);
    EXPECT_EQ(bytes_on_disk(file), on_disk);
    key(SDLK_z, KMOD_LCTRL);
    EXPECT_EQ(reg.get<sc::Transform2D>(box).x, x);
    EXPECT_EQ(reg.get<sc::Transform2D>(box).y, y);
    EXPECT_EQ(history.undo_label(), "Nudge");
  }
}

// A pan of the empty canvas is a held gesture too: a workspace key waits for its release (the
// other workspace keys are rows above; this one is a switch only from another workspace).
TEST_F(EditorShellToolsTest, AWorkspaceKeyDuringAPanWaitsForTheRelease) {
  IPipelineService& pipeline = *shell_access(*shell_).runtime().pipeline_service();
  ASSERT_EQ(shell_access(*shell_).workspace_switcher()->request_mode(ModeId::Replay).status,
            ModeRequestStatus::done);
  ASSERT_EQ(pipeline.mode(), ModeId::Replay);
  const CanvasCamera before = shell_access(*shell_).viewport()->camera;
  press(0.0F, 3.0F);
  move(1.0F, 2.0F);
  key(SDLK_1, KMOD_LCTRL);
  EXPECT_EQ(pipeline.mode(), ModeId::Replay);
  move(2.0F, 2.0F);
  release(2.0F, 2.0F);
  EXPECT_NE(shell_access(*shell_).viewport()->camera, before) << "the pan moved nothing";
  EXPECT_EQ(pipeline.mode(), ModeId::Replay);
  key(SDLK_1, KMOD_LCTRL);
  EXPECT_EQ(pipeline.mode(), ModeId::Simulation);
}

// Escape still reaches a drawing tool while its button is held: the line, the arrow and the
// measurement drop what they have so far, place nothing and keep their tool. (A guard: Escape
// acted so before the other keys were held back.)
TEST_F(EditorShellToolsTest, EscapeMidDragDropsWhatADrawingToolHas) {
  EditorRuntime& runtime = shell_access(*shell_).runtime();
  runtime.document().grid.snap = false;
  struct Row {
    const char* what;
    ToolMode mode;
    int clicks_before;  // whole clicks before the press that is held
  };
  const Row rows[] = {
      {"line", ToolMode::obstacle_line, 1},
      {"arrow", ToolMode::annotation_arrow, 0},
      {"measurement", ToolMode::measurement, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    tools().set_mode(row.mode);
    const std::size_t population = runtime.registry().entities().size();
    const std::size_t depth = runtime.history().undo_depth();
    for (int i = 0; i < row.clicks_before; ++i) {
      press(-2.0F + static_cast<float>(i), -3.0F);
      release(-2.0F + static_cast<float>(i), -3.0F);
    }
    press(1.0F, -3.0F);
    move(2.0F, -3.0F);
    key(SDLK_ESCAPE);
    move(3.0F, -2.0F);
    release(3.0F, -2.0F);
    key(SDLK_RETURN);
    EXPECT_EQ(runtime.registry().entities().size(), population);
    EXPECT_EQ(runtime.history().undo_depth(), depth);
    EXPECT_EQ(active_mode(), row.mode);
  }
}

// A ruler spawn holds the undo back as well, and only until its release.
TEST_F(EditorShellToolsTest, AnUndoDuringARulerSpawnWaitsForTheRelease) {
  auto& history = shell_access(*shell_).runtime().history();
  const auto box = add_box(1.5F, 0.0F);
  press(1.5F, 0.0F);
  release(1.5F, 0.0F);
  key(SDLK_RIGHT);
  ASSERT_EQ(history.undo_depth(), 1U);
  move_px(200, 30);
  button_px(true, 200, 30);
  move_px(200, 190);
  key(SDLK_z, KMOD_LCTRL);
  EXPECT_EQ(history.undo_depth(), 1U);
  button_px(false, 200, 190);
  EXPECT_EQ(history.undo_label(), "Add guide");
  key(SDLK_z, KMOD_LCTRL);
  key(SDLK_z, KMOD_LCTRL);
  EXPECT_FALSE(history.can_undo());
  EXPECT_TRUE(tools().guides().horizontal.empty());
  EXPECT_EQ(shell_access(*shell_).runtime().registry().get<sc::Transform2D>(box).x, 1.5F);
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
  // Replaced while the button is held, as a tool asks through its context (the tool keys and
  // the tool strip wait for the release).
  tools().set_mode(ToolMode::obstacle_rect);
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
  auto& history = shell_access(*shell_).runtime().history();
  auto& reg = shell_access(*shell_).runtime().registry();
  // The live notes' texts, by id.
  const auto notes = [&reg] {
    std::map<kv::ecs::Entity, std::string> out;
    if (const auto* labels = reg.find_pool<sc::TextLabel>()) {
      for (const auto e : labels->entities()) out[e] = reg.get<sc::TextLabel>(e).content;
    }
    return out;
  };
  tools().set_mode(ToolMode::annotation_text);
  press(1.0F, -2.0F);
  release(1.0F, -2.0F);
  // The note waits for its first text outside the history.
  EXPECT_EQ(history.undo_depth(), 0U);
  const kv::ecs::Entity text = tools().inline_edit().entity;
  ASSERT_NE(text, kToolNoEntity);
  EXPECT_EQ(active_mode(), ToolMode::annotation_text);

  // While the editor is open the canvas chords do nothing.
  key(SDLK_z, KMOD_LCTRL);
  EXPECT_EQ(history.undo_depth(), 0U);
  EXPECT_TRUE(reg.alive(text));

  // Type a text longer than 1023 bytes; a click outside commits it and switches to select.
  ImGuiIO& io = ImGui::GetIO();
  text_frame([&] {
    io.MouseDown[0] = false;
    io.KeyCtrl = false;
  });
  text_frame();
  const std::string typed = std::string(1500, 'x') + "\xC3\xA9";
  text_frame([&] { io.AddInputCharactersUTF8(typed.c_str()); });
  click_outside_text();
  EXPECT_EQ(tools().inline_edit().entity, kToolNoEntity);
  EXPECT_EQ(active_mode(), ToolMode::select);
  EXPECT_EQ(notes(), (std::map<kv::ecs::Entity, std::string>{{text, typed}}));
  // The note and its text are the one placement step.
  EXPECT_EQ(history.undo_depth(), 1U);
  EXPECT_EQ(history.undo_label(), "Place annotation text");

  // Emptied: removed through the history.
  tools().begin_text_edit(text);
  text_frame([&] { io.MousePos = ImVec2(-100.0F, -100.0F); });
  text_frame();
  select_all_text_then([&] { io.KeysDown[io.KeyMap[ImGuiKey_Delete]] = true; });
  text_frame([&] { io.KeysDown[io.KeyMap[ImGuiKey_Delete]] = false; });
  tools().commit_text_edit();
  EXPECT_FALSE(reg.alive(text));
  EXPECT_EQ(history.undo_depth(), 2U);
  EXPECT_EQ(history.undo_label(), "Remove obstacle");

  // Each undo and redo in turn: the note is there with its text, or not there at all.
  const auto one_note_with_the_text = [&] {
    const auto now = notes();
    return now.size() == 1 && now.begin()->second == typed;
  };
  history.undo(reg);
  EXPECT_TRUE(one_note_with_the_text());
  history.undo(reg);
  EXPECT_TRUE(notes().empty());
  EXPECT_FALSE(history.can_undo());
  history.redo(reg);
  EXPECT_TRUE(one_note_with_the_text());
  history.redo(reg);
  EXPECT_TRUE(notes().empty());
  EXPECT_FALSE(history.can_redo());
}

// A double click on a polyline's edge inserts a vertex when the display server's times of its
// two presses say so, whatever count the window layer put on them: a slow loop takes the second
// press late and counts it one, and presses it takes together it counts two.
TEST_F(EditorShellToolsTest, APolylineEdgeTakesADoubleClickByTheServersTimesOfThePresses) {
  struct Case {
    const char* what;
    std::uint32_t apart_ms;
    std::uint8_t counted;  // by the window layer, on the second press
    bool inserted;
  };
  const std::vector<Case> cases = {
      {"200 ms apart, counted one by the window layer", 200, 1, true},
      {"700 ms apart, counted two by the window layer", 700, 2, false},
  };
  auto& reg = shell_access(*shell_).runtime().registry();
  float y = -2.0F;
  std::uint32_t server_ms = 10'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto polyline = add_polyline({{-4.5F, y}, {-2.5F, y}, {-2.5F, y + 1.0F}});
    const std::size_t steps = shell_access(*shell_).runtime().history().undo_depth();
    move(-3.5F, y);
    for (const std::uint32_t at : {server_ms, server_ms + c.apart_ms}) {
      const testing::ServerEvent server(testing::ServerEventKind::button_press, 1, at);
      send(server.event());
      button_px(true, wx(-3.5F), wy(y), SDL_BUTTON_LEFT, at == server_ms ? 1 : c.counted);
      release(-3.5F, y);
    }
    const auto& shape = std::get<sc::PolylineShape>(reg.get<sc::ShapeGeometry>(polyline).geometry);
    EXPECT_EQ(shape.vertices.size(), c.inserted ? 4U : 3U);
    EXPECT_EQ(shell_access(*shell_).runtime().history().undo_depth(), steps + (c.inserted ? 1 : 0));
    y += 3.0F;
    server_ms += 10'000;
  }
}

// Two presses on a polyline's edge 200 ms apart by the display server, counted two, insert a
// vertex; with a press between them that the canvas tools did not take (one the GUI claimed,
// one on the top ruler 30 px above) the display server counts the last press three, and the
// tool takes it as a click of its own.
TEST_F(EditorShellToolsTest, APressTheToolDidNotTakeEndsItsRunOfClicks) {
  enum class Between { nothing, gui, ruler };
  struct Case {
    const char* what;
    Between between;
    bool inserted;
  };
  const std::vector<Case> cases = {
      {"nothing between", Between::nothing, true},
      {"a press the GUI claimed between", Between::gui, false},
      {"a press on the top ruler between", Between::ruler, false},
  };
  auto& reg = shell_access(*shell_).runtime().registry();
  std::uint32_t server_ms = 10'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Near the top of the canvas, 20 px below the ruler band.
    const auto polyline = add_polyline({{-7.0F, 5.6F}, {-5.0F, 5.6F}, {-5.0F, 4.6F}});
    const std::size_t steps = shell_access(*shell_).runtime().history().undo_depth();
    const auto server_press = [&](std::uint32_t at) {
      const testing::ServerEvent server(testing::ServerEventKind::button_press, 1, at);
      send(server.event());
    };
    move(-6.0F, 5.6F);
    server_press(server_ms);
    press(-6.0F, 5.6F);
    release(-6.0F, 5.6F);
    if (c.between == Between::gui) {
      server_press(server_ms + 100);
      SDL_Event down{};
      down.type = SDL_MOUSEBUTTONDOWN;
      down.button.button = SDL_BUTTON_LEFT;
      down.button.x = wx(-6.0F);
      down.button.y = wy(5.6F);
      // As over a window of the GUI floating on the canvas.
      ImGui::EndFrame();
      ImGui::GetIO().WantCaptureMouse = true;
      shell_access(*shell_).handle_event(down);
      ImGui::NewFrame();
      release(-6.0F, 5.6F);
    } else if (c.between == Between::ruler) {
      move_px(wx(-6.0F), 30);
      server_press(server_ms + 100);
      button_px(true, wx(-6.0F), 30);
      button_px(false, wx(-6.0F), 30);
    }
    move(-6.0F, 5.6F);
    server_press(server_ms + 200);
    press(-6.0F, 5.6F);
    release(-6.0F, 5.6F);
    const auto& shape = std::get<sc::PolylineShape>(reg.get<sc::ShapeGeometry>(polyline).geometry);
    EXPECT_EQ(shape.vertices.size(), c.inserted ? 4U : 3U);
    EXPECT_EQ(shell_access(*shell_).runtime().history().undo_depth(), steps + (c.inserted ? 1 : 0));
    reg.destroy(polyline);
    server_ms += 10'000;
  }
}

// Text typed in place is one undoable step, as the inspector's edit is: each undo takes back
// one of them, each redo gives one back.
TEST_F(EditorShellToolsTest, TextTypedInPlaceIsAnUndoStepOfItsOwn) {
  auto& reg = shell_access(*shell_).runtime().registry();
  const auto note = reg.create();
  reg.emplace_or_replace(note, sc::Transform2D{1.0F, -2.0F, 0.0F, 1.0F, 1.0F});
  reg.emplace_or_replace(note, sc::TextLabel{"A"});
  reg.emplace<sc::Selectable>(note);
  reg.emplace<sc::Selected>(note);
  tools().sync_selection_from_scene();
  const auto content = [&] { return reg.get<sc::TextLabel>(note).content; };

  shell_access(*shell_).properties_model()->set_text_label(sc::TextLabel{"B"},
                                                           "Edit annotation text");
  ASSERT_EQ(content(), "B");

  // In place: all of it replaced by "C", then a click outside.
  ImGuiIO& io = ImGui::GetIO();
  tools().begin_text_edit(note);
  text_frame([&] { io.MousePos = ImVec2(-100.0F, -100.0F); });
  text_frame();
  select_all_text_then([&] { io.AddInputCharactersUTF8("C"); });
  click_outside_text();
  ASSERT_EQ(tools().inline_edit().entity, kToolNoEntity);
  ASSERT_EQ(content(), "C");
  EXPECT_EQ(shell_access(*shell_).runtime().history().undo_depth(), 2U);

  key(SDLK_z, KMOD_LCTRL);
  EXPECT_EQ(content(), "B");
  key(SDLK_z, KMOD_LCTRL);
  EXPECT_EQ(content(), "A");
  key(SDLK_y, KMOD_LCTRL);
  key(SDLK_y, KMOD_LCTRL);
  EXPECT_EQ(content(), "C");

  // Opened and closed without a change: no step.
  tools().begin_text_edit(note);
  tools().commit_text_edit();
  EXPECT_EQ(shell_access(*shell_).runtime().history().undo_depth(), 2U);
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
