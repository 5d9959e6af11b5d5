#pragma once
// What a canvas edit does to the animation: while a tool changes the scene the animation is not
// applied over the edit; once the tool has finished an entity's transform the pose is keyed
// (auto-key on) or stays until the playhead moves (auto-key off). UI thread.

#include "kv/animation/animation_playback_controller.h"
#include "kv/ecs/registry.h"
#include "kv/editor/document_service.h"

namespace kv::editor {

class AnimationPanelViewModel;
class AnimationPlaybackCoordinator;

// Each pointer may be null; the steps that need it are skipped.
void hold_animation_for_canvas_edit(AnimationPlaybackCoordinator* coordinator);
void finish_canvas_transform(AnimationPlaybackCoordinator* coordinator,
                             AnimationPanelViewModel* panel,
                             kv::animation::PlaybackController& playback,
                             IDocumentService* document, kv::ecs::Entity entity);

}  // namespace kv::editor
