#pragma once
// The right-hand pane: which of its views is shown, and which views a workspace and a density
// allow; the services its views read and the drawing calls of the views other areas own.
// UI thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "kv/devices/device_profile.h"
#include "kv/devices/zeva/zeva_reply.h"
#include "kv/runtime/mode_id.h"
#include "kv/simulation/scan_hub.h"
#include "ui/display_density.h"
#include "view_models/scan_data_table_state.h"

namespace kv::editor {

class AnimationPanelViewModel;
class ConnectionViewModel;
class IFileDialogs;
class IGatewayService;
class IIoStateService;
class IPipelineService;
class IProxyService;
class IReplayService;
class IScanStream;
class ISelectionService;
class PropertiesViewModel;
class ReplayInspectorViewModel;
class StepStatsViewModel;
class ViewportViewModel;
struct CanvasFrame;

enum class ContextualTab : std::int32_t {
  none = 0,
  live_sensor = 1,
  replay = 2,
  inspector = 3,
  scan_data = 4,
  step_stats = 5,
  sensor_info = 6,
  io_status = 7,
  timing = 8,
  proxy_log = 9,
};

bool is_contextual_tab_allowed(ui::DisplayDensity density, ContextualTab tab,
                               kv::runtime::ModeId workspace);
// The pane header's title and icon; "" for a value outside the tabs.
const char* contextual_tab_label(ContextualTab tab);
const char* contextual_tab_icon(ContextualTab tab);
// A tab the density and workspace do not allow falls back: scan data in the proxy workspace
// at the advanced density, the inspector otherwise. None stays none.
ContextualTab coerce_contextual_tab(ContextualTab tab, ui::DisplayDensity density,
                                    kv::runtime::ModeId workspace);

// Where this frame's sensor information comes from: the live scanner's replies while the
// gateway streams, else the emulated device's profile at `now`.
struct SensorInfoSource {
  bool live = false;
  std::optional<kv::devices::ZevaReply> vv;
  std::optional<kv::devices::ZevaReply> pp;
  std::optional<kv::devices::ZevaReply> ii;
  kv::devices::DeviceProfile profile;
  std::chrono::steady_clock::time_point now;
};

// The content of the pane's views that other areas draw. An empty entry draws nothing; the
// pane still opens its scroll child, so the views can be filled in one at a time.
struct ContextualViewCallees {
  std::function<void(ConnectionViewModel&, ui::DisplayDensity)> live_sensor_summary;
  std::function<void(ReplayInspectorViewModel&)> recording_inspector;
  std::function<void(PropertiesViewModel&, AnimationPanelViewModel*)> properties_inspector;
  // The canvas controls over the viewport's settings, frame history and picked step; the
  // callback is the "Export frame CSV" action.
  std::function<void(ViewportViewModel&, const std::function<void()>& export_frame)>
      canvas_controls;
  // The newest frame, held for this frame, and the picked step.
  std::function<void(const kv::devices::DeviceProfile&,
                     const kv::simulation::SnapshotHandle::Latest&,
                     const std::optional<std::uint64_t>& selected_step)>
      scan_data_table;
  std::function<void(StepStatsViewModel&)> step_stats;
  // Builds this frame's sensor information, then saves a copy of it or draws section 0 (VV),
  // 1 (PP) or 2 (II).
  std::function<void(const SensorInfoSource&)> build_sensor_info;
  std::function<void()> save_sensor_info;
  std::function<void(std::size_t section)> draw_sensor_info_section;
  std::function<void(IIoStateService&, kv::runtime::ModeId)> io_status;
  std::function<void()> timing;
  // The whole pane in the proxy workspace at the advanced density, in place of the views.
  std::function<void(ContextualTab)> proxy_workspace;
  // Asks for a file and writes the frame's CSV with the profile.
  std::function<void(const kv::devices::DeviceProfile&, const CanvasFrame&)> save_canvas_csv;
};

class ContextualViewModel {
 public:
  ContextualTab tab() const { return tab_; }
  // The one writer of the tab: the strip's clicks, the workspace switch, the replay
  // statistics' jump and the frame's check against the workspace all go through it.
  void show(ContextualTab tab) { tab_ = tab; }
  // Applies `coerce_contextual_tab` to the tab for the density and workspace; returns the tab.
  ContextualTab coerce(ui::DisplayDensity density, kv::runtime::ModeId workspace) {
    show(coerce_contextual_tab(tab_, density, workspace));
    return tab_;
  }

  // Scan data table
  ScanDataTableState scan_table;
  // The services the views read; null ones leave their views empty.
  IPipelineService* pipeline = nullptr;
  IScanStream* scan_stream = nullptr;
  ISelectionService* selection = nullptr;
  IFileDialogs* file_dialogs = nullptr;
  IIoStateService* io_state = nullptr;
  IGatewayService* gateway = nullptr;
  IProxyService* proxy = nullptr;
  IReplayService* replay = nullptr;
  // The pipeline's profile in force (the emulated device's); the default profile when empty.
  std::function<kv::devices::DeviceProfile()> active_profile;
  ContextualViewCallees views;

 private:
  ContextualTab tab_ = ContextualTab::inspector;
};

}  // namespace kv::editor
