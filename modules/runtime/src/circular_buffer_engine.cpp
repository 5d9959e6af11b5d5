/*
 * Keeps copies of recent scans in a queue bounded by age and by accounted bytes, and copies out
 * those inside a time window. One mutex guards the limits, the queue and the byte total. Pushes
 * and limit changes trim from the front, and the total moves with the queue so that it stays the
 * sum of the stored frame sizes.
 */
#include "kv/capture/circular_buffer_engine.h"

#include <deque>
#include <limits>
#include <mutex>

namespace kv::capture {

std::uint64_t captured_frame_bytes(const kv::devices::ScanResult& scan) {
  return 136 + 2 * static_cast<std::uint64_t>(scan.distances.size()) +
         2 * static_cast<std::uint64_t>(scan.intensities.size()) +
         40 * static_cast<std::uint64_t>(scan.echoes.size()) +
         4 * static_cast<std::uint64_t>(scan.step_times_us.size());
}

struct CircularBufferEngine::Impl {
  mutable std::mutex mutex;
  std::int64_t retention_ns = kDefaultRetentionNs;
  std::uint64_t max_bytes = kDefaultMaxBytes;
  std::deque<CapturedFrame> frames;
  std::uint64_t total_bytes = 0;

  void pop_front_() {
    total_bytes -= frames.front().bytes;
    frames.pop_front();
  }

  // Tests the front alone, so an old stamp behind a newer one stays until that one goes. With
  // retention 10 and reference 25, a front stamped 14 is dropped and one stamped 15 is kept.
  void trim_(std::int64_t reference_ns) {
    if (retention_ns > 0) {
      // Saturating, so a reference near the clock's beginning keeps everything.
      const std::int64_t oldest_kept =
          reference_ns < std::numeric_limits<std::int64_t>::min() + retention_ns
              ? std::numeric_limits<std::int64_t>::min()
              : reference_ns - retention_ns;
      while (!frames.empty() && frames.front().scan.timestamp_ns < oldest_kept) pop_front_();
    }
    // Zero means no byte limit. A frame larger than the limit by itself is dropped in the same
    // push, leaving the ring empty.
    if (max_bytes != 0) {
      while (total_bytes > max_bytes && !frames.empty()) pop_front_();
    }
  }
};

CircularBufferEngine::CircularBufferEngine() : impl_(std::make_shared<Impl>()) {}

void CircularBufferEngine::set_limits(std::int64_t retention_ns, std::uint64_t max_bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->retention_ns = retention_ns;
  impl_->max_bytes = max_bytes;
  // New limits apply at once, with age measured from the last pushed frame, not from a clock.
  if (!impl_->frames.empty()) impl_->trim_(impl_->frames.back().scan.timestamp_ns);
}

void CircularBufferEngine::push(const kv::devices::ScanResult& scan, std::uint64_t io_bits) {
  // The copy is made before the lock, so other callers never wait for it.
  CapturedFrame frame{scan, io_bits, captured_frame_bytes(scan)};
  std::lock_guard lock(impl_->mutex);
  impl_->total_bytes += frame.bytes;
  impl_->frames.push_back(std::move(frame));
  impl_->trim_(scan.timestamp_ns);
}

std::vector<CapturedFrame> CircularBufferEngine::snapshot(std::int64_t t_ns,
                                                          std::int64_t window_ns) const {
  std::vector<CapturedFrame> out;
  if (window_ns < 0) return out;  // an interval that ends before it begins
  std::lock_guard lock(impl_->mutex);
  const std::int64_t from =
      window_ns > 0 && t_ns < std::numeric_limits<std::int64_t>::min() + window_ns
          ? std::numeric_limits<std::int64_t>::min()
          : t_ns - window_ns;
  // Both ends count: t 100 with window 30 takes stamps 70 to 100. The whole queue is scanned
  // because stamps need not be in order.
  for (const CapturedFrame& frame : impl_->frames) {
    if (frame.scan.timestamp_ns >= from && frame.scan.timestamp_ns <= t_ns) out.push_back(frame);
  }
  return out;
}

void CircularBufferEngine::clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->frames.clear();
  impl_->total_bytes = 0;
}

CircularBufferEngine::Counts CircularBufferEngine::counts() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->frames.size(), impl_->total_bytes};
}

}  // namespace kv::capture
