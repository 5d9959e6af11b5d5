#include "view_models/canvas_edit_animation_hold.h"

#include "view_models/animation_playback_coordinator.h"

namespace kv::editor {

void hold_animation_for_canvas_edit(AnimationPlaybackCoordinator* coordinator) {
  // Re-applying the animation now would put the entity back under the pointer.
  if (coordinator != nullptr) coordinator->suspended = true;
}

void finish_canvas_transform(AnimationPlaybackCoordinator* coordinator,
                             const kv::animation::PlaybackController& playback) {
  if (coordinator == nullptr) return;
  coordinator->suspended = false;
  // Applied "as of now": the next application comes when the playhead moves.
  coordinator->last_applied_frame = playback.current_frame();
  coordinator->pending = false;
}

}  // namespace kv::editor
