/*
 * Keeps a bounded queue of recent frames and, while paused, a separate copy to step through. Live
 * frames keep arriving during a pause without disturbing that copy, and the playhead counts back
 * from the newest frame of whichever queue is in use.
 */
#include "view_models/canvas_frame_buffer.h"

#include <algorithm>

namespace kv::editor {

void CanvasFrameBuffer::set_capacity(std::int64_t count) {
  // Clamped while still signed, so a negative count becomes kMinCapacity instead of a huge
  // unsigned number.
  capacity_ = static_cast<std::size_t>(std::clamp<std::int64_t>(
      count, static_cast<std::int64_t>(kMinCapacity), static_cast<std::int64_t>(kMaxCapacity)));
  while (live_.size() > capacity_) live_.pop_front();
  // While paused the playhead steps through the frozen copy, which a shrink does not touch.
  if (!paused_) set_playhead(playhead_);
}

void CanvasFrameBuffer::push_live(CanvasFrame frame) {
  if (live_.size() >= capacity_) live_.pop_front();
  live_.push_back(std::move(frame));
}

void CanvasFrameBuffer::set_paused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (paused_) {
    // The copy shares ownership of the scan frames, so those dropped from the live queue meanwhile
    // stay valid here.
    frozen_ = live_;
  } else {
    frozen_.clear();
  }
  playhead_ = 0;
}

void CanvasFrameBuffer::set_playhead(int offset) {
  playhead_ = offset;
  clamp_playhead_(paused_ ? frozen_.size() : live_.size());
}

void CanvasFrameBuffer::clamp_playhead_(std::size_t count) {
  // With 60 frames held the offsets run from -59 to 0.
  const int oldest = count == 0 ? 0 : -static_cast<int>(count - 1U);
  playhead_ = std::clamp(playhead_, oldest, 0);
}

const CanvasFrame* CanvasFrameBuffer::frame_at_playhead() const {
  if (!paused_ || frozen_.empty()) return nullptr;
  const auto index = static_cast<std::int64_t>(frozen_.size()) - 1 + playhead_;
  if (index < 0 || index >= static_cast<std::int64_t>(frozen_.size())) return nullptr;
  const CanvasFrame& slot = frozen_[static_cast<std::size_t>(index)];
  return slot.frame ? &slot : nullptr;
}

}  // namespace kv::editor
