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
#include "shell/editor_shell.h"

namespace kv::editor {

void EditorShell::make_replay_timing_models_() {
  if (runtime_.scan_stream() && runtime_.pipeline_service() && runtime_.gateway_service() &&
      runtime_.proxy_service() && runtime_.replay_service()) {
    live_timeline_ = std::make_unique<LiveTimelineViewModel>(
        *runtime_.scan_stream(), *runtime_.pipeline_service(), *runtime_.gateway_service(),
        *runtime_.proxy_service(), *runtime_.replay_service());
  }
  if (runtime_.document_service()) {
    playback_coordinator_ = std::make_unique<AnimationPlaybackCoordinator>(
        runtime_.playback(), runtime_.document_service()->registry(), runtime_.properties(),
        *runtime_.document_service(), runtime_.document_service()->scene_provider());
    playback_coordinator_->subscribe_save_hooks();
    // Animated areas and obstacles change what the detection sees.
    playback_coordinator_->on_changed = [this] { runtime_.refresh_detection_config(); };
    playback_document_connection_ =
        runtime_.document_service()->document_replaced().connect([this] {
          const auto& settings = runtime_.document_service()->document().animation_settings;
          apply_playback_settings(runtime_.playback(), settings);
          // The project remembers where its playhead stood.
          runtime_.playback().set_current_frame(static_cast<float>(settings.current_frame));
          playback_coordinator_->on_document_replaced();
        });
  }
}

void EditorShell::release_replay_timing_models_() {
  playback_document_connection_.disconnect();
  playback_coordinator_.reset();
  live_timeline_.reset();
}

void EditorShell::draw_player_view_() {
  if (player_vm_) draw_replay_workspace(*player_vm_, replay_navigator_.get());
}

void EditorShell::draw_proxy_connection_view_() {
  if (proxy_vm_ && runtime_.proxy_service())
    draw_proxy_connection(*proxy_vm_, *runtime_.proxy_service());
}

void EditorShell::draw_raw_recorder_view_() {
  if (proxy_vm_ && runtime_.proxy_service())
    draw_proxy_raw_recorder(*proxy_vm_, *runtime_.proxy_service(), &runtime_.toasts());
}

void EditorShell::wire_replay_timing_views_() {
  if (!contextual_) return;
  contextual_->views.recording_inspector = [](ReplayInspectorViewModel& inspector) {
    draw_recording_inspector(inspector);
  };
  contextual_->views.timing = [this] {
    if (live_timeline_) draw_timing_tab(*live_timeline_);
  };
  contextual_->views.proxy_workspace = [this](ContextualTab tab) {
    if (proxy_vm_ && runtime_.proxy_service() && viewport_) {
      draw_proxy_workspace(*proxy_vm_, *runtime_.proxy_service(), *contextual_, *viewport_, tab,
                           &runtime_.toasts());
    }
  };
}

void EditorShell::tick_animation_playback_(float dt) {
  if (!playback_coordinator_) return;
  // The getters lock the controller themselves; advance wants the caller to hold it.
  if (runtime_.playback().is_playing() &&
      runtime_.playback().mode() == kv::animation::ClockSource::wall) {
    const float frames = dt * runtime_.playback().fps();
    std::lock_guard lock(runtime_.playback().mutex());
    runtime_.playback().advance(frames);
  }
  playback_coordinator_->on_frame();
}

}  // namespace kv::editor
