// Settings at exit and the teardown: the runtime writes the files and runs its fixed order, with
// the shell's keys and steps hooked in (EditorShell::make_runtime_hooks_); the window closes
// last.

#include <imgui.h>

#include "platform/taskbar_controller.h"
#include "runtime/editor_runtime.h"
#include "runtime/shutdown_step.h"
#include "shell/canvas_tools_controller.h"
#include "shell/editor_graphics.h"
#include "shell/editor_shell.h"
#include "shell/service_views.h"

namespace kv::editor {

void EditorShell::fill_editor_prefs_(EditorPrefs& p) const {
  // Windowless, everything the window, the canvas and the panels would own comes from the
  // preferences as loaded, so a run without a window loses none of them.
  const EditorPrefs& loaded = runtime_->editor_prefs();
  // The user's scale without the monitor's; the loaded one while no GUI runs.
  p.ui_scale = loaded.ui_scale;
  if (graphics_ && graphics_->gui_ready && ImGui::GetCurrentContext() != nullptr) {
    const float font_scale = ImGui::GetIO().FontGlobalScale;
    const float display = graphics_->display_scale;
    p.ui_scale = display > 0.0F ? font_scale / display : font_scale;
  }
  p.window_x = loaded.window_x;
  p.window_y = loaded.window_y;
  p.window_width = loaded.window_width;
  p.window_height = loaded.window_height;
  p.window_maximized = loaded.window_maximized;
  saved_canvas_view_prefs_(p);
  p.canvas_buffer_size = loaded.canvas_buffer_size;
  // The camera, the frame history size, the animation panel and the curve view from the views
  // over the services, as loaded where they were never built. The measurement units are not
  // filled and go back to their defaults.
  views_->fill_prefs(p);
  fill_scan_views_prefs_(p);  // Scan views, exports and step statistics
  p.tools_last_obstacle = loaded.tools_last_obstacle;
  p.tools_last_detection = loaded.tools_last_detection;
  p.tools_last_atmosphere = loaded.tools_last_atmosphere;
  p.tools_last_annotation = loaded.tools_last_annotation;
  // Canvas tools: the remembered tools once the boot has loaded them.
  if (canvas_tools_->active_tool() != nullptr) canvas_tools_->fill_prefs(p);
}

void EditorShell::shutdown_() {
  // The update check stops first, then the panels and view models leave at their points of the
  // runtime's order (its hooks).
  runtime_->shutdown();
  shutdown_step("closing the window", [&] {
    taskbar_.reset();
    graphics_.reset();
  });
}

}  // namespace kv::editor
