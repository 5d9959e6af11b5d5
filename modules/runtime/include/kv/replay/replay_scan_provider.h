#pragma once

// Recorded frames as scans: the device profile of the recorded scanner, and the provider that
// converts a frame when the replay runner emits it or a step window of it is asked for.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kv/devices/device_profile.h"
#include "kv/devices/scan_frame.h"
#include "kv/replay/lwr_recording.h"
#include "kv/simulation/scan_provider.h"

namespace kv::replay {

// What profile_from_header starts from: the profile defaults with a 0.25 degree resolution,
// 20..100000 mm, 600 rpm, a 25 ms cycle and a single plain ray.
kv::devices::DeviceProfile replay_base_profile();

// The recorded scanner as a profile: identity, geometry (clamped to 0..9999), range, speed,
// cycle and capabilities from the header. The caller validates it.
kv::devices::DeviceProfile profile_from_header(const LwrRecording& recording);

class FileReplayScanProvider final : public kv::simulation::IScanProvider {
 public:
  FileReplayScanProvider(std::shared_ptr<const LwrRecording> recording,
                         kv::devices::DeviceProfile profile);

  // Frame current_row() cut to the window; steps outside the recorded range are left out.
  kv::devices::ScanResult& next_scan(kv::devices::ScanResult& out,
                                     const kv::simulation::StepWindow& window,
                                     std::span<const float> step_angles) override;
  // A replay has no ground truth.
  std::optional<kv::simulation::RainGroundTruth> take_ground_truth() override {
    return std::nullopt;
  }

  // Frame k over the full recorded range; the empty result (status no data) past the last
  // frame. Converted when asked for: a frame takes microseconds to convert, and every frame
  // held converted would take several times what the recording itself holds.
  std::shared_ptr<const kv::devices::ScanResult> frame_scan(std::uint64_t k) const;
  std::uint64_t current_row() const noexcept { return current_row_.load(); }
  void set_current_row(std::uint64_t row) noexcept { current_row_.store(row); }
  const kv::devices::DeviceProfile& profile() const noexcept { return profile_; }
  const std::shared_ptr<const LwrRecording>& recording() const noexcept { return recording_; }

  // Frame k over steps first..last. A multi-echo step takes its angle from `angles` when that
  // holds exactly one angle per step of the cut window, else from the recording's geometry.
  kv::devices::ScanResult extract_(std::uint64_t k, std::int32_t first, std::int32_t last,
                                   std::span<const float> angles) const;

 private:
  std::shared_ptr<const LwrRecording> recording_;
  kv::devices::DeviceProfile profile_;
  std::vector<std::pair<float, float>> step_trig_;  // {cos, sin} per recorded step
  // Written by the replay thread, read by the network thread's single-scan commands.
  std::atomic<std::uint64_t> current_row_{0};
};

}  // namespace kv::replay
