/*
 * Fills the contextual pane with the content of the selected tab. The drawing itself is done by
 * callbacks in the model's views, which are tested before use, so an unset one leaves its part
 * blank. This code decides whether a tab may show in the current workspace and density, opens a
 * scroll area, and picks the data handed to the callback: the device profile, the latest scan, or
 * live replies against a profile for the sensor information. Optional view models arrive as
 * pointers, and a tab whose own model is null draws nothing.
 */
#include "panels/contextual_view.h"

#include <imgui.h>

#include <chrono>
#include <cstdint>

#include "view_models/canvas_frame_buffer.h"
#include "services/gateway_service.h"
#include "services/pipeline_service.h"
#include "services/scan_stream.h"
#include "services/selection_service.h"
#include "ui/section_header.h"
#include "view_models/viewport_view_model.h"
#include "widgets/short_hover_delay.h"

namespace kv::editor {

namespace {

using kv::runtime::ModeId;
using InfoReply = kv::runtime::modules::GatewayModule::InfoReply;

// Falls back to a default-constructed profile when no provider is set, so callers need no check of
// their own.
kv::devices::DeviceProfile active_profile(const ContextualViewModel& model) {
  return model.active_profile ? model.active_profile() : kv::devices::DeviceProfile{};
}

// One scroll child filling the rest of the pane, ended after `content`.
template <typename Content>
void scroll_child(const char* id, Content&& content) {
  // The return value is ignored on purpose: ImGui wants EndChild after each BeginChild, even when
  // the child is not visible.
  ImGui::BeginChild(id, ImVec2(0.0F, 0.0F), false, 0);
  content();
  ImGui::EndChild();
}

void draw_inspector(ContextualViewModel& model, ViewportViewModel& viewport,
                    PropertiesViewModel& properties, AnimationPanelViewModel* animation) {
  const ContextualViewCallees& views = model.views;
  scroll_child("##contextual_inspector_scroll", [&] {
    if (model.selection != nullptr && model.selection->has_selection()) {
      if (ui::section_header("\xee\xa3\xb4", "Selection", true) && views.properties_inspector) {
        views.properties_inspector(properties, animation);
      }
    }
    ImGui::Spacing();
    if (views.canvas_controls) {
      // The frame is looked up when the export is triggered, not when this is built. It holds
      // references to the model and viewport and must not be called after either is gone.
      const std::function<void()> export_frame = [&model, &viewport] {
        const CanvasFrame* entry = canvas_csv_export_frame(viewport);
        if (entry == nullptr || !model.views.save_canvas_csv) return;
        // Copies: the dialog's answer comes frames later, after the history has moved on.
        const CanvasFrame frame = *entry;
        const kv::devices::DeviceProfile profile = active_profile(model);
        model.views.save_canvas_csv(profile, frame);
      };
      views.canvas_controls(viewport, export_frame);
    }
  });
}

void draw_sensor_info(ContextualViewModel& model, ModeId workspace,
                      const ConnectionViewModel* connection) {
  const ContextualViewCallees& views = model.views;
  scroll_child("##contextual_sensor_info_scroll", [&] {
    if (views.build_sensor_info) {
      views.build_sensor_info(choose_sensor_info_source(model, workspace, connection));
    }
    // The button comes before the callback test in the condition, so it is drawn even when saving
    // is not available.
    if (ImGui::Button("\xee\x85\xa1  Save to text file...##sensor_info_save") &&
        views.save_sensor_info) {
      views.save_sensor_info();
    }
    if (ui::item_hovered_short_delay())
      ImGui::SetTooltip("%s", "Export VV / PP / II info to a .txt file.");
    // The sections follow the build call above, so they are drawn after the source for this frame
    // has been handed over.
    for (std::size_t section = 0; section < 3; ++section) {
      ImGui::Spacing();
      if (views.draw_sensor_info_section) views.draw_sensor_info_section(section);
    }
  });
}

}  // namespace

// Live replies need all three: the gateway workspace, a connection model and a completed link.
// That path fills the replies and leaves profile and time alone; the other path does the reverse.
SensorInfoSource choose_sensor_info_source(const ContextualViewModel& model, ModeId workspace,
                                           const ConnectionViewModel* connection) {
  SensorInfoSource source;
  if (workspace == ModeId::Gateway && connection != nullptr && model.gateway != nullptr &&
      model.gateway->connection_phase() == kv::devices::GatewayPhase::Complete) {
    const auto& module = model.gateway->module();
    source.live = true;
    source.vv = module.last_info_reply(InfoReply::vv);
    source.pp = module.last_info_reply(InfoReply::pp);
    source.ii = module.last_info_reply(InfoReply::ii);
    return source;
  }
  source.profile = active_profile(model);
  source.now = std::chrono::steady_clock::now();
  return source;
}

// Offers a frame only while the canvas is paused with frozen history. The pointer refers into that
// history, so a caller that keeps the frame must copy it.
const CanvasFrame* canvas_csv_export_frame(const ViewportViewModel& viewport) {
  const CanvasFrameBuffer& frames = viewport.frames;
  if (!frames.paused() || frames.frozen().empty()) return nullptr;
  const auto size = static_cast<std::int64_t>(frames.frozen().size());
  // The playhead counts back from the newest frame: with 50 frames, 0 selects index 49 and -3
  // selects 46. The sum is signed so that a position before the start shows as negative and is
  // rejected below.
  const std::int64_t index = size - 1 + frames.playhead();
  if (index < 0 || index >= size) return nullptr;
  const CanvasFrame& entry = frames.frozen()[static_cast<std::size_t>(index)];
  // A history slot can exist without scan data; it then counts as nothing to export.
  return entry.frame ? &entry : nullptr;
}

void draw_contextual_view(ContextualViewModel& model, ViewportViewModel& viewport,
                          PropertiesViewModel& properties, AnimationPanelViewModel* animation,
                          ReplayInspectorViewModel* replay_inspector,
                          ConnectionViewModel* connection, StepStatsViewModel* step_stats,
                          ui::DisplayDensity density) {
  // Without a pipeline the pane behaves as in the simulation workspace.
  const ModeId workspace = model.pipeline != nullptr ? model.pipeline->mode() : ModeId::Simulation;
  // The selected tab can be one that the present density or workspace rules out; the pane then
  // stays empty and the selection is not altered.
  if (!is_contextual_tab_allowed(density, model.tab(), workspace)) return;
  const ContextualViewCallees& views = model.views;
  switch (model.tab()) {
    case ContextualTab::live_sensor:
      if (connection == nullptr) return;
      scroll_child("##contextual_live_sensor_scroll", [&] {
        if (views.live_sensor_summary) views.live_sensor_summary(*connection, density);
      });
      return;
    case ContextualTab::replay:
      if (replay_inspector == nullptr) return;
      scroll_child("##contextual_replay_scroll", [&] {
        if (views.recording_inspector) views.recording_inspector(*replay_inspector);
      });
      return;
    case ContextualTab::inspector:
      draw_inspector(model, viewport, properties, animation);
      return;
    case ContextualTab::scan_data:
      scroll_child("##contextual_scan_data_scroll", [&] {
        if (!views.scan_data_table) return;
        // Without a stream the table still gets an empty result, so its callback has to cope with
        // having no scan.
        const kv::simulation::SnapshotHandle::Latest latest =
            model.scan_stream != nullptr ? model.scan_stream->latest()
                                         : kv::simulation::SnapshotHandle::Latest{};
        views.scan_data_table(active_profile(model), latest, viewport.selected_step);
      });
      return;
    case ContextualTab::step_stats:
      if (step_stats == nullptr) return;
      scroll_child("##contextual_step_stats_scroll", [&] {
        if (views.step_stats) views.step_stats(*step_stats);
      });
      return;
    case ContextualTab::sensor_info:
      draw_sensor_info(model, workspace, connection);
      return;
    case ContextualTab::io_status:
      scroll_child("##contextual_io_status_scroll", [&] {
        if (views.io_status && model.io_state != nullptr)
          views.io_status(*model.io_state, workspace);
      });
      return;
    case ContextualTab::timing:
      scroll_child("##contextual_timing_scroll", [&] {
        if (views.timing) views.timing();
      });
      return;
    default:
      return;
  }
}

}  // namespace kv::editor
