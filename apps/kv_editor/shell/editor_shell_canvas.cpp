// The canvas's view model on the shell's services, and what of it outlives a run.

#include <chrono>

#include "shell/editor_shell.h"

namespace kv::editor {

void EditorShell::make_viewport_model_() {
  ViewportViewModel::Sources sources;
  sources.current_frame = [this]() -> const kv::devices::ScanFrame* {
    return runtime_.scan_stream() ? runtime_.scan_stream()->current() : nullptr;
  };
  sources.profile = [this]() -> const kv::devices::DeviceProfile* {
    viewport_profile_ =
        runtime_.pipeline() ? runtime_.pipeline()->profile() : runtime_.config().profile;
    return &viewport_profile_;
  };
  sources.document_grid = [this]() -> kv::scene::GridSettings* {
    return runtime_.document_service() ? &runtime_.document_service()->document().grid : nullptr;
  };
  sources.registry = [this]() -> const kv::ecs::Registry* { return &runtime_.registry(); };
  sources.gui_time = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  viewport_ = std::make_unique<ViewportViewModel>(std::move(sources));
  // The window the render reads is the document's; the preferences keep it for the next run.
  viewport_->filter_hook = [this](float min_t, float max_t) {
    if (runtime_.document_service()) {
      auto& grid = runtime_.document_service()->document().grid;
      grid.scan_color_filter_min_t = min_t;
      grid.scan_color_filter_max_t = max_t;
    }
    runtime_.editor_prefs().canvas_scan_color_filter_min_t = min_t;
    runtime_.editor_prefs().canvas_scan_color_filter_max_t = max_t;
  };
  const EditorPrefs& prefs = runtime_.editor_prefs();
  viewport_->frames.set_capacity(prefs.canvas_buffer_size);
  if (prefs.canvas_camera_saved) {
    viewport_->camera.zoom = prefs.canvas_camera_zoom;
    viewport_->camera.pan_x = prefs.canvas_camera_pan_x;
    viewport_->camera.pan_y = prefs.canvas_camera_pan_y;
  }
}

void EditorShell::fill_canvas_prefs_(EditorPrefs& p) const {
  if (!viewport_) return;
  p.canvas_buffer_size = static_cast<std::int32_t>(viewport_->frames.capacity());
  // A canvas never shown keeps an unfitted default camera: saving it would stop the next run
  // from fitting the scene.
  const CanvasRect& rect = viewport_->canvas_rect;
  const bool shown = rect.width > 0.0F && rect.height > 0.0F;
  if (!shown && !runtime_.editor_prefs().canvas_camera_saved) return;
  p.canvas_camera_saved = true;
  p.canvas_camera_zoom = viewport_->camera.zoom;
  p.canvas_camera_pan_x = viewport_->camera.pan_x;
  p.canvas_camera_pan_y = viewport_->camera.pan_y;
}

}  // namespace kv::editor
