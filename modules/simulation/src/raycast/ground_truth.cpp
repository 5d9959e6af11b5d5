/*
 * Delivers each published frame to subscribers, then keeps it as the shared snapshot that handles
 * copy.
 */
#include "kv/simulation/ground_truth.h"

#include <utility>

namespace kv::simulation {

void GroundTruthHub::publish(GroundTruthFrame frame) {
  // Must come first, as the store below moves from the frame.
  subscribers_.deliver(frame);
  latest_.store(std::make_shared<const GroundTruthFrame>(std::move(frame)),
                std::memory_order_release);
}

GroundTruthSubscription GroundTruthHub::subscribe(std::uint64_t capacity) {
  return subscribers_.subscribe(capacity);
}

std::optional<GroundTruthFrame> GroundTruthHandle::latest() const {
  if (hub_ == nullptr) return std::nullopt;
  // Holding this pointer keeps the frame alive if a publish replaces it mid-copy.
  const auto frame = hub_->latest_.load(std::memory_order_acquire);
  if (!frame) return std::nullopt;
  return *frame;
}

}  // namespace kv::simulation
