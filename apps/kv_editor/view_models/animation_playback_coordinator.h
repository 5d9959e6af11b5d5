#pragma once
// Writes the active animation's values into the scene as the playhead moves, and keeps project
// saves free of the playhead's momentary state: a save writes the scene as it stands at the
// animation's first key and puts the playhead back afterwards. UI thread only.

#include <array>
#include <functional>

#include "kv/animation/animation_model.h"
#include "kv/animation/animation_playback_controller.h"
#include "kv/ecs/registry.h"
#include "kv/scene/animation_file.h"
#include "kv/scene/scene_provider.h"
#include "services/document_service_interface.h"
#include "services/signal.h"

namespace kv::editor {

class AnimationPlaybackCoordinator {
 public:
  AnimationPlaybackCoordinator(kv::animation::PlaybackController& controller,
                               kv::ecs::Registry& registry,
                               const kv::animation::PropertyRegistry& properties,
                               IDocumentService& document,
                               kv::scene::EcsSceneProvider& scene_provider);
  AnimationPlaybackCoordinator(const AnimationPlaybackCoordinator&) = delete;
  AnimationPlaybackCoordinator& operator=(const AnimationPlaybackCoordinator&) = delete;

  // Every track of a live entity whose property applies to it, sampled at t; then the scene
  // is marked for a rebuild and on_changed runs.
  void apply_at(const kv::animation::Action& action, float t);
  void subscribe_save_hooks();
  // The shell's per-frame step: a playhead a failed save left behind is put back, then the
  // active action is applied when the playhead moved or an application is pending (never
  // while suspended).
  void on_frame();
  // A document replaced the open one: the next frame applies afresh, also when a canvas edit
  // held the animation.
  void on_document_replaced();

  std::function<void()> on_changed;
  float last_applied_frame;
  bool pending = true;
  bool suspended = false;
  float saved_frame = 0.0F;
  bool saved = false;

 private:
  void before_save_();
  void restore_saved_();
  const kv::animation::Action* active_action_with_entities_() const;

  kv::animation::PlaybackController& controller_;
  kv::ecs::Registry& registry_;
  const kv::animation::PropertyRegistry& properties_;
  IDocumentService& document_;
  kv::scene::EcsSceneProvider& scene_provider_;
  std::array<Connection, 2> save_connections_;
};

// The project's playback block into the controller: fps, range, then loop, clock and a stop,
// each under the controller's lock, and the playhead back to the range start.
void apply_playback_settings(kv::animation::PlaybackController& controller,
                             const kv::scene::AnimationSettings& settings);

}  // namespace kv::editor
