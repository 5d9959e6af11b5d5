#pragma once

#include <atomic>

#include "kv/devices/device_profile.h"
#include "kv/simulation/scan_provider.h"

namespace kv::simulation {

class ContinuousScanRunner;

// Serves the continuous runner's newest scan, cut to a requested step window, to whoever asks
// outside the runner's schedule. All three pointers are borrowed.
class MotorAwareScanProvider final : public IScanProvider {
 public:
  MotorAwareScanProvider(const ContinuousScanRunner* runner, const std::atomic<bool>* laser_on,
                         const kv::devices::DeviceProfile* profile)
      : runner_(runner), laser_on_(laser_on), profile_(profile) {}

  // Status 1 (no data) for an inverted window, the laser off, or no scan yet.
  kv::devices::ScanResult& next_scan(kv::devices::ScanResult& out, const StepWindow& window,
                                     std::span<const float> step_angles) override;
  std::optional<RainGroundTruth> take_ground_truth() override { return std::nullopt; }

 private:
  const ContinuousScanRunner* runner_;
  const std::atomic<bool>* laser_on_;
  const kv::devices::DeviceProfile* profile_;
};

}  // namespace kv::simulation
