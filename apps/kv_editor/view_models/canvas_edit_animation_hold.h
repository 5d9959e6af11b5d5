#pragma once
// What a canvas edit does to the animation: while a tool changes the scene the animation is not
// applied over the edit; once the tool has finished an entity's transform, auto-key on keys the
// new pose at the playhead (playback pauses first), auto-key off keeps the edited pose until the
// playhead moves. UI thread.

#include "kv/animation/animation_playback_controller.h"
#include "kv/ecs/registry.h"

namespace kv::editor {

class AnimationPanelViewModel;
class AnimationPlaybackCoordinator;

// A null coordinator is skipped.
void hold_animation_for_canvas_edit(AnimationPlaybackCoordinator* coordinator);
// `animation` may be null (no animation panel: the pose is kept, not keyed); `registry` is the
// document's store, in which `entity` may have been deleted since.
void finish_canvas_transform(AnimationPlaybackCoordinator* coordinator,
                             AnimationPanelViewModel* animation,
                             const kv::animation::PlaybackController& playback,
                             kv::ecs::Registry& registry, kv::ecs::Entity entity);

}  // namespace kv::editor
