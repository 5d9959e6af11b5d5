// The right pane's scan views in the shell: the step statistics fed once a frame, the tabs
// scan data, step statistics, sensor info and I/O status, and the inspector tab's canvas
// section with its frame export.

#include <imgui.h>

#include <chrono>

#include "panels/canvas_controls.h"
#include "panels/canvas_frame_csv.h"
#include "panels/io_status_view.h"
#include "panels/live_sensor_summary.h"
#include "panels/scan_data_table.h"
#include "panels/sensor_info_view.h"
#include "panels/step_stats_view.h"
#include "runtime/editor_runtime.h"
#include "shell/editor_frame.h"
#include "shell/editor_shell.h"
#include "shell/panel_view_models.h"
#include "shell/service_views.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {

using kv::runtime::ModeId;

// Carries the loaded column widths into the step statistics model and tells it where to find the
// device profile. The profile source asks the runtime again on each call, so no profile pointer is
// stored here.
void EditorShell::apply_scan_views_prefs_() {
  if (!view_models_->step_stats) return;
  view_models_->step_stats->column_widths = runtime_->editor_prefs().step_stats_col_widths;
  view_models_->step_stats->profile_source = [this]() -> const kv::devices::DeviceProfile* {
    return &runtime_->live_profile();
  };
}

// Without a model the loaded widths are written back, so saving preferences does not lose them.
void EditorShell::fill_scan_views_prefs_(EditorPrefs& p) const {
  p.step_stats_col_widths = view_models_->step_stats
                                ? view_models_->step_stats->column_widths
                                : runtime_->editor_prefs().step_stats_col_widths;
}

void EditorShell::ingest_step_stats_() {
  // Nothing is fed while the user has paused the statistics or no step is tracked, which also
  // spares the frame lookup.
  if (!view_models_->step_stats || !runtime_->scan_stream() || view_models_->step_stats->paused ||
      view_models_->step_stats->tracked_count() == 0) {
    return;
  }
  // The stream may have no current frame, in which case the statistics stay as they are.
  if (const kv::devices::ScanFrame* current = runtime_->scan_stream()->current()) {
    view_models_->step_stats->ingest_frame(*current);
  }
}

void EditorShell::save_canvas_frame_csv_(const kv::devices::DeviceProfile& profile,
                                         const CanvasFrame& held) {
  // An export needs both a file dialog service and a held frame; if either is absent the request
  // is dropped silently.
  if (!runtime_->file_dialogs() || !held.frame) return;
  kv::simulation::SnapshotHandle::Latest snapshot;
  snapshot.storage = *held.frame;
  snapshot.version = held.version;
  snapshot.frame = &snapshot.storage;
  request_save_canvas_csv_to_file(*runtime_->file_dialogs(), profile, std::move(snapshot),
                                  &runtime_->toasts());
}

void EditorShell::wire_scan_views_() {
  if (!view_models_->contextual) return;
  ContextualViewCallees& views = view_models_->contextual->views;
  // Tab 1: the live scanner's summary (hint, plot and identity rows) from the connection.
  views.live_sensor_summary = [](ConnectionViewModel& connection, ui::DisplayDensity density) {
    draw_live_sensor_summary(connection, density);
  };
  views.canvas_controls = [this](ViewportViewModel& viewport,
                                 const std::function<void()>& export_frame) {
    ImGui::Spacing();
    const CanvasRect& rect = viewport.canvas_rect;
    // The canvas size goes along with the viewport's camera, step and frames. The reset counter is
    // passed by address so that the controls can write to it.
    draw_canvas_controls(frame_->value_drags, canvas_view_settings_(), viewport.camera,
                         viewport.selected_step, rect.width, rect.height, viewport.frames,
                         export_frame, &viewport.scan_color_range_resets);
  };
  views.save_canvas_csv = [this](const kv::devices::DeviceProfile& profile,
                                 const CanvasFrame& frame) {
    save_canvas_frame_csv_(profile, frame);
  };
  // The table's row clicks pick the viewport's step, so it takes the viewport's own.
  views.scan_data_table = [this](const kv::devices::DeviceProfile& profile,
                                 const kv::simulation::SnapshotHandle::Latest& newest,
                                 const std::optional<std::uint64_t>&) {
    // The third argument is ignored here. Without a viewport there is no step for a row click to
    // set, so the table is not drawn.
    if (views_->viewport())
      draw_scan_data_table(profile, newest, view_models_->contextual->scan_table,
                           views_->viewport()->selected_step);
  };
  views.step_stats = [](StepStatsViewModel& model) { draw_step_stats(model); };
  // Fills the frame state's sensor info, which the save and section callbacks below read. It has
  // to run before them for their output to match the current source.
  views.build_sensor_info = [this](const SensorInfoSource& source) {
    // A live source is described from the sensor's own replies; any other falls through to the
    // profile.
    if (source.live) {
      frame_->sensor_info = build_sensor_info_from_replies(source.vv, source.pp, source.ii);
      return;
    }
    // The profile variant takes its time as a count of nanoseconds since the clock's epoch, so 1.5
    // s becomes 1500000000 whatever the clock's own tick is.
    const auto since_epoch = source.now.time_since_epoch();
    frame_->sensor_info = build_sensor_info_from_profile(
        source.profile, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  };
  // Saves the info as last built and does not rebuild it first.
  views.save_sensor_info = [this] {
    if (runtime_->file_dialogs())
      request_save_sensor_info_to_file(*runtime_->file_dialogs(), frame_->sensor_info,
                                       &runtime_->toasts());
  };
  views.draw_sensor_info_section = [this](std::size_t section) {
    // The number of sections depends on what was built last, so an index past the end draws
    // nothing: with three sections, index 3 is skipped.
    if (section < frame_->sensor_info.sections.size()) {
      ImGui::Spacing();
      draw_sensor_info_section(frame_->sensor_info.sections[section]);
    }
  };
  views.io_status = [](IIoStateService& io_state, ModeId workspace) {
    draw_io_status(io_state, workspace);
  };
}

}  // namespace kv::editor
