/*
 * Writes the active action's values into the registry as the playback controller's frame moves:
 * on_frame skips the work unless the playhead moved or pending is set, and apply_at does the
 * writing. Around a save, one signal moves the playhead to the earliest key and applies that pose,
 * and the other puts the playhead back. Each of these steps sets pending, because the registry
 * then no longer matches last_applied_frame.
 */
#include "view_models/animation_playback_coordinator.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

namespace kv::editor {

// NaN compares unequal to every frame, so no playhead position can pass for one already applied.
AnimationPlaybackCoordinator::AnimationPlaybackCoordinator(
    kv::animation::PlaybackController& controller, kv::ecs::Registry& registry,
    const kv::animation::PropertyRegistry& properties, IDocumentService& document,
    kv::scene::EcsSceneProvider& scene_provider)
    : last_applied_frame(std::numeric_limits<float>::quiet_NaN()),
      controller_(controller),
      registry_(registry),
      properties_(properties),
      document_(document),
      scene_provider_(scene_provider) {}

void AnimationPlaybackCoordinator::apply_at(const kv::animation::Action& action, float t) {
  kv::animation::apply_action(registry_, properties_, action, t);
  scene_provider_.mark_dirty();
  if (on_changed) on_changed();
}

const kv::animation::Action* AnimationPlaybackCoordinator::active_action_with_entities_() const {
  const kv::animation::Action* action = document_.document().animation.active_action();
  return action != nullptr && !action->tracks.empty() ? action : nullptr;
}

void AnimationPlaybackCoordinator::subscribe_save_hooks() {
  save_connections_[0] = document_.before_save().connect([this] { before_save_(); });
  save_connections_[1] = document_.saved().connect([this] { restore_saved_(); });
}

void AnimationPlaybackCoordinator::before_save_() {
  // A playhead still remembered from a failed save is the user's: keep that one.
  if (!saved) saved_frame = controller_.current_frame();
  // Set before the early returns, so the playhead is put back even when there was no key to move
  // to.
  saved = true;
  const kv::animation::Action* action = active_action_with_entities_();
  if (action == nullptr) return;
  std::optional<float> first;
  for (const auto& [entity, tracks] : action->tracks) {
    for (const kv::animation::Track& track : tracks) {
      // Looking at the front key alone relies on keys being sorted by time; tracks starting at 12
      // and 5 give 5.
      if (!track.keys.empty() && (!first || track.keys.front().t < *first)) {
        first = track.keys.front().t;
      }
    }
  }
  if (!first) return;
  controller_.set_current_frame(*first);
  apply_at(*action, *first);
  pending = true;
}

void AnimationPlaybackCoordinator::restore_saved_() {
  if (!saved) return;
  // Cleared before apply_at, so an on_changed handler that leads back here does not restore twice.
  saved = false;
  controller_.set_current_frame(saved_frame);
  if (const kv::animation::Action* action = active_action_with_entities_()) {
    apply_at(*action, controller_.current_frame());
  }
  pending = true;
}

void AnimationPlaybackCoordinator::on_frame() {
  // Only a failed save leaves a remembered playhead behind: no saved signal came.
  restore_saved_();
  if (suspended) return;
  const kv::animation::Action* action = active_action_with_entities_();
  if (action == nullptr) return;
  const float frame = controller_.current_frame();
  // A playhead standing at 12 compares equal to the 12 applied last, so an idle frame writes
  // nothing and does not dirty the scene.
  if (!pending && frame == last_applied_frame) return;
  apply_at(*action, frame);
  last_applied_frame = frame;
  pending = false;
}

void AnimationPlaybackCoordinator::on_document_replaced() {
  // A canvas edit's hold belongs to the scene it was made in.
  suspended = false;
  last_applied_frame = std::numeric_limits<float>::quiet_NaN();
  pending = true;
}

void apply_playback_settings(kv::animation::PlaybackController& controller,
                             const kv::scene::AnimationSettings& settings) {
  controller.set_fps(settings.fps);
  controller.set_range(settings.start_frame, settings.end_frame);
  controller.set_loop(settings.loop);
  controller.set_mode(settings.mode);
  controller.set_playing(false);
  // Comes after set_range, so the playhead lands on the new range's start.
  controller.rewind();
}

}  // namespace kv::editor
