// Proxy, replay and timing panels: the live timeline and the animation playback coordinator,
// the left pane's player, proxy connection and raw recorder views, and the right pane's timing
// tab and proxy workspace body.

#include <imgui.h>

#include <mutex>

#include "panels/proxy_connection_panel.h"
#include "panels/proxy_raw_recorder_panel.h"
#include "panels/recording_inspector_panel.h"
#include "panels/replay_player_panel.h"
#include "panels/timing_panel.h"
#include "runtime/editor_runtime.h"
#include "shell/editor_shell.h"
#include "shell/panel_view_models.h"
#include "shell/service_views.h"
#include "view_models/animation_playback_coordinator.h"

namespace kv::editor {

// Builds the timeline and playback models over whichever runtime services exist, and installs the
// callbacks and draw functions that show the replay and timing panels. A missing service leaves
// its model null, and the drawing code tests for that on every call. A replaced document sets up
// the playback state before the coordinator is told of it. While playing on the wall clock, the
// tick advances the playhead first and then runs the coordinator.
void EditorShell::make_replay_timing_models_() {
  // All five services are dereferenced below, so a single missing one means no timeline at all.
  if (runtime_->scan_stream() && runtime_->pipeline_service() && runtime_->gateway_service() &&
      runtime_->proxy_service() && runtime_->replay_service()) {
    view_models_->live_timeline = std::make_unique<LiveTimelineViewModel>(
        *runtime_->scan_stream(), *runtime_->pipeline_service(), *runtime_->gateway_service(),
        *runtime_->proxy_service(), *runtime_->replay_service());
  }
  if (runtime_->document_service()) {
    view_models_->playback_coordinator = std::make_unique<AnimationPlaybackCoordinator>(
        runtime_->playback(), runtime_->document_service()->registry(), runtime_->properties(),
        *runtime_->document_service(), runtime_->document_service()->scene_provider());
    view_models_->playback_coordinator->subscribe_save_hooks();
    // Animated areas and obstacles change what the detection sees.
    view_models_->playback_coordinator->on_changed = [this] {
      runtime_->refresh_detection_config();
    };
    view_models_->playback_document_connection =
        runtime_->document_service()->document_replaced().connect([this] {
          const auto& settings = runtime_->document_service()->document().animation_settings;
          // Settings go in first, then the playhead, and the coordinator is told last, so it finds
          // both already belonging to the new document.
          apply_playback_settings(runtime_->playback(), settings);
          // The project remembers where its playhead stood.
          runtime_->playback().set_current_frame(kv::scene::opening_frame(settings));
          view_models_->playback_coordinator->on_document_replaced();
        });
  }
}

void EditorShell::draw_player_view_() {
  // Only the player is required; the navigator is handed over as a plain pointer and may be null.
  if (view_models_->player)
    draw_replay_workspace(*view_models_->player, view_models_->replay_navigator.get());
}

void EditorShell::draw_proxy_connection_view_() {
  if (view_models_->proxy && runtime_->proxy_service())
    draw_proxy_connection(*view_models_->proxy, *runtime_->proxy_service());
}

void EditorShell::draw_raw_recorder_view_() {
  if (view_models_->proxy && runtime_->proxy_service())
    draw_proxy_raw_recorder(*view_models_->proxy, *runtime_->proxy_service(), &runtime_->toasts());
}

void EditorShell::wire_replay_timing_views_() {
  if (!view_models_->contextual) return;
  view_models_->contextual->views.recording_inspector = [](ReplayInspectorViewModel& inspector) {
    draw_recording_inspector(inspector);
  };
  // The model is looked up at each draw, so the callback can be installed before the timeline
  // exists and draws nothing until then.
  view_models_->contextual->views.timing = [this] {
    if (view_models_->live_timeline) draw_timing_tab(*view_models_->live_timeline);
  };
  view_models_->contextual->views.proxy_workspace = [this](ContextualTab tab) {
    if (view_models_->proxy && runtime_->proxy_service() && views_->viewport()) {
      draw_proxy_workspace(*view_models_->proxy, *runtime_->proxy_service(),
                           *view_models_->contextual, *views_->viewport(), tab,
                           &runtime_->toasts());
    }
  };
}

void EditorShell::tick_animation_playback_(float dt) {
  if (!view_models_->playback_coordinator) return;
  // The getters lock the controller themselves; advance wants the caller to hold it.
  if (runtime_->playback().is_playing() &&
      runtime_->playback().mode() == kv::animation::ClockSource::wall) {
    // Turns elapsed time into a fractional frame count: 0.02 s at 30 fps gives 0.6 frames. The
    // rate is read before the lock is taken because fps() locks the same controller.
    const float frames = dt * runtime_->playback().fps();
    std::lock_guard lock(runtime_->playback().mutex());
    runtime_->playback().advance(frames);
  }
  // Runs while paused and under other clock sources too. The guard above has already ended with
  // its block, so the coordinator is not called with the controller locked.
  view_models_->playback_coordinator->on_frame();
}

}  // namespace kv::editor
