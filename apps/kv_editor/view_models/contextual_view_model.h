#pragma once
// The right-hand pane: which of its views is shown, and which views a workspace and a density
// allow. UI thread only.

#include <cstdint>

#include "kv/runtime/mode_id.h"
#include "ui/display_density.h"
#include "view_models/scan_data_table_state.h"

namespace kv::editor {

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

struct ContextualViewModel {
  ContextualTab tab = ContextualTab::inspector;
  // Scan data table
  ScanDataTableState scan_table;
};

}  // namespace kv::editor
