#pragma once
// The held canvas frame as a CSV file: one line per step with up to three echoes.

#include <cstdint>
#include <string>

#include "kv/devices/device_profile.h"
#include "kv/devices/scan_frame.h"
#include "kv/simulation/scan_hub.h"

namespace kv::editor {

class IFileDialogs;
class IToastBus;

// The beam angle of a step number in degrees, in single precision like the beams themselves.
float scan_step_angle_deg(const kv::devices::DeviceProfile& profile, std::uint16_t step_number);

inline constexpr const char* kCanvasFrameCsvHeader =
    "idx,step,angle_deg,echoes,e1_dist_mm,e1_intensity,e2_dist_mm,e2_intensity,e3_dist_mm,"
    "e3_intensity\n";

// The whole file; numbers are written the same whatever the process locale.
std::string write_canvas_frame_csv(const kv::devices::DeviceProfile& profile,
                                   const kv::devices::ScanResult& scan);

// Asks for a path, then writes the snapshot as it is now; later frames never reach the file.
// Nothing without a frame. A failed write is toasted when a toast bus is given.
void request_save_canvas_csv_to_file(IFileDialogs& dialogs, kv::devices::DeviceProfile profile,
                                     kv::simulation::SnapshotHandle::Latest snapshot,
                                     IToastBus* toasts = nullptr);

}  // namespace kv::editor
