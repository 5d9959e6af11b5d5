#include "shell/editor_shell.h"

#include <SDL.h>

#include <algorithm>
#include <utility>

#include "runtime/shutdown_step.h"
#include "settings/gateway_settings_file.h"
#include "view_models/component_kind_hooks.h"
#include "widgets/in_app_file_dialog.h"
#include "widgets/lua_row.h"

namespace kv::editor {

EditorShell::EditorShell(EditorConfig config) : runtime_(std::move(config)) {
  runtime_.set_title_sink(&title_sink_);
  runtime_.set_taskbar_badge_sink(&badge_sink_);
  runtime_.set_update_sink(&update_sink_);
  runtime_.set_hooks(make_runtime_hooks_());
}

EditorShell::~EditorShell() { shutdown_(); }

RuntimeHooks EditorShell::make_runtime_hooks_() {
  RuntimeHooks hooks;
  hooks.file_dialog_backend = [] { return make_default_file_dialog_backend(); };
  hooks.pose_resolver = [](kv::ecs::Registry& registry) { return make_pose_resolver(registry); };
  // Lua workbench: the live stages' lines go to the Lua rows (the factory holds the rows'
  // queues, not the rows, so a stage that logs after the shell is gone is harmless).
  hooks.lua_log_sink = frame_.lua_rows.live_log_sinks();
  hooks.workspace_changed = [this](kv::runtime::ModeId workspace) { follow_workspace_(workspace); };
  hooks.document_changed = [this] {
    if (playback_coordinator_) playback_coordinator_->pending = true;
  };
  hooks.fill_editor_prefs = [this](EditorPrefs& p) { fill_editor_prefs_(p); };
  // Gateway workspace: the endpoint, mode, window and options as the connection pane holds
  // them, so the next run offers the scanner the user last pointed at.
  hooks.save_panel_settings = [this] {
    shutdown_step("saving the gateway settings", [&] {
      if (connection_vm_) save_gateway_settings(connection_vm_->to_settings());
    });
  };
  hooks.release_panels = [this] { release_panels_(); };
  hooks.release_views = [this] {
    release_lua_row_slots_();  // Lua workbench
    release_shell_services_();
  };
  return hooks;
}

CanvasToolsController::Links EditorShell::canvas_tools_links_() {
  return CanvasToolsController::Links{
      runtime_,
      input_router_,
      arbiter_,
      [this] { return viewport_.get(); },
      [this]() -> CanvasCamera* { return camera_ ? &*camera_ : nullptr; },
      [this] {
        if (!graphics_) return std::array<float, 2>{0.0F, 0.0F};
        return std::array<float, 2>{static_cast<float>(graphics_->window.pixel_width()),
                                    static_cast<float>(graphics_->window.pixel_height())};
      },
      [this] { return playback_coordinator_.get(); },
      [this] { return canvas_actions_.get(); },
      [this](const SDL_Event& event) { return handle_shortcut_key_(event); }};
}

bool EditorShell::WindowTitleSink::has_window() const {
  return shell_.graphics_ && shell_.graphics_->window.window() != nullptr;
}

void EditorShell::WindowTitleSink::set_title(const std::string& title) {
  if (SDL_Window* window = shell_.graphics_ ? shell_.graphics_->window.window() : nullptr) {
    SDL_SetWindowTitle(window, title.c_str());
  }
}

void EditorShell::TaskbarBadgeSink::show_badge(const std::string& tag, std::uint32_t argb) {
  if (shell_.taskbar_) shell_.taskbar_->set_overlay_badge(tag, argb);
}

void EditorShell::boot(int count) {
  count = std::clamp(count, 0, 3);
  while (runtime_.stages_run() < count) {
    const int stage = runtime_.stages_run();
    runtime_.boot(stage + 1);
    // "Building services": the shell's objects over the runtime's services.
    if (stage == 1) {
      build_shell_services_();
      install_range_provider_();
    }
  }
}

}  // namespace kv::editor
