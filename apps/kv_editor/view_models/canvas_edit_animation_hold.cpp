#include "view_models/canvas_edit_animation_hold.h"

#include "kv/scene/components.h"
#include "view_models/animation_panel_view_model.h"
#include "view_models/animation_playback_coordinator.h"

namespace kv::editor {

void hold_animation_for_canvas_edit(AnimationPlaybackCoordinator* coordinator) {
  // Re-applying the animation now would put the entity back under the pointer.
  if (coordinator != nullptr) coordinator->suspended = true;
}

void finish_canvas_transform(AnimationPlaybackCoordinator* coordinator,
                             AnimationPanelViewModel* panel,
                             kv::animation::PlaybackController& playback,
                             IDocumentService* document, kv::ecs::Entity entity) {
  if (coordinator != nullptr) coordinator->suspended = false;
  if (panel == nullptr || !panel->auto_key) {
    if (coordinator != nullptr) {
      coordinator->last_applied_frame = playback.current_frame();
      coordinator->pending = false;
    }
    return;
  }
  kv::animation::PlaybackController& playhead = panel->playhead();
  if (playhead.is_playing()) playhead.set_playing(false);
  if (document == nullptr) return;
  kv::ecs::Registry& registry = document->registry();
  // A deleted entity's id must not gain keys.
  if (!registry.alive(entity) || !registry.has<kv::scene::Transform2D>(entity)) return;
  panel->auto_key_transform("Auto-key transform", registry, entity, playhead.current_frame());
}

}  // namespace kv::editor
