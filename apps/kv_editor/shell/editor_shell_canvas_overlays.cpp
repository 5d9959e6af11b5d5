// Canvas actions in the shell: the canvas actions with their auto-key hook, the animation
// panel's keying request and the clipboard emptied for a new document. The frame draws their
// context menu and the canvas overlays.

#include "canvas/canvas_actions.h"
#include "runtime/editor_runtime.h"
#include "shell/editor_shell.h"
#include "shell/panel_view_models.h"
#include "shell/service_views.h"
#include "view_models/animation_panel_view_model.h"
#include "view_models/animation_playback_coordinator.h"

namespace kv::editor {

void EditorShell::auto_key_property_(kv::ecs::Entity entity, std::uint32_t property_id) {
  // The edit already shows the values at the playhead: applying the action again there would
  // put the old keyed values back.
  if (view_models_->playback_coordinator) {
    view_models_->playback_coordinator->last_applied_frame = runtime_->playback().current_frame();
    view_models_->playback_coordinator->pending = false;
  }
  if (!views_->animation_model() || !views_->animation_model()->auto_key ||
      !runtime_->selection() || !runtime_->selection()->has_selection()) {
    return;
  }
  views_->animation_model()->insert_keyframe(entity, property_id);
}

void EditorShell::wire_canvas_actions_() {
  view_models_->canvas_actions = std::make_unique<CanvasActions>(
      runtime_->registry(), runtime_->history(), runtime_->pipeline_service(),
      runtime_->selection(), &runtime_->toasts(), views_->animation_model(),
      [this] { return layout_root_.get(); });
  view_models_->canvas_actions->set_property_hook(
      [this](kv::ecs::Entity entity, std::uint32_t property_id) {
        auto_key_property_(entity, property_id);
      });
  if (views_->animation_model()) {
    views_->animation_model()->on_insert_requested = [this] {
      if (view_models_->canvas_actions) view_models_->canvas_actions->insert_keyframe(false);
    };
  }
  if (runtime_->document_service()) {
    view_models_->canvas_actions_document_connection =
        runtime_->document_service()->document_replaced().connect([this] {
          if (view_models_->canvas_actions) view_models_->canvas_actions->clear_clipboard();
        });
  }
}

}  // namespace kv::editor
