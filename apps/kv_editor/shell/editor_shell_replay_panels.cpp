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
  if (scan_stream_ && pipeline_service_ && gateway_service_ && proxy_service_ && replay_service_) {
    live_timeline_ = std::make_unique<LiveTimelineViewModel>(
        *scan_stream_, *pipeline_service_, *gateway_service_, *proxy_service_, *replay_service_);
  }
  if (document_service_) {
    playback_coordinator_ = std::make_unique<AnimationPlaybackCoordinator>(
        playback_, document_service_->registry(), properties_, *document_service_,
        document_service_->scene_provider());
    playback_coordinator_->subscribe_save_hooks();
    // Animated areas and obstacles change what the detection sees.
    playback_coordinator_->on_changed = [this] { refresh_detection_config_(); };
    playback_document_connection_ = document_service_->document_replaced().connect([this] {
      const auto& settings = document_service_->document().animation_settings;
      apply_playback_settings(playback_, settings);
      // The project remembers where its playhead stood.
      playback_.set_current_frame(static_cast<float>(settings.current_frame));
      playback_coordinator_->on_document_replaced();
    });
  }
}

void EditorShell::release_replay_timing_models_() {
  playback_document_connection_.disconnect();
  playback_coordinator_.reset();
  live_timeline_.reset();
}

bool EditorShell::draw_replay_timing_left_pane_(LeftPaneView view) {
  switch (view) {
    case LeftPaneView::player:
      if (!player_vm_) return false;
      draw_replay_workspace(*player_vm_, replay_navigator_.get());
      return true;
    case LeftPaneView::proxy_connection:
      if (!proxy_vm_ || !proxy_service_) return false;
      draw_proxy_connection(*proxy_vm_, *proxy_service_);
      return true;
    case LeftPaneView::raw_recorder:
      if (!proxy_vm_ || !proxy_service_) return false;
      draw_proxy_raw_recorder(*proxy_vm_, *proxy_service_, &toasts_);
      return true;
    default:
      return false;
  }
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
    if (proxy_vm_ && proxy_service_ && viewport_) {
      draw_proxy_workspace(*proxy_vm_, *proxy_service_, *contextual_, *viewport_, tab, &toasts_);
    }
  };
}

void EditorShell::tick_animation_playback_(float dt) {
  if (!playback_coordinator_) return;
  // The getters lock the controller themselves; advance wants the caller to hold it.
  if (playback_.is_playing() && playback_.mode() == kv::animation::ClockSource::wall) {
    const float frames = dt * playback_.fps();
    std::lock_guard lock(playback_.mutex());
    playback_.advance(frames);
  }
  playback_coordinator_->on_frame();
}

}  // namespace kv::editor
