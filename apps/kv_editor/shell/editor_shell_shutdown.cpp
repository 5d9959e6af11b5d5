// Settings at exit and the teardown: the runtime's fixed order, with the shell's steps hooked in
// (EditorShell::make_runtime_hooks_) and the window closed last.

#include <exception>

#include <imgui.h>

#include "kv/core/logging.h"
#include "runtime/shutdown_step.h"
#include "settings/gateway_settings_file.h"
#include "shell/editor_shell.h"

namespace kv::editor {

void EditorShell::save_settings() {
  try {
    // Windowless, everything the window, the canvas and the panels would own comes from the
    // preferences as loaded, so a run without a window loses none of them.
    EditorPrefs p;
    p.theme_choice = ui::ThemeChoice::system;
    if (runtime_.preferences() != nullptr) {
      p.theme_choice =
          ui::parse_theme_choice(runtime_.preferences()->get_string("theme").value_or(""));
    }
    // The user's scale without the monitor's; the loaded one while no GUI runs.
    p.ui_scale = prefs_.ui_scale;
    if (graphics_ && graphics_->gui_ready && ImGui::GetCurrentContext() != nullptr) {
      const float font_scale = ImGui::GetIO().FontGlobalScale;
      const float display = graphics_->display_scale;
      p.ui_scale = display > 0.0F ? font_scale / display : font_scale;
    }
    p.recording_next_path = runtime_.recording_path();
    // The workspace in use now is the one the next run restores.
    p.last_active_mode = runtime_.pipeline_service() != nullptr
                             ? runtime_.pipeline_service()->mode()
                             : prefs_.last_active_mode;
    p.window_x = prefs_.window_x;
    p.window_y = prefs_.window_y;
    p.window_width = prefs_.window_width;
    p.window_height = prefs_.window_height;
    p.window_maximized = prefs_.window_maximized;
    saved_canvas_view_prefs_(p);
    p.canvas_buffer_size = prefs_.canvas_buffer_size;
    // The camera, the frame history size and the colour filter from the canvas when it exists.
    // The measurement units are not filled and go back to their defaults.
    fill_canvas_prefs_(p);
    fill_scan_views_prefs_(p);  // Scan views, exports and step statistics
    fill_animation_prefs_(p);
    fill_curve_view_prefs_(p);  // Animation curve editor
    p.update_check_on_launch = prefs_.update_check_on_launch;
    p.update_dismissed_version = prefs_.update_dismissed_version;
    p.tools_last_obstacle = prefs_.tools_last_obstacle;
    p.tools_last_detection = prefs_.tools_last_detection;
    p.tools_last_atmosphere = prefs_.tools_last_atmosphere;
    p.tools_last_annotation = prefs_.tools_last_annotation;
    // Canvas tools: the remembered tools once the boot has loaded them.
    if (canvas_tools_.active_tool() != nullptr) canvas_tools_.fill_prefs(p);
    save_editor_prefs(p);
  } catch (const std::exception& e) {
    kv::core::logger()->error("saving editor_prefs failed: {}", e.what());
  }
  // Gateway workspace: the endpoint, mode, window and options as the connection pane holds
  // them, so the next run offers the scanner the user last pointed at.
  shutdown_step("saving the gateway settings", [&] {
    if (connection_vm_) save_gateway_settings(connection_vm_->to_settings());
  });
  // The shell preferences and the recent files.
  runtime_.save_settings();
}

void EditorShell::shutdown_() {
  // Its threads post to the task queue: they stop before anything else goes.
  shutdown_step("stopping the update check", [&] { update_.controller.reset(); });
  // The panels and view models leave at their points of the runtime's order (its hooks).
  runtime_.shutdown();
  shutdown_step("closing the window", [&] {
    taskbar_.reset();
    graphics_.reset();
  });
}

}  // namespace kv::editor
