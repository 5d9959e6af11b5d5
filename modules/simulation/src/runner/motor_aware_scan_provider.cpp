/*
 * Answers a scan request from the newest scan held by the continuous runner, cut to the requested
 * step window. Without that scan, a lit laser or a profile, the reply is empty and says no data.
 */
#include "kv/simulation/motor_aware_scan_provider.h"

#include "kv/simulation/continuous_scan_runner.h"

namespace kv::simulation {

kv::devices::ScanResult& MotorAwareScanProvider::next_scan(kv::devices::ScanResult& out,
                                                           const StepWindow& window,
                                                           std::span<const float> /*angles*/) {
  out = kv::devices::ScanResult{};
  const bool laser_on = laser_on_ != nullptr && laser_on_->load();
  const auto newest = runner_ != nullptr ? runner_->latest() : nullptr;
  if (window.last_step < window.first_step || !laser_on || !newest || profile_ == nullptr) {
    out.status = kv::devices::kScanStatusNoData;
    return out;
  }
  out.status = kv::devices::kScanStatusOk;
  out.timestamp_ns = newest->timestamp_ns;
  // A grouping of 0 counts as 1, otherwise the division would fail and the loop never advance.
  const int grouping = window.grouping == 0 ? 1 : window.grouping;
  const auto& distances = newest->distances;
  out.distances.reserve(
      static_cast<std::size_t>((window.last_step - window.first_step) / grouping + 1));
  // Steps 10 to 20 with grouping 3 give 10 / 3 + 1 = 4 entries: steps 10, 13, 16 and 19.
  for (int s = window.first_step; s <= window.last_step; s += grouping) {
    const int index = s - static_cast<int>(profile_->geometry.first_step);
    const bool inside = index >= 0 && static_cast<std::size_t>(index) < distances.size();
    out.distances.push_back(inside ? distances[static_cast<std::size_t>(index)] : 0);
  }
  return out;
}

}  // namespace kv::simulation
