// The scene outliner in the left pane and the properties inspector in the right pane's
// "Selection" section.

#include <imgui.h>

#include "kv/core/logging.h"
#include "panels/properties_inspector.h"
#include "panels/scene_outliner.h"
#include "runtime/editor_runtime.h"
#include "shell/editor_frame.h"
#include "shell/editor_shell.h"
#include "shell/panel_view_models.h"
#include "shell/service_views.h"

namespace kv::editor {
namespace {

// Where a panel's content begins, logged whenever it moves: what a look at the window's
// picture goes by, as with the canvas.
void log_panel_origin(const char* what, std::array<int, 3>& logged) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const std::array<int, 3> now = {static_cast<int>(at.x), static_cast<int>(at.y),
                                  static_cast<int>(ImGui::GetContentRegionAvail().x)};
  if (now == logged) return;
  logged = now;
  kv::core::logger()->info("{}: {},{} {}", what, now[0], now[1], now[2]);
}

}  // namespace

void EditorShell::draw_scene_view_() {
  if (!views_->scene_model()) return;
  log_panel_origin("scene outliner", frame_->scene_outliner_logged);
  draw_scene_outliner(frame_->outliner, *views_->scene_model());
}

void EditorShell::wire_scene_editing_() {
  if (view_models_->contextual) {
    view_models_->contextual->views.properties_inspector =
        [this](PropertiesViewModel& properties, AnimationPanelViewModel* animation) {
          log_panel_origin("properties inspector", frame_->properties_inspector_logged);
          draw_properties_inspector(frame_->value_drags, properties, animation);
        };
  }
  if (runtime_->document_service()) {
    view_models_->scene_editing_document_connection =
        runtime_->document_service()->document_replaced().connect(
            [this] { frame_->outliner.reset_rename(); });
  }
}

}  // namespace kv::editor
