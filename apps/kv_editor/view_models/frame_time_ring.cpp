/*
 * Once the ring is full, next marks the oldest value, which push overwrites.
 */
#include "view_models/frame_time_ring.h"

#include <algorithm>

namespace kv::editor {

void FrameTimeRing::push(float milliseconds) {
  values[next] = milliseconds;
  next = (next + 1) % kCapacity;
  count = std::min(count + 1, kCapacity);
  ++frames;
}

}  // namespace kv::editor
