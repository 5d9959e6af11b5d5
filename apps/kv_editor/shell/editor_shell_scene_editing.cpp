// The scene outliner in the left pane and the properties inspector in the right pane's
// "Selection" section.

#include <imgui.h>

#include "kv/core/logging.h"
#include "panels/properties_inspector.h"
#include "panels/scene_outliner.h"
#include "shell/editor_shell.h"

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
  if (!scene_model_) return;
  log_panel_origin("scene outliner", scene_outliner_logged_);
  draw_scene_outliner(frame_.outliner, *scene_model_);
}

void EditorShell::wire_scene_editing_() {
  if (contextual_) {
    contextual_->views.properties_inspector = [this](PropertiesViewModel& properties,
                                                     AnimationPanelViewModel* animation) {
      log_panel_origin("properties inspector", properties_inspector_logged_);
      draw_properties_inspector(frame_.value_drags, properties, animation);
    };
  }
  if (runtime_.document_service()) {
    scene_editing_document_connection_ = runtime_.document_service()->document_replaced().connect(
        [this] { frame_.outliner.reset_rename(); });
  }
}

}  // namespace kv::editor
