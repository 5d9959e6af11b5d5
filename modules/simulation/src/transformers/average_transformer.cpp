#include "kv/transformers/average_transformer.h"

#include <algorithm>
#include <cstdlib>

#include "filter_support.h"

namespace kv::transformers {

void AverageTransformer::set_window(std::int32_t window) {
  window_ = std::clamp(window, 1, kMaxWindow);
  trim_history_();
  // Give back the storage of scans a smaller window no longer needs.
  if (ring_.size() > size_ + 1) {
    std::rotate(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(head_), ring_.end());
    head_ = 0;
    ring_.resize(size_ + 1);
  }
}

void AverageTransformer::push_history_(const std::vector<std::uint16_t>& distances) {
  if (size_ == ring_.size()) {
    // Unroll the ring so the new slot can go at its end.
    std::rotate(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(head_), ring_.end());
    head_ = 0;
    ring_.emplace_back();
  }
  ring_[(head_ + size_) % ring_.size()].assign(distances.begin(), distances.end());
  ++size_;
}

void AverageTransformer::trim_history_() {
  while (size_ > static_cast<std::size_t>(window_)) {
    head_ = (head_ + 1) % ring_.size();
    --size_;
  }
}

const std::vector<std::uint16_t>& AverageTransformer::history_at_(std::size_t age_index) const {
  return ring_[(head_ + age_index) % ring_.size()];
}

void AverageTransformer::apply(devices::ScanFrame& frame) {
  auto& distances = frame.result.distances;
  const std::size_t n = distances.size();
  if (n == 0) {
    return;
  }
  push_history_(distances);
  trim_history_();
  if (size_ == 1) {
    return;
  }
  // The newest history entry is a copy of the input, so the output can go straight into the
  // frame's own list.
  const auto threshold = static_cast<std::int32_t>(threshold_mm_);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t current = distances[i];
    if (current == 0) {
      continue;
    }
    std::uint64_t sum = 0;
    std::uint64_t count = 0;
    for (std::size_t age = 0; age < size_; ++age) {
      const auto& list = history_at_(age);
      if (list.size() <= i) {
        continue;
      }
      const std::uint16_t value = list[i];
      if (value == 0) {
        continue;
      }
      if (threshold != 0 && std::abs(static_cast<std::int32_t>(value) -
                                     static_cast<std::int32_t>(current)) > threshold) {
        continue;
      }
      sum += value;
      ++count;
    }
    distances[i] = static_cast<std::uint16_t>(sum / count);
  }
}

}  // namespace kv::transformers
