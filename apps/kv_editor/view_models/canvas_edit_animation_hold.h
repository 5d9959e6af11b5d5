#pragma once
// What a canvas edit does to the animation: while a tool's gesture changes the scene the
// animation is not applied over the edit. The hold lasts that one gesture: once the tool has
// finished an entity's transform, auto-key on keys the new pose at the playhead (playback pauses
// first), auto-key off keeps the edited pose until the playhead moves; a gesture that ends any
// other way (nothing transformed, only a shape reshaped, the button let go where it was
// pressed) keeps the pose until the playhead moves as well, and keys nothing. UI thread.

#include "kv/animation/animation_playback_controller.h"
#include "kv/ecs/registry.h"

namespace kv::editor {

class AnimationPanelViewModel;
class AnimationPlaybackCoordinator;

// A null coordinator is skipped.
void hold_animation_for_canvas_edit(AnimationPlaybackCoordinator* coordinator);
// The gesture is over: a hold still in place ends, the scene's pose counting as applied at the
// playhead. Nothing is keyed. A null coordinator, or one not held, is left alone.
void end_canvas_edit_hold(AnimationPlaybackCoordinator* coordinator,
                          const kv::animation::PlaybackController& playback);
// `animation` may be null (no animation panel: the pose is kept, not keyed); `registry` is the
// document's store, in which `entity` may have been deleted since.
void finish_canvas_transform(AnimationPlaybackCoordinator* coordinator,
                             AnimationPanelViewModel* animation,
                             const kv::animation::PlaybackController& playback,
                             kv::ecs::Registry& registry, kv::ecs::Entity entity);

}  // namespace kv::editor
