#include "shell/editor_shell.h"

#include <SDL.h>

#include <algorithm>
#include <utility>

#include "panels/about_dialog.h"
#include "panels/splash_screen.h"
#include "platform/taskbar_controller.h"
#include "runtime/editor_runtime.h"
#include "runtime/shutdown_step.h"
#include "settings/gateway_settings_file.h"
#include "shell/canvas_tools_controller.h"
#include "shell/editor_frame.h"
#include "shell/editor_graphics.h"
#include "shell/panel_view_models.h"
#include "shell/service_views.h"
#include "view_models/animation_playback_coordinator.h"
#include "view_models/component_kind_hooks.h"
#include "view_models/connection_view_model.h"
#include "view_models/viewport_view_model.h"
#include "widgets/in_app_file_dialog.h"
#include "widgets/lua_row.h"

namespace kv::editor {

// Where the runtime's title coordinator sets the window title, the taskbar badge shows the
// workspace's colour and the instance's tag (nothing before the button is made), and the update
// check's banner record turns into what the banner draws.
struct EditorShell::RuntimeSinks {
  class WindowTitle final : public ITitleSink {
   public:
    explicit WindowTitle(const EditorShell& shell) : shell_(shell) {}
    bool has_window() const override {
      return shell_.graphics_ && shell_.graphics_->window.window() != nullptr;
    }
    void set_title(const std::string& title) override {
      if (SDL_Window* window = shell_.graphics_ ? shell_.graphics_->window.window() : nullptr) {
        SDL_SetWindowTitle(window, title.c_str());
      }
    }

   private:
    const EditorShell& shell_;
  };
  class TaskbarBadge final : public ITaskbarBadgeSink {
   public:
    explicit TaskbarBadge(const EditorShell& shell) : shell_(shell) {}
    void show_badge(const std::string& tag, std::uint32_t argb) override {
      if (shell_.taskbar_) shell_.taskbar_->set_overlay_badge(tag, argb);
    }

   private:
    const EditorShell& shell_;
  };
  // The close for an installer that was started.
  class Update final : public IUpdateSink {
   public:
    explicit Update(EditorShell& shell) : shell_(shell) {}
    void update_banner_changed() override {
      const EditorUpdateBanner& banner = shell_.runtime_->updates().banner();
      shell_.frame_->update_banner = update_banner_state_from(
          banner.model, banner.model.visible ? banner.installer_path : std::string());
      shell_.frame_->update_banner.open_url = [&runtime = *shell_.runtime_](std::string_view url) {
        runtime.url_launcher().open(url);
      };
    }
    void installer_started() override { shell_.request_close_(); }

   private:
    EditorShell& shell_;
  };

  explicit RuntimeSinks(EditorShell& shell) : title(shell), badge(shell), update(shell) {}

  WindowTitle title;
  TaskbarBadge badge;
  Update update;
};

EditorShell::EditorShell(EditorConfig config)
    : sinks_(std::make_unique<RuntimeSinks>(*this)),
      runtime_(std::make_unique<EditorRuntime>(std::move(config))),
      splash_logo_(std::make_unique<SplashLogo>()),
      frame_(std::make_unique<EditorFrameState>()),
      views_(std::make_unique<ServiceViews>(*runtime_)),
      view_models_(std::make_unique<PanelViewModels>()) {
  canvas_tools_ = std::make_unique<CanvasToolsController>(CanvasToolsController::Links{
      *runtime_, input_router_, arbiter_, [this] { return views_->viewport(); },
      [this]() -> CanvasCamera* { return camera_ ? &*camera_ : nullptr; },
      [this] {
        if (!graphics_) return std::array<float, 2>{0.0F, 0.0F};
        return std::array<float, 2>{static_cast<float>(graphics_->window.pixel_width()),
                                    static_cast<float>(graphics_->window.pixel_height())};
      },
      [this]() -> WindowCursors* { return graphics_ ? &graphics_->window.cursors() : nullptr; },
      [this] { return view_models_->playback_coordinator.get(); },
      [this] { return views_->animation_model(); },
      [this] { return view_models_->canvas_actions.get(); },
      [this](const SDL_Event& event) { return handle_shortcut_key_(event); }});
  runtime_->set_title_sink(&sinks_->title);
  runtime_->set_taskbar_badge_sink(&sinks_->badge);
  runtime_->set_update_sink(&sinks_->update);
  runtime_->set_hooks(make_runtime_hooks_());
}

EditorShell::~EditorShell() { shutdown_(); }

RuntimeHooks EditorShell::make_runtime_hooks_() {
  RuntimeHooks hooks;
  hooks.file_dialog_backend = [] { return make_default_file_dialog_backend(); };
  hooks.pose_resolver = [](kv::ecs::Registry& registry) { return make_pose_resolver(registry); };
  // Lua workbench: the live stages' lines go to the Lua rows (the factory holds the rows'
  // queues, not the rows, so a stage that logs after the shell is gone is harmless).
  hooks.lua_log_sink = frame_->lua_rows.live_log_sinks();
  hooks.workspace_changed = [this](kv::runtime::ModeId workspace) { follow_workspace_(workspace); };
  hooks.document_changed = [this] {
    if (view_models_->playback_coordinator) view_models_->playback_coordinator->pending = true;
  };
  hooks.fill_editor_prefs = [this](EditorPrefs& p) { fill_editor_prefs_(p); };
  // Gateway workspace: the endpoint, mode, window and options as the connection pane holds
  // them, so the next run offers the scanner the user last pointed at.
  hooks.save_panel_settings = [this] {
    shutdown_step("saving the gateway settings", [&] {
      if (view_models_->connection)
        save_gateway_settings(runtime_->refused_settings(),
                              view_models_->connection->to_settings());
    });
  };
  hooks.release_panels = [this] { release_panels_(); };
  hooks.release_views = [this] {
    release_lua_row_slots_();  // Lua workbench
    views_->release();
  };
  return hooks;
}

void EditorShell::boot_(int count) {
  count = std::clamp(count, 0, 3);
  while (runtime_->stages_run() < count) {
    const int stage = runtime_->stages_run();
    runtime_->boot(stage + 1);
    // "Building services": the shell's objects over the runtime's services.
    if (stage == 1) {
      views_->build();
      install_lua_row_slots_();  // Lua workbench
      canvas_range_provider_ = [this] { return sole_sensor_max_range_m_(); };
    }
  }
}

}  // namespace kv::editor
