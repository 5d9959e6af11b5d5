#pragma once

// What really was there during a simulated scan, for the editor's overlays:
//
//   RainGroundTruth    the rain drops that returned an echo in one scan
//   GroundTruthFrame   that list as published, with the scan's numbering
//   GroundTruthHub     newest-value broadcaster of frames (one writer, lock-free readers)
//   GroundTruthHandle  a reader's view of a hub
//   GroundTruthPoint, GroundTruthScan   the first surface each step's central ray met

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kv/core/vec2.h"
#include "kv/simulation/scan_hub.h"

namespace kv::simulation {

struct RainGroundTruth {
  std::vector<kv::core::Vec2> points;  // world positions of the drops that echoed
  std::int64_t capture_time = 0;
};

struct GroundTruthFrame {
  std::int32_t source_id = 0;
  std::uint64_t scan_sequence = 0;
  std::uint64_t frame_sequence = 0;  // of the same scan on the scan hub; 0 without one
  std::vector<kv::core::Vec2> points;
  std::int64_t capture_time = 0;
};

using GroundTruthSubscription = BasicStreamSubscription<GroundTruthFrame>;

class GroundTruthHub {
 public:
  GroundTruthHub() = default;
  GroundTruthHub(const GroundTruthHub&) = delete;
  GroundTruthHub& operator=(const GroundTruthHub&) = delete;
  ~GroundTruthHub() = default;  // the subscriber list closes every live queue

  // Hands a copy to every subscriber, then makes the frame the newest.
  void publish(GroundTruthFrame frame);

  // A bounded queue that receives every frame published from now on (capacity 0 acts as 1).
  GroundTruthSubscription subscribe(std::uint64_t capacity);

 private:
  friend class GroundTruthHandle;
  // Published frames are immutable and shared, so a reader copying the newest one can never
  // observe it being overwritten.
  std::atomic<std::shared_ptr<const GroundTruthFrame>> latest_;
  SubscriberList<GroundTruthFrame> subscribers_;
};

class GroundTruthHandle {
 public:
  GroundTruthHandle() = default;
  explicit GroundTruthHandle(const GroundTruthHub* hub) noexcept : hub_(hub) {}

  // A copy of the newest frame; nothing without a hub or before the first publication.
  std::optional<GroundTruthFrame> latest() const;

 private:
  const GroundTruthHub* hub_ = nullptr;
};

struct GroundTruthPoint {
  float distance_mm = 0.0F;    // path length of the central ray's first hit; 0 for none
  std::uint64_t owner = 0;     // entity of the hit segment; 0 when unknown or no hit
  std::int32_t segment = -1;   // -1 for no hit
  float incidence_rad = 0.0F;  // between the central ray and the surface normal
  kv::core::Vec2 normal;       // as stored in the scene
};

struct GroundTruthScan {
  std::vector<GroundTruthPoint> points;  // one per step
  std::int64_t capture_time = 0;
  std::uint64_t sequence = 0;
};

}  // namespace kv::simulation
