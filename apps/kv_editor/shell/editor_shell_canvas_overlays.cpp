// Canvas actions in the shell: the canvas actions with their auto-key hook, the animation
// panel's keying request and the clipboard emptied for a new document. The frame draws their
// context menu and the canvas overlays.

#include "shell/editor_shell.h"

namespace kv::editor {

void EditorShell::auto_key_property_(kv::ecs::Entity entity, std::uint32_t property_id) {
  // The edit already shows the values at the playhead: applying the action again there would
  // put the old keyed values back.
  if (playback_coordinator_) {
    playback_coordinator_->last_applied_frame = runtime_.playback().current_frame();
    playback_coordinator_->pending = false;
  }
  if (!animation_model_ || !animation_model_->auto_key || !runtime_.selection() ||
      !runtime_.selection()->has_selection()) {
    return;
  }
  animation_model_->insert_keyframe(entity, property_id);
}

void EditorShell::wire_canvas_actions_() {
  canvas_actions_ = std::make_unique<CanvasActions>(
      runtime_.registry(), runtime_.history(), runtime_.pipeline_service(), runtime_.selection(),
      &runtime_.toasts(), animation_model_.get(), [this] { return layout_root_.get(); });
  canvas_actions_->set_property_hook([this](kv::ecs::Entity entity, std::uint32_t property_id) {
    auto_key_property_(entity, property_id);
  });
  if (animation_model_) {
    animation_model_->on_insert_requested = [this] {
      if (canvas_actions_) canvas_actions_->insert_keyframe(false);
    };
  }
  if (runtime_.document_service()) {
    canvas_actions_document_connection_ =
        runtime_.document_service()->document_replaced().connect([this] {
          if (canvas_actions_) canvas_actions_->clear_clipboard();
        });
  }
}

}  // namespace kv::editor
