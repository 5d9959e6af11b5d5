/*
 * Turns the latest scan received from the network into a result with one value per requested step
 * angle. `update`, `reset` and `set_requested_window` change the stored values under `mutex_`;
 * `next_scan` copies them under it and converts its copies unlocked, so the conversion does not
 * hold up the receiver. A scan is not consumed: repeated calls return it again until it is
 * replaced or reset.
 */
#include "kv/devices/network_scan_provider.h"

#include <utility>

namespace kv::devices {
namespace {

// An error reads as 0. Larger distances saturate: 70000 gives 65535, where a bare cast would wrap
// to 4464.
std::uint16_t to_distance(const zeva::DecodedRange& range) {
  if (range.error) return 0;
  return range.distance_mm >= 65536 ? std::uint16_t{65535}
                                    : static_cast<std::uint16_t>(range.distance_mm);
}

}  // namespace

NetworkScanProvider::NetworkScanProvider(std::shared_ptr<kv::core::TimeSource> time_source)
    : time_source_(std::move(time_source)) {}

void NetworkScanProvider::update(const zeva::DecodedScan& scan) {
  {
    std::lock_guard lock(mutex_);
    latest_ = scan;
  }
  scans_received_.fetch_add(1);
}

// Until the next `update`, `next_scan` reports no data. The requested window and the received
// count stay.
void NetworkScanProvider::reset() {
  std::lock_guard lock(mutex_);
  latest_.reset();
}

void NetworkScanProvider::set_requested_window(std::optional<RequestedWindow> window) {
  std::lock_guard lock(mutex_);
  requested_window_ = window;
}

ScanResult& NetworkScanProvider::next_scan(ScanResult& out,
                                           const kv::simulation::StepWindow& window,
                                           std::span<const float> step_angles) {
  std::optional<zeva::DecodedScan> latest;
  std::optional<RequestedWindow> requested;
  {
    std::lock_guard lock(mutex_);
    latest = latest_;
    requested = requested_window_;
  }
  out = ScanResult{};
  // The time of this call, not of the scan's arrival.
  out.timestamp_ns = time_source_ ? time_source_->now() : 0;
  if (!latest) {
    out.status = kScanStatusNoData;
    return out;
  }
  const std::size_t n = step_angles.size();
  const std::size_t steps = latest->ranges.size();
  const std::int64_t grouping = window.grouping == 0 ? 1 : window.grouping;
  // The scan's value for output value i: the same index unless the scanner was asked for a
  // window that starts elsewhere or merges steps differently.
  auto source_index = [&](std::size_t i) -> std::optional<std::size_t> {
    if (!requested) return i;
    // With first step 100 and grouping 2, value 10 is step 120; a request starting at 90 with
    // cluster 4 puts it at 30 / 4, index 7.
    const std::int64_t step = std::int64_t{window.first_step} + std::int64_t(i) * grouping;
    const std::int64_t cluster = requested->cluster < 1 ? 1 : requested->cluster;
    const std::int64_t offset = step - requested->start_step;
    // Checked before dividing: -3 / 4 truncates to 0 and would pass the first value off as an
    // earlier step's.
    if (offset < 0) return std::nullopt;
    return static_cast<std::size_t>(offset / cluster);
  };

  out.distances.assign(n, 0);
  const bool with_intensity = !latest->intensities.empty();
  const bool with_echoes = !latest->echoes.empty();
  if (with_intensity) out.intensities.assign(n, 0);
  if (with_echoes) out.echoes.assign(n, EchoRecord{});
  for (std::size_t i = 0; i < n; ++i) {
    const auto j = source_index(i);
    if (!j) continue;
    // Each row is checked against its own length, as they may differ; values beyond it stay 0.
    if (*j < steps) out.distances[i] = to_distance(latest->ranges[*j]);
    if (with_intensity && *j < latest->intensities.size()) {
      out.intensities[i] = latest->intensities[*j];
    }
    if (with_echoes && *j < latest->echoes.size()) {
      const auto& from = latest->echoes[*j];
      auto& to = out.echoes[i];
      for (std::size_t k = 0; k < 3; ++k) {
        to.distance[k] = to_distance(from.echo[k]);
        to.intensity[k] = from.intensity[k];
      }
      to.count = from.count;
    }
  }
  out.status = kScanStatusOk;
  return out;
}

}  // namespace kv::devices
