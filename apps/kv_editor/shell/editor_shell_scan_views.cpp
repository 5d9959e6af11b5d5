// The right pane's scan views in the shell: the step statistics fed once a frame, the tabs
// scan data, step statistics, sensor info and I/O status, and the inspector tab's canvas
// section with its frame export.

#include <imgui.h>

#include <chrono>

#include "panels/canvas_controls.h"
#include "panels/canvas_frame_csv.h"
#include "panels/io_status_view.h"
#include "panels/scan_data_table.h"
#include "panels/scan_views_widgets.h"
#include "panels/step_stats_view.h"
#include "shell/editor_shell.h"

namespace kv::editor {

using kv::runtime::ModeId;

void EditorShell::apply_scan_views_prefs_() {
  if (!step_stats_) return;
  step_stats_->column_widths = prefs_.step_stats_col_widths;
  step_stats_->profile_source = [this]() -> const kv::devices::DeviceProfile* {
    return &live_profile_();
  };
}

void EditorShell::fill_scan_views_prefs_(EditorPrefs& p) const {
  p.step_stats_col_widths = step_stats_ ? step_stats_->column_widths : prefs_.step_stats_col_widths;
}

void EditorShell::ingest_step_stats_() {
  if (!step_stats_ || !scan_stream_ || step_stats_->paused || step_stats_->tracked_count() == 0) {
    return;
  }
  if (const kv::devices::ScanFrame* current = scan_stream_->current()) {
    step_stats_->ingest_frame(*current);
  }
}

void EditorShell::export_held_canvas_frame_() {
  if (!viewport_ || !file_dialogs_) return;
  const CanvasFrameBuffer& frames = viewport_->frames;
  if (!frames.paused() || frames.frozen().empty()) return;
  const auto index = static_cast<std::int64_t>(frames.frozen().size()) - 1 + frames.playhead();
  if (index < 0 || index >= static_cast<std::int64_t>(frames.frozen().size())) return;
  const CanvasFrame& held = frames.frozen()[static_cast<std::size_t>(index)];
  if (!held.frame) return;
  kv::simulation::SnapshotHandle::Latest snapshot;
  snapshot.storage = *held.frame;
  snapshot.version = held.version;
  snapshot.frame = &snapshot.storage;
  request_save_canvas_csv_to_file(*file_dialogs_, live_profile_(), std::move(snapshot), &toasts_);
}

SensorInfoSnapshot EditorShell::sensor_info_snapshot_() {
  const ModeId mode = pipeline_service_ ? pipeline_service_->mode() : ModeId::Simulation;
  if (mode == ModeId::Gateway && live_sensor_replies_ && connection_vm_ && gateway_service_ &&
      gateway_service_->connection_phase() == 3) {
    const LiveSensorReplies replies = live_sensor_replies_();
    return build_sensor_info_from_replies(replies[0], replies[1], replies[2]);
  }
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return build_sensor_info_from_profile(
      live_profile_(), std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

bool EditorShell::draw_scan_views_tab_(ContextualTab tab) {
  if (!contextual_ || !viewport_) return false;
  const ModeId mode = pipeline_service_ ? pipeline_service_->mode() : ModeId::Simulation;
  if (!is_contextual_tab_allowed(density_(), tab, mode)) return false;
  switch (tab) {
    case ContextualTab::inspector: {
      // The entity inspector above the section comes with the inspector panels.
      if (!ImGui::BeginChild("##contextual_inspector_scroll", ImVec2(0.0F, 0.0F))) {
        ImGui::EndChild();
        return true;
      }
      ImGui::Spacing();
      const CanvasRect& rect = viewport_->canvas_rect;
      draw_canvas_controls(
          canvas_view_settings(), viewport_->camera, viewport_->selected_step, rect.width,
          rect.height, viewport_->frames, [this] { export_held_canvas_frame_(); },
          &viewport_->scan_color_range_resets);
      ImGui::EndChild();
      return true;
    }
    case ContextualTab::scan_data: {
      if (ImGui::BeginChild("##contextual_scan_data_scroll", ImVec2(0.0F, 0.0F))) {
        const kv::simulation::SnapshotHandle::Latest newest =
            scan_stream_ ? scan_stream_->latest() : kv::simulation::SnapshotHandle::Latest{};
        draw_scan_data_table(live_profile_(), newest, contextual_->scan_table,
                             viewport_->selected_step);
      }
      ImGui::EndChild();
      return true;
    }
    case ContextualTab::step_stats:
      if (!step_stats_) return true;  // nothing at all without its view model
      if (ImGui::BeginChild("##contextual_step_stats_scroll", ImVec2(0.0F, 0.0F))) {
        draw_step_stats(*step_stats_);
      }
      ImGui::EndChild();
      return true;
    case ContextualTab::sensor_info: {
      if (ImGui::BeginChild("##contextual_sensor_info_scroll", ImVec2(0.0F, 0.0F))) {
        SensorInfoSnapshot snapshot = sensor_info_snapshot_();
        if (ImGui::Button("\xEE\x85\xA1  Save to text file...##sensor_info_save") &&  // U+E161
            file_dialogs_) {
          request_save_sensor_info_to_file(*file_dialogs_, snapshot, &toasts_);
        }
        scan_views::hover_tooltip("Export VV / PP / II info to a .txt file.");
        for (const SensorInfoSection& section : snapshot.sections) {
          ImGui::Spacing();
          draw_sensor_info_section(section);
        }
      }
      ImGui::EndChild();
      return true;
    }
    case ContextualTab::io_status:
      if (!io_state_) return true;
      if (ImGui::BeginChild("##contextual_io_status_scroll", ImVec2(0.0F, 0.0F))) {
        draw_io_status(*io_state_, mode);
      }
      ImGui::EndChild();
      return true;
    default:
      return false;
  }
}

}  // namespace kv::editor
