#pragma once
// What a canvas edit does to the animation: while a tool changes the scene the animation is not
// applied over the edit; once the tool has finished an entity's transform the edited pose stays
// until the playhead moves. UI thread.

#include "kv/animation/animation_playback_controller.h"

namespace kv::editor {

class AnimationPlaybackCoordinator;

// A null coordinator is skipped.
void hold_animation_for_canvas_edit(AnimationPlaybackCoordinator* coordinator);
void finish_canvas_transform(AnimationPlaybackCoordinator* coordinator,
                             const kv::animation::PlaybackController& playback);

}  // namespace kv::editor
