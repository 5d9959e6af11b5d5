#include "view_models/canvas_edit_animation_hold.h"

#include "kv/scene/components.h"
#include "view_models/animation_panel_view_model.h"
#include "view_models/animation_playback_coordinator.h"

namespace kv::editor {

namespace {

// Applied "as of now": the next application comes when the playhead moves.
void keep_edited_pose(AnimationPlaybackCoordinator& coordinator,
                      const kv::animation::PlaybackController& playback) {
  coordinator.last_applied_frame = playback.current_frame();
  coordinator.pending = false;
}

}  // namespace

void hold_animation_for_canvas_edit(AnimationPlaybackCoordinator* coordinator) {
  // Re-applying the animation now would put the entity back under the pointer.
  if (coordinator != nullptr) coordinator->suspended = true;
}

void end_canvas_edit_hold(AnimationPlaybackCoordinator* coordinator,
                          const kv::animation::PlaybackController& playback) {
  if (coordinator == nullptr || !coordinator->suspended) return;
  coordinator->suspended = false;
  keep_edited_pose(*coordinator, playback);
}

void finish_canvas_transform(AnimationPlaybackCoordinator* coordinator,
                             AnimationPanelViewModel* animation,
                             const kv::animation::PlaybackController& playback,
                             kv::ecs::Registry& registry, kv::ecs::Entity entity) {
  if (coordinator != nullptr) coordinator->suspended = false;
  if (animation == nullptr || !animation->auto_key) {
    if (coordinator != nullptr) keep_edited_pose(*coordinator, playback);
    return;
  }
  // The key goes where the playhead stands, so it must stand still.
  kv::animation::PlaybackController& playhead = animation->playhead();
  if (playhead.is_playing()) playhead.set_playing(false);
  // A deleted entity's id must not gain keys.
  if (!registry.alive(entity) || !registry.has<kv::scene::Transform2D>(entity)) return;
  // An undo step of its own, after the tool's move: the first undo takes the key back, the
  // next one the move.
  (void)animation->auto_key_transform("Auto-key transform", registry, entity,
                                      playhead.current_frame());
}

}  // namespace kv::editor
