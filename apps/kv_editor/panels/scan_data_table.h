#pragma once
// The scan data view: the newest frame, or a frozen copy of it, as a table of every step with
// up to three echoes, and a read-out of the selected step.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kv/devices/device_profile.h"
#include "kv/devices/scan_frame.h"
#include "kv/simulation/scan_hub.h"
#include "view_models/scan_data_table_state.h"

namespace kv::editor {

// "E<n>  <d> mm  I <i>", "E<n>  <d> mm" without intensity, "E<n>  --" when absent.
std::string format_echo_line(int echo_number, bool present, std::uint16_t distance,
                             std::uint16_t intensity, bool with_intensity);
// The step's heading and its echo lines; empty when the index is beyond the frame.
std::vector<std::string> selected_step_lines(const kv::devices::DeviceProfile& profile,
                                             const kv::devices::ScanResult& scan,
                                             std::uint64_t index);
// A table cell: the disabled "--" when absent, else the value, in an echo's colour when
// echo is 0, 1 or 2.
void draw_scan_value_cell(bool present, std::uint16_t value, int echo);

void draw_scan_data_table(const kv::devices::DeviceProfile& profile,
                          const kv::simulation::SnapshotHandle::Latest& newest,
                          ScanDataTableState& state, std::optional<std::uint64_t>& selected_step);

}  // namespace kv::editor
