// The stage "Registering panels…" over the shell's real services: the default actions, the
// palette, the view models and their callbacks, the panels and the layout, and keys arriving
// as window events.

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "services/tests/scripted_file_dialogs.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"
#include "test_support_temp_dir.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
using kv::runtime::ModeId;

// Builds the event from zeroed memory, so fields the tests do not care about, such as the window
// and the timestamp, are 0. The modifier mask is passed as SDL reports it, with separate bits for
// the left and right keys.
SDL_Event key_down(SDL_Keycode key, std::uint16_t mod, bool repeat = false) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.sym = key;
  e.key.keysym.mod = mod;
  return e;
}

// Adds the application's own folder below the fixture's directory, so that a test can place a
// settings file there before its shell starts.
class EditorShellRegistration : public testing::ShellTest {
 protected:
  fs::path app_dir() const { return dir_.path() / "Orvane" / "LumaroStudio"; }
};

// What one default action must look like. The chord is the text that shortcut_label() gives, not a
// key code, so a wrong key and a wrong modifier both show up as a different string.
struct Row {
  const char* id;
  const char* category;
  const char* label;
  const char* chord;
  bool repeat;
  bool in_palette;
};

// The order matters: the first test compares by index, and the palette test walks the same rows.
// Of the 29 rows, the three with in_palette false give a second chord to an action listed just
// above them. Undo and redo are the two that may repeat while the key is held. An action added to
// the defaults needs its row at the matching position.
const Row kDefaultRows[] = {
    {"file.new", "File", "New", "Ctrl+N", false, true},
    {"file.open", "File", "Open\xE2\x80\xA6", "Ctrl+O", false, true},
    {"file.save", "File", "Save", "Ctrl+S", false, true},
    {"file.save_as", "File", "Save As\xE2\x80\xA6", "Ctrl+Shift+S", false, true},
    {"edit.undo", "Edit", "Undo", "Ctrl+Z", true, true},
    {"edit.redo", "Edit", "Redo", "Ctrl+Y", true, true},
    {"edit.select_all", "Edit", "Select All", "Ctrl+A", false, true},
    {"view.maximize_toggle", "View", "Toggle Maximize Viewport", "F11", false, true},
    {"view.maximize_toggle.alias", "View", "Toggle Maximize Viewport", "Ctrl+Space", false, false},
    {"view.perf_hud_toggle", "View", "Toggle Performance HUD", "Ctrl+Alt+P", false, true},
    {"workspace.simulation", "Workspace", "Switch to Simulation", "Ctrl+1", false, true},
    {"workspace.replay", "Workspace", "Switch to Replay", "Ctrl+2", false, true},
    {"workspace.gateway", "Workspace", "Switch to Gateway", "Ctrl+3", false, true},
    {"workspace.proxy", "Workspace", "Switch to Proxy", "Ctrl+4", false, true},
    {"view.fit_all", "View", "Fit All", "F", false, true},
    {"view.fit_all.home", "View", "Fit All", "Home", false, false},
    {"view.cycle_data_view", "View", "Cycle Data View", "D", false, true},
    {"palette.open", "Help", "Command Palette", "Ctrl+K", false, true},
    {"palette.open.alt", "Help", "Command Palette", "Ctrl+Shift+P", false, false},
    {"help.cheatsheet", "Help", "Keyboard Cheatsheet", "F1", false, true},
    {"recording.toggle", "Recording", "Toggle LWR Recording", "Ctrl+R", false, true},
    {"animation.keyframe.insert", "Animation", "Insert Keyframe", "I", false, true},
    {"animation.keyframe.insert_with_visibility", "Animation", "Insert Keyframe (+ visibility)",
     "Shift+I", false, true},
    {"panel.motor_pid", "Panels", "Toggle Motor PID Panel", "`", false, true},
    {"tool.group.selection", "Tools", "Selection", "S", false, true},
    {"tool.group.obstacles", "Tools", "Obstacles", "O", false, true},
    {"tool.group.detections", "Tools", "Detections", "T", false, true},
    {"tool.group.measurements", "Tools", "Measurements", "M", false, true},
    {"tool.group.atmosphere", "Tools", "Atmosphere", "A", false, true},
};

// Keeps the registry's order, so comparing the result with a list checks the sequence as well as
// the set.
std::vector<std::string> ids_of(const ActionRegistry& registry) {
  std::vector<std::string> ids;
  for (const auto& a : registry.actions()) ids.push_back(a.id);
  return ids;
}

TEST_F(EditorShellRegistration, DefaultActionsInOrderAndTheWorkspaceRowsTheBuildOffers) {
  EditorShell shell(config());
  shell_access(shell).register_panels_stage();
  const auto& actions = shell_access(shell).actions().actions();
  // An assertion rather than an expectation: the loop indexes kDefaultRows by the registry's size
  // and would run past the table if more actions were registered.
  ASSERT_EQ(actions.size(), std::size(kDefaultRows));
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const auto& a = actions[i];
    const auto& r = kDefaultRows[i];
    EXPECT_EQ(a.id, r.id) << i;
    EXPECT_EQ(a.category, r.category) << r.id;
    EXPECT_EQ(a.label, r.label) << r.id;
    EXPECT_EQ(shortcut_label(a.shortcut), r.chord) << r.id;
    EXPECT_EQ(a.allow_repeat, r.repeat) << r.id;
    EXPECT_EQ(a.in_palette, r.in_palette) << r.id;
    EXPECT_TRUE(a.run) << r.id;
    EXPECT_FALSE(a.enabled) << r.id;
  }

  // Removes the given ids from the table and keeps the rest in order. For the second variant, two
  // ids go and 27 of the 29 remain.
  const auto without = [](std::vector<std::string> ids) {
    std::vector<std::string> all;
    for (const auto& r : kDefaultRows) {
      if (std::find(ids.begin(), ids.end(), r.id) == ids.end()) all.emplace_back(r.id);
    }
    return all;
  };
  struct Variant {
    std::uint8_t flag2;
    std::vector<ModeId> modes;
    std::vector<std::string> absent;
  };
  // The flag and the mode list act together. With flag 0, all four modes are listed and still no
  // workspace action is registered; with flag 1, just the listed modes get one, so Simulation and
  // Gateway stay.
  const Variant variants[] = {
      {0,
       {ModeId::Simulation, ModeId::Replay, ModeId::Gateway, ModeId::Proxy},
       {"workspace.simulation", "workspace.replay", "workspace.gateway", "workspace.proxy"}},
      {1, {ModeId::Simulation, ModeId::Gateway}, {"workspace.replay", "workspace.proxy"}},
  };
  for (const auto& v : variants) {
    auto c = config();
    // Starting from the usual configuration and changing just this flag and the modes ties any
    // difference in the actions to these two values.
    c.capabilities.flags[2] = v.flag2;
    c.capabilities.modes = v.modes;
    EditorShell variant(c);
    shell_access(variant).register_panels_stage();
    EXPECT_EQ(ids_of(shell_access(variant).actions()), without(v.absent));
    // Ctrl+2 is nobody's chord there.
    if (std::find(v.absent.begin(), v.absent.end(), "workspace.replay") != v.absent.end()) {
      // Both variants list the replay action as absent, so this runs for each. False means no
      // action took the key, so the missing row did not leave its chord behind.
      EXPECT_FALSE(shell_access(variant).actions().dispatch('2', kModCtrl, false));
    }
  }
}

TEST_F(EditorShellRegistration, PaletteCopiesThePrimaryActionsOnceAndAddsTheLeftPaneToggle) {
  EditorShell shell(config());
  shell_access(shell).boot(3);
  shell_access(shell).register_panels_stage();
  ASSERT_NE(shell_access(shell).palette(), nullptr);
  const auto& commands = shell_access(shell).palette()->commands();
  // 29 rows less the 3 aliases gives 26, and the left pane toggle makes 27. The assertion also
  // guards the fixed indexes 3 and 26 used below.
  ASSERT_EQ(commands.size(), 27U);
  // Counts palette entries separately from table rows, since a skipped alias has no entry and
  // would otherwise shift the later comparisons.
  std::size_t n = 0;
  for (const auto& r : kDefaultRows) {
    if (!r.in_palette) continue;
    EXPECT_EQ(commands[n].label, std::string(r.category) + ": " + r.label);
    EXPECT_EQ(commands[n].shortcut, r.chord);
    ++n;
  }
  EXPECT_EQ(commands[3].label, "File: Save As\xE2\x80\xA6");
  EXPECT_EQ(commands[3].shortcut, "Ctrl+Shift+S");
  EXPECT_EQ(commands[26].label, "View: Toggle Left Pane");
  EXPECT_EQ(commands[26].shortcut, "");

  // The palette is filled during the stage. An action registered afterwards reaches the registry
  // but not the command list, so the count stays at 27.
  EditorAction late;
  late.id = "late.action";
  late.label = "Late";
  late.category = "Late";
  late.shortcut = {'l', kModCtrl};
  late.run = [] {};
  shell_access(shell).actions().register_action(std::move(late));
  EXPECT_EQ(shell_access(shell).palette()->commands().size(), 27U);

  // The toggle hides a shown pane and opens a hidden one on the workspace's own view.
  auto* left = shell_access(shell).left_pane();
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->view(), LeftPaneView::simulation);
  // Index 26 is the toggle, the last command after the 26 copied actions. The pane is showing the
  // simulation view, so the first run hides it.
  commands[26].run();
  EXPECT_EQ(left->view(), LeftPaneView::none);
  // Simulation comes last, so the list also covers returning to the workspace the shell started
  // in.
  const struct {
    ModeId mode;
    LeftPaneView view;
  } workspaces[] = {{ModeId::Replay, LeftPaneView::player},
                    {ModeId::Gateway, LeftPaneView::connection},
                    {ModeId::Proxy, LeftPaneView::proxy_connection},
                    {ModeId::Simulation, LeftPaneView::simulation}};
  for (const auto& w : workspaces) {
    // The view to open depends on the current workspace, so the mode change must be complete
    // before the toggle runs.
    ASSERT_EQ(shell_access(shell).runtime().pipeline_service()->request_mode(w.mode, false).status,
              ModeRequestStatus::done);
    // Hiding the pane first forces the toggle's opening branch. If a view were still shown,
    // running the command would close it instead.
    left->show(LeftPaneView::none);
    commands[26].run();
    EXPECT_EQ(left->view(), w.view);
  }
}

TEST_F(EditorShellRegistration, ViewModelsCallbacksPanelsAndLayoutOverTheRealServices) {
  {
    // A saved size for the inspector's split, and one for a split the tree does not have.
    fs::create_directories(app_dir());
    // Written before the shell is constructed, so the saved sizes are in place whenever the shell
    // reads them. The two entries cover a split the tree has and one it lacks.
    std::ofstream(app_dir() / "layout.json")
        << R"({"splits":{"##split_right":300.0,"##split_gone":55.0},"version":2})";
  }
  EditorShell shell(config());
  std::vector<bool> on_top;
  // The hook stands in for the real window and records each request, so the order and number of
  // calls can be checked at the end of the test.
  shell_access(shell).set_window_on_top_hook([&on_top](bool on) { on_top.push_back(on); });
  // Before the stage nothing exists.
  EXPECT_EQ(shell_access(shell).layout_root(), nullptr);
  shell_access(shell).boot(3);
  shell_access(shell).register_panels_stage();

  EXPECT_NE(shell_access(shell).player_view_model(), nullptr);
  EXPECT_NE(shell_access(shell).replay_navigator(), nullptr);
  EXPECT_NE(shell_access(shell).replay_inspector(), nullptr);
  // The recorder's view model needs both services. Comparing the two conditions checks the rule in
  // either case: it must exist with both and be absent without one of them.
  EXPECT_EQ(shell_access(shell).data_recorder_view_model() != nullptr,
            shell_access(shell).runtime().recording_service() != nullptr &&
                shell_access(shell).runtime().event_recorder_service() != nullptr);
  EXPECT_NE(shell_access(shell).connection_view_model(), nullptr);
  EXPECT_NE(shell_access(shell).server_view_model(), nullptr);
  EXPECT_NE(shell_access(shell).density_view_model(), nullptr);
  EXPECT_NE(shell_access(shell).motor_pid(), nullptr);
  EXPECT_NE(shell_access(shell).about(), nullptr);
  EXPECT_NE(shell_access(shell).menu_bar(), nullptr);
  EXPECT_NE(shell_access(shell).step_stats(), nullptr);
  EXPECT_NE(shell_access(shell).workspace_switcher(), nullptr);
  // The proxy service is optional, so its view model and the toolbar's pipeline are checked only
  // when it is present.
  if (shell_access(shell).runtime().proxy_service() != nullptr) {
    EXPECT_NE(shell_access(shell).proxy_view_model(), nullptr);
    ASSERT_NE(shell_access(shell).toolbar(), nullptr);
    EXPECT_EQ(&shell_access(shell).toolbar()->pipeline(),
              shell_access(shell).runtime().pipeline_service());
  }
  ASSERT_NE(shell_access(shell).contextual(), nullptr);
  EXPECT_EQ(shell_access(shell).contextual()->tab(), ContextualTab::inspector);
  EXPECT_FALSE(shell_access(shell).motor_pid()->open);
  EXPECT_EQ(shell_access(shell).about()->kind, AboutUpdateKind::disabled);
  EXPECT_FALSE(shell_access(shell).about()->open_request);

  // Panels in their order with their fixed numbers; the layout has the saved size.
  EXPECT_EQ(shell_access(shell).panels().order(),
            (std::vector<std::string>{"left_panel", "contextual", "animation"}));
  // Only the left panel has a minimum width, and only the animation panel has a nonzero body flag;
  // the other values are zero.
  const struct {
    const char* id;
    const char* title;
    int body_flags;
    float min_width;
  } panels[] = {{"left_panel", "Workspace", 0, 240.0F},
                {"contextual", "Inspector", 0, 0.0F},
                {"animation", "Animation", 8, 0.0F}};
  for (const auto& p : panels) {
    auto* panel = shell_access(shell).panels().find(p.id);
    ASSERT_NE(panel, nullptr) << p.id;
    EXPECT_EQ(panel->title(), p.title);
    EXPECT_EQ(panel->icon(), "");
    EXPECT_EQ(panel->window_flags(), 0);
    EXPECT_EQ(panel->body_flags(), p.body_flags);
    EXPECT_EQ(panel->min_width(), p.min_width);
  }
  auto* root = shell_access(shell).layout_root();
  ASSERT_NE(root, nullptr);
  auto* right = find_layout_split(root, "##split_right");
  ASSERT_NE(right, nullptr);
  // The 300 comes from the file written above. The left split has no entry there, so its size
  // stays 0.
  EXPECT_EQ(right->size, 300.0F);
  EXPECT_TRUE(right->sizes_second);
  auto* left_split = find_layout_split(root, "##split_left");
  ASSERT_NE(left_split, nullptr);
  EXPECT_EQ(left_split->size, 0.0F);
  // A saved size for an unknown id is dropped: loading it must not add a split to the tree.
  EXPECT_EQ(find_layout_split(root, "##split_gone"), nullptr);
  auto* animation = find_layout_split(root, "##split_animation");
  ASSERT_NE(animation, nullptr);
  // The animation split is the root itself: the search returns a pointer into the root node's
  // variant, not a copy. Changes made through it below therefore act on the live layout.
  EXPECT_EQ(animation, std::get_if<LayoutSplit>(&root->value));
  // A single leaf holds no split, so the search has to end with null instead of treating the leaf
  // as a branch.
  auto leaf = make_layout_leaf("left_panel");
  EXPECT_EQ(find_layout_split(leaf.get(), "##split_left"), nullptr);

  // The animation panel collapsing and expanding, as its header's button does it.
  EXPECT_EQ(shell_access(shell).animation_split_size(), 0.0F);
  ASSERT_NE(shell_access(shell).animation_model(), nullptr);
  // Collapsing has to remember this size. It goes from 200 to 48 and back to 200, while the
  // minimum becomes 48 on collapsing and stays there after expanding.
  animation->size = 200.0F;
  shell_access(shell).animation_model()->set_collapsed(true);
  EXPECT_EQ(animation->size, 48.0F);
  EXPECT_EQ(animation->min_size, 48.0F);
  shell_access(shell).animation_model()->set_collapsed(false);
  EXPECT_EQ(animation->size, 200.0F);
  EXPECT_EQ(animation->min_size, 48.0F);
  // A second shell is used because the first has already been through a collapse at 200, and a
  // remembered size could hide the result of the next case.
  EditorShell fresh(config());
  shell_access(fresh).boot(2);
  shell_access(fresh).register_panels_stage();
  auto* fresh_split = find_layout_split(shell_access(fresh).layout_root(), "##split_animation");
  ASSERT_NE(fresh_split, nullptr);
  ASSERT_NE(shell_access(fresh).animation_model(), nullptr);
  // A height of 60 does not come back: after collapsing and expanding, the size is 0, the same
  // value as for a split with no saved size. Compare the 200 above, which is restored.
  fresh_split->size = 60.0F;
  shell_access(fresh).animation_model()->set_collapsed(true);
  shell_access(fresh).animation_model()->set_collapsed(false);
  EXPECT_EQ(fresh_split->size, 0.0F);

  // A density change keeps the left pane on a view the density allows.
  auto* density = shell_access(shell).density_view_model();
  auto* left = shell_access(shell).left_pane();
  ASSERT_NE(left, nullptr);
  // The strip's highlight is the pane's own entry, with no frame in between.
  const struct {
    LeftPaneView before;
    LeftPaneView after;
    IconStripId icon;
  } density_cases[] = {
      {LeftPaneView::transformers, LeftPaneView::simulation, IconStripId::simulation},
      {LeftPaneView::data_recorder, LeftPaneView::data_recorder, IconStripId::data_recorder},
      {LeftPaneView::none, LeftPaneView::none, IconStripId::none}};
  for (const auto& c : density_cases) {
    // Advanced is set first on each pass, because the previous pass left the density at essential
    // and setting essential again would be no change.
    density->set_density(ui::DisplayDensity::advanced);
    left->show(c.before);
    density->set_density(ui::DisplayDensity::essential);
    EXPECT_EQ(left->view(), c.after) << static_cast<int>(c.before);
    EXPECT_EQ(shell_access(shell).left_pane()->selected_icon(), c.icon);
  }

  // Maximizing keeps the window on top; restoring lets it go.
  shell_access(shell).handle_event(key_down(SDLK_F11, KMOD_NONE));
  ASSERT_NE(shell_access(shell).viewport_maximize(), nullptr);
  EXPECT_TRUE(shell_access(shell).viewport_maximize()->maximized);
  EXPECT_EQ(shell_access(shell).viewport_maximize()->transition, 1);
  // Ctrl+Space is the alias of F11 and runs the same toggle, so it undoes what the other chord
  // did. SDL reports the left Ctrl key by its own bit, which has to count as Ctrl.
  shell_access(shell).handle_event(key_down(SDLK_SPACE, KMOD_LCTRL));
  EXPECT_FALSE(shell_access(shell).viewport_maximize()->maximized);
  EXPECT_EQ(shell_access(shell).viewport_maximize()->transition, 2);
  // One call per change, first true and then false: a repeated or missing call would alter the
  // list.
  EXPECT_EQ(on_top, (std::vector<bool>{true, false}));
  // A plain Space stays with the canvas.
  shell_access(shell).handle_event(key_down(SDLK_SPACE, KMOD_NONE));
  // The count is still 2, so Space without Ctrl did not match the alias and maximize again.
  EXPECT_EQ(on_top.size(), 2U);
}

TEST_F(EditorShellRegistration, KeysThroughTheLoopSwitchSaveAndReportFailedWrites) {
  EditorShell shell(config());
  shell_access(shell).boot(3);
  // The script is shared between the test and the back end, so the test can queue answers and
  // inspect the requests after the shell has taken ownership of the back end.
  auto script = std::make_shared<testing::ScriptedFileDialogBackend::Script>();
  shell_access(shell).use_file_dialog_backend(
      std::make_unique<testing::ScriptedFileDialogBackend>(script));
  shell_access(shell).register_panels_stage();
  ASSERT_NE(shell_access(shell).runtime().pipeline_service(), nullptr);

  shell_access(shell).handle_event(key_down(SDLK_2, KMOD_LCTRL));
  EXPECT_EQ(shell_access(shell).runtime().pipeline_service()->mode(), ModeId::Replay);
  // Right Ctrl must work like left Ctrl, and the extra GUI modifier must not stop the chord from
  // matching.
  shell_access(shell).handle_event(key_down(SDLK_1, KMOD_RCTRL | KMOD_LGUI));
  EXPECT_EQ(shell_access(shell).runtime().pipeline_service()->mode(), ModeId::Simulation);

  // The loop's own steps: posted tasks, then the dialogs' results, on this thread.
  int completed = 0;
  // Plays one dialog from answer to result: queue the path, let the back end go on, wait for its
  // completion, then run the steps that deliver the result to the shell. The key press that opens
  // the dialog must come first. An empty optional would stand for a cancelled dialog.
  const auto answer_dialog = [&](std::optional<fs::path> path) {
    {
      // The inner block limits the lock to the push, so it is no longer held when release() and
      // the wait follow.
      std::lock_guard lock(script->mutex);
      script->answers.push_back(std::move(path));
    }
    script->release();
    // wait_completed() takes a running total, not a count for this dialog, so the counter lives
    // outside the lambda: 1 for the first answer, 2 for the second.
    ASSERT_TRUE(script->wait_completed(++completed));
    shell_access(shell).runtime().run_posted_tasks();
    // The save happens as a result of this pump, so the toast and the file can be checked as soon
    // as the lambda returns.
    shell_access(shell).runtime().file_dialogs()->pump();
  };

  // Never saved: Ctrl+S asks where; a write that fails says so.
  const auto blocked = dir_.path() / "not_a_folder";
  // A regular file takes the place of the parent folder, so writing plan.lmx below it must fail on
  // any platform, without relying on permissions.
  std::ofstream(blocked) << "x";
  shell_access(shell).handle_event(key_down(SDLK_s, KMOD_LCTRL));
  {
    std::lock_guard lock(script->mutex);
    // Asserted before opened[0] is read, as the list would be empty if Ctrl+S had not asked for a
    // path.
    ASSERT_EQ(script->opened.size(), 1U);
    EXPECT_TRUE(script->opened[0].save);
    EXPECT_EQ(script->opened[0].title, "Save Project As");
  }
  answer_dialog(blocked / "plan.lmx");
  ASSERT_TRUE(shell_access(shell).runtime().toasts().current());
  EXPECT_EQ(shell_access(shell).runtime().toasts().current()->text, "Couldn't save plan.lmx");
  EXPECT_EQ(shell_access(shell).runtime().toasts().current()->level, ToastLevel::error);
  // A failed write must not become the document's path; otherwise the next Ctrl+S would skip the
  // dialog and aim at a place that never worked.
  EXPECT_TRUE(shell_access(shell).runtime().document_service()->path().empty());
  // Cleared so that the check for no toast after the successful save cannot trip over this one.
  shell_access(shell).runtime().toasts().dismiss();

  // Save As to a good folder, then Ctrl+S writes there without asking.
  const auto folder = dir_.path() / "projects";
  fs::create_directories(folder);
  // Ctrl+Shift+S opens the second dialog of the test, which is why the count checked at the end is
  // 2.
  shell_access(shell).handle_event(key_down(SDLK_s, KMOD_LCTRL | KMOD_LSHIFT));
  answer_dialog(folder / "plan.lmx");
  EXPECT_FALSE(shell_access(shell).runtime().toasts().current());
  EXPECT_TRUE(fs::exists(folder / "plan.lmx"));
  // The folder gives way to a file of its name, so the next write cannot land.
  fs::remove_all(folder);
  std::ofstream(folder) << "x";
  shell_access(shell).handle_event(key_down(SDLK_s, KMOD_LCTRL));
  {
    std::lock_guard lock(script->mutex);
    // Still 2 after the third save: the document had a path, so Ctrl+S wrote to it directly. The
    // failure therefore reaches the user through the toast, with no dialog involved.
    EXPECT_EQ(script->opened.size(), 2U);
  }
  ASSERT_TRUE(shell_access(shell).runtime().toasts().current());
  EXPECT_EQ(shell_access(shell).runtime().toasts().current()->text, "Couldn't save plan.lmx");
}

TEST_F(EditorShellRegistration, LeftPaneHeadersServerDiagnosticsAndTheIoConsole) {
  EditorShell shell(config());
  shell_access(shell).boot(3);
  std::vector<std::string> grid_calls;
  // No frame has the number -1, so the grid reports no change until a test step picks a frame.
  int flip_inputs_on_frame = -1;
  int frame = 0;
  // Replaces the real bit grid, recording each id it is asked to draw. The return value tells the
  // console whether the word was edited, and the edit itself is made in place through the
  // reference. The hook is set before the panels are registered.
  shell_access(shell).set_io_bit_grid([&](const char* id, std::uint32_t& word) {
    grid_calls.emplace_back(id);
    if (frame == flip_inputs_on_frame && std::string(id) == "io_console_inputs") {
      word ^= 0x8U;
      return true;
    }
    return false;
  });
  shell_access(shell).register_panels_stage();
  auto* left_panel = shell_access(shell).panels().find("left_panel");
  ASSERT_NE(left_panel, nullptr);
  auto* left = shell_access(shell).left_pane();
  ASSERT_NE(left, nullptr);
  ASSERT_NE(shell_access(shell).runtime().io_state(), nullptr);

  testing::HeadlessGui gui;
  // What one frame of the left pane wrote as text.
  const auto draw = [&](LeftPaneView view, bool header) {
    left->show(view);
    std::string text;
    gui.frame([&] {
      ImGui::Begin("pane");
      ImGui::LogToBuffer();
      if (header) {
        left_panel->draw_header();
      } else {
        left_panel->draw_body();
      }
      // Copied before LogFinish(), which clears ImGui's log buffer.
      text = GImGui->LogBuffer.c_str();
      ImGui::LogFinish();
      ImGui::End();
    });
    // Advanced after drawing, so the grid callback sees the current frame's number, and between
    // calls the variable names the next frame to be drawn.
    ++frame;
    return text;
  };

  // A hidden pane has no title, so its header writes no text at all.
  EXPECT_EQ(draw(LeftPaneView::none, true), "");
  EXPECT_NE(draw(LeftPaneView::settings, true).find("Settings"), std::string::npos);
  EXPECT_NE(draw(LeftPaneView::server, true).find("ZEVA Server"), std::string::npos);

  // "Sensor Diag" starts closed; opened with no data source it says so.
  auto server = draw(LeftPaneView::server, false);
  EXPECT_NE(server.find("Sensor Diag"), std::string::npos);
  // A closed section must write neither the message nor the counters; otherwise their presence
  // later would not prove that opening it worked.
  EXPECT_EQ(server.find("No scan source attached."), std::string::npos);
  EXPECT_EQ(server.find("Cycles"), std::string::npos);
  EXPECT_NE(server.find("Logs"), std::string::npos);
  gui.frame([&] {
    ImGui::Begin("pane");
    // ImGui keeps a tree node's open state in its window's storage under the label's ID. Window
    // name and label must therefore match those used by the drawing, and the next frame then finds
    // the section open.
    ImGui::GetStateStorage()->SetInt(ImGui::GetID("Sensor Diag"), 1);
    ImGui::End();
  });
  server = draw(LeftPaneView::server, false);
  // Comparing positions checks the order in which the counters are written, not just that they
  // appear.
  EXPECT_LT(server.find("Cycles"), server.find("Boundary miss"));
  EXPECT_LT(server.find("Boundary miss"), server.find("Overruns"));
  // Only the source is removed; the section stays open through ImGui's storage, so the next frame
  // shows the message in place of the counters.
  shell_access(shell).runtime().pipeline()->detach_module();
  server = draw(LeftPaneView::server, false);
  EXPECT_NE(server.find("No scan source attached."), std::string::npos);
  EXPECT_EQ(server.find("Cycles"), std::string::npos);

  // The console writes back only the word the grid changed, and nothing on opening.
  shell_access(shell).runtime().io_state()->set_console_inputs(0x21U);
  shell_access(shell).runtime().io_state()->set_manual_outputs(0x14U);
  // The ids of earlier frames are dropped, so the comparison below covers exactly one frame of the
  // console.
  grid_calls.clear();
  const auto console = draw(LeftPaneView::io_console, false);
  EXPECT_NE(console.find("18 bits, logical (1 = ON)."), std::string::npos);
  // Inputs are drawn before outputs, each once. Both calls returned false, so the two words must
  // keep the values just set.
  EXPECT_EQ(grid_calls,
            (std::vector<std::string>{"io_console_inputs", "io_console_outputs_manual"}));
  EXPECT_EQ(shell_access(shell).runtime().io_state()->console_inputs(), 0x21U);
  EXPECT_EQ(shell_access(shell).runtime().io_state()->manual_outputs(), 0x14U);
  // Selects the next frame for the edit, as the counter has already moved past the last one.
  flip_inputs_on_frame = frame;
  (void)draw(LeftPaneView::io_console, false);
  // The edit toggles 0x8 in the inputs: 0x21 ^ 0x8 = 0x29. The outputs keep 0x14, which shows that
  // a change to one word does not write the other.
  EXPECT_EQ(shell_access(shell).runtime().io_state()->console_inputs(), 0x29U);
  EXPECT_EQ(shell_access(shell).runtime().io_state()->manual_outputs(), 0x14U);
}

}  // namespace
}  // namespace kv::editor
