#pragma once

#include <optional>
#include <span>

#include "kv/devices/scan_frame.h"
#include "kv/simulation/ground_truth.h"
#include "kv/simulation/step_window.h"

namespace kv::simulation {

// A source of scans, asked once per scan by its runner.
class IScanProvider {
 public:
  virtual ~IScanProvider() = default;

  // Overwrites `out` with a scan over `window`, one step per given angle (radians, sensor
  // frame) for providers that cast rays; returns `out`.
  virtual kv::devices::ScanResult& next_scan(kv::devices::ScanResult& out, const StepWindow& window,
                                             std::span<const float> step_angles) = 0;

  // The rain drops of the latest scan, once; nothing when it had none.
  virtual std::optional<RainGroundTruth> take_ground_truth() = 0;
};

}  // namespace kv::simulation
