#pragma once
// Sits in the simulation, above devices: it is one of the simulation's scan providers.
//
// The gateway workspace's scan provider: answers every request with the newest scan received
// from the real scanner.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "kv/core/time_source.h"
#include "kv/devices/gateway_config.h"
#include "kv/devices/zeva/zeva_decoders.h"
#include "kv/simulation/scan_provider.h"

namespace kv::devices {

class NetworkScanProvider final : public kv::simulation::IScanProvider {
 public:
  // Without a time source every capture time is 0.
  explicit NetworkScanProvider(std::shared_ptr<kv::core::TimeSource> time_source);

  // Keeps a copy as the newest scan. Called on the I/O thread for every received scan.
  void update(const zeva::DecodedScan& scan);
  // Forgets the newest scan; the count stays.
  void reset();
  // The window the real scanner was asked for: its values then land on their own steps of a
  // request's window. Nothing: value i of a scan is taken as the window's value i.
  void set_requested_window(std::optional<RequestedWindow> window);

  // One value per step angle: the newest scan converted (an error reads 0, a distance past
  // 65535 reads 65535), 0 where it has no value; the no-data status before the first scan.
  ScanResult& next_scan(ScanResult& out, const kv::simulation::StepWindow& window,
                        std::span<const float> step_angles) override;
  std::optional<kv::simulation::RainGroundTruth> take_ground_truth() override {
    return std::nullopt;
  }

  std::uint64_t scans_received() const { return scans_received_.load(); }

 private:
  std::shared_ptr<kv::core::TimeSource> time_source_;
  mutable std::mutex mutex_;
  std::optional<zeva::DecodedScan> latest_;
  std::optional<RequestedWindow> requested_window_;
  std::atomic<std::uint64_t> scans_received_{0};
};

}  // namespace kv::devices
