#pragma once
// The shell with its canvas at a known place, driven through its own event handling
// (arbitration, router, canvas input, tool) on the real store, history and document service, in
// a headless GUI context: the fixture of the canvas tools' shell tests.

#include <SDL.h>
#include <imgui.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/project_file.h"
#include "platform/gui_keys.h"
#include "services/tests/scripted_file_dialogs.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor {

class EditorShellToolsTest : public testing::ShellTest {
 protected:
  EditorShellToolsTest() {
    shell_ = std::make_unique<EditorShell>(config());
    shell_access(*shell_).boot(2);
    // 50 px a metre; world (0, 0) at window (440, 340); rulers above y 40 and left of x 40.
    shell_access(*shell_).viewport()->canvas_rect = CanvasRect{40.0F, 40.0F, 800.0F, 600.0F};
    shell_access(*shell_).viewport()->camera = CanvasCamera{};
    shell_access(*shell_).use_file_dialog_backend(
        std::make_unique<testing::ScriptedFileDialogBackend>(dialogs_));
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
    return kv::scene::write_project_json(shell_access(*shell_).runtime().registry(),
                                         shell_access(*shell_).runtime().document(), properties_);
  }
  kv::ecs::Entity add_box(float x, float y) {
    auto& reg = shell_access(*shell_).runtime().registry();
    const auto e = reg.create();
    reg.emplace_or_replace(e, kv::scene::Transform2D{x, y, 0.0F, 1.0F, 1.0F});
    reg.emplace_or_replace(e, kv::scene::ShapeGeometry::rectangle(1.0F, 1.0F));
    reg.emplace_or_replace(e, kv::scene::EntityName{"Box"});
    reg.emplace<kv::scene::Selectable>(e);
    reg.emplace<kv::scene::Obstacle>(e);
    return e;
  }
  // A selectable obstacle path through `vertices`, in world metres.
  kv::ecs::Entity add_polyline(std::vector<kv::core::Vec2> vertices) {
    auto& reg = shell_access(*shell_).runtime().registry();
    const auto e = reg.create();
    reg.emplace_or_replace(e, kv::scene::Transform2D{});
    reg.emplace_or_replace(e, kv::scene::ShapeGeometry::polyline(std::move(vertices)));
    reg.emplace<kv::scene::Selectable>(e);
    reg.emplace<kv::scene::Obstacle>(e);
    return e;
  }
  // Every action's tracks of the live, named entities, by entity name: what an undo must give
  // back whatever ids the entities carry now.
  using NamedTracks =
      std::map<std::string, std::map<std::string, std::vector<kv::animation::Track>>>;
  NamedTracks named_tracks() const {
    const auto& reg = shell_access(*shell_).runtime().registry();
    NamedTracks out;
    for (const auto& [name, action] :
         shell_access(*shell_).runtime().document().animation.actions) {
      auto& by_entity = out[name];
      for (const auto& [entity, tracks] : action.tracks) {
        if (reg.alive(entity) && reg.has<kv::scene::EntityName>(entity)) {
          by_entity[reg.get<kv::scene::EntityName>(entity).name] = tracks;
        }
      }
    }
    return out;
  }
  // Tracks kept under ids that no live entity has.
  std::size_t orphaned_tracks() const {
    const auto& reg = shell_access(*shell_).runtime().registry();
    std::size_t orphaned = 0;
    for (const auto& [name, action] :
         shell_access(*shell_).runtime().document().animation.actions) {
      for (const auto& [entity, tracks] : action.tracks) orphaned += reg.alive(entity) ? 0 : 1;
    }
    return orphaned;
  }
  // The timeline's muted, solo, locked and hidden rows and its collapsed entities, by entity
  // name.
  std::set<std::string> named_row_state() const {
    const auto& reg = shell_access(*shell_).runtime().registry();
    const AnimationPanelState& state = shell_access(*shell_).animation_model()->state;
    const auto name_of = [&](std::uint32_t e) {
      return reg.alive(e) && reg.has<kv::scene::EntityName>(e)
                 ? reg.get<kv::scene::EntityName>(e).name
                 : "#" + std::to_string(e);
    };
    std::set<std::string> out;
    const std::pair<const char*, const std::unordered_set<std::uint64_t>*> sets[] = {
        {"muted", &state.muted},
        {"solo", &state.solo},
        {"locked", &state.locked},
        {"hidden", &state.hidden}};
    for (const auto& [what, members] : sets) {
      for (const std::uint64_t channel : *members) {
        out.insert(std::string(what) + " " + name_of(static_cast<std::uint32_t>(channel)) + " " +
                   std::to_string(channel >> 32U));
      }
    }
    for (const std::uint32_t e : state.collapsed_obstacles) out.insert("collapsed " + name_of(e));
    return out;
  }
  // A named box with tracks: position x and y in the active action, rotation in "Walk".
  kv::ecs::Entity animated_box(const std::string& name, float x, float y) {
    auto& reg = shell_access(*shell_).runtime().registry();
    const auto e = add_box(x, y);
    reg.emplace_or_replace(e, kv::scene::EntityName{name});
    auto& animation = shell_access(*shell_).runtime().document().animation;
    namespace an = kv::animation;
    const auto keys = [](float a, float b) {
      return std::vector<an::Keyframe>{{1.0F, a, an::Interpolation::bezier, {}, {}},
                                       {50.0F, b, an::Interpolation::bezier, {}, {}}};
    };
    animation.active_action()->track(e, an::fnv1a_32("position_x")) = keys(x, x + 1.0F);
    animation.active_action()->track(e, an::fnv1a_32("position_y")) = keys(y, y - 1.0F);
    auto& walk = animation.actions["Walk"];
    walk.name = "Walk";
    walk.track(e, an::fnv1a_32("rotation")) = keys(0.0F, 90.0F);
    return e;
  }
  // One GUI frame with the in-place text editor drawn; `input` changes the GUI's input before
  // it, between frames, as the loop feeds it.
  void text_frame(const std::function<void()>& input = {}) {
    ImGui::EndFrame();
    if (input) input();
    ImGui::NewFrame();
    tools().draw_text_editor();
  }
  // Ctrl+A in the open in-place editor; `then` changes the input of the frame that lets the
  // keys go.
  void select_all_text_then(const std::function<void()>& then) {
    ImGuiIO& io = ImGui::GetIO();
    text_frame([&] {
      io.KeyCtrl = true;
      io.KeysDown[io.KeyMap[ImGuiKey_A]] = true;
    });
    text_frame([&] {
      io.KeysDown[io.KeyMap[ImGuiKey_A]] = false;
      io.KeyCtrl = false;
      then();
    });
  }
  // A left click outside the in-place editor, which commits it and switches to select.
  void click_outside_text() {
    ImGuiIO& io = ImGui::GetIO();
    text_frame([&] { io.MousePos = ImVec2(10.0F, 700.0F); });
    text_frame([&] { io.MouseDown[0] = true; });
    text_frame([&] { io.MouseDown[0] = false; });
  }
  // Every file dialog asked for, none answered.
  std::size_t dialogs_opened() const {
    std::lock_guard lock(dialogs_->mutex);
    return dialogs_->opened.size();
  }
  CanvasToolsController& tools() const { return shell_access(*shell_).canvas_tools(); }
  ToolMode active_mode() const { return tools().active_tool()->mode(); }

  testing::HeadlessGui gui_{{.open_frame = true}};
  kv::animation::PropertyRegistry properties_;
  std::shared_ptr<testing::ScriptedFileDialogBackend::Script> dialogs_ =
      std::make_shared<testing::ScriptedFileDialogBackend::Script>();
  std::unique_ptr<EditorShell> shell_;
};

}  // namespace kv::editor
