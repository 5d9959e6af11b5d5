#pragma once

// The most recent scans of the live source, kept so that an event recording can begin before
// the moment of its trigger. A ring of copied scans bounded at once by age and by an accounted
// byte budget. The age bound follows the data, not the wall clock: the newest frame's capture
// time is the present, so a ring whose source stopped keeps its last frames.

#include <cstdint>
#include <memory>
#include <vector>

#include "kv/devices/scan_frame.h"

namespace kv::capture {

// One buffered scan with the I/O word that came with it (inputs low, outputs high) and its
// accounted size.
struct CapturedFrame {
  kv::devices::ScanResult scan;
  std::uint64_t io_bits = 0;
  std::uint64_t bytes = 0;
};

// Accounted size of a scan: 136 bytes of overhead plus the storage of its four per-step
// arrays. The ring and the event recorder's sessions count with the same rule.
std::uint64_t captured_frame_bytes(const kv::devices::ScanResult& scan);

class CircularBufferEngine {
 public:
  static constexpr std::int64_t kDefaultRetentionNs = 30'000'000'000;
  static constexpr std::uint64_t kDefaultMaxBytes = 268'435'456;

  struct Counts {
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
  };

  // Copies of the handle share one ring.
  CircularBufferEngine();

  // A retention of 0 or less switches the age bound off, a budget of 0 the size bound. Trims
  // at once against the newest frame's time.
  void set_limits(std::int64_t retention_ns, std::uint64_t max_bytes);
  // Stores a copy of the scan, then trims against its capture time.
  void push(const kv::devices::ScanResult& scan, std::uint64_t io_bits);
  // Copies of the frames captured from t - window to t, both ends included, oldest first.
  std::vector<CapturedFrame> snapshot(std::int64_t t_ns, std::int64_t window_ns) const;
  // Drops every frame; the limits stay.
  void clear();
  Counts counts() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kv::capture
