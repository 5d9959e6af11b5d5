#pragma once
// The canvas's history of recent scan frames, for stepping back through them while paused.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "kv/devices/scan_frame.h"

namespace kv::editor {

struct CanvasFrame {
  std::uint64_t version = 0;  // the scan stream's version of the frame
  std::shared_ptr<const kv::devices::ScanFrame> frame;
};

class CanvasFrameBuffer {
 public:
  static constexpr std::size_t kDefaultCapacity = 60;
  static constexpr std::size_t kMinCapacity = 10;
  static constexpr std::size_t kMaxCapacity = 600;

  std::size_t capacity() const { return capacity_; }
  // Keeps the count within 10..600 and drops the oldest live frames above it.
  void set_capacity(std::int64_t count);

  // Appends a frame to the live history, dropping the oldest one at capacity.
  void push_live(CanvasFrame frame);

  const std::deque<CanvasFrame>& live() const { return live_; }
  const std::deque<CanvasFrame>& frozen() const { return frozen_; }

  bool paused() const { return paused_; }
  // Pausing freezes the live history as it stands; resuming drops the frozen copy. Either way
  // the playhead goes back to the newest frame.
  void set_paused(bool paused);

  // 0 is the newest frame, negative offsets are older ones.
  int playhead() const { return playhead_; }
  // Kept within the frames held (the frozen ones while paused).
  void set_playhead(int offset);

  // The frozen frame at the playhead while paused; null otherwise or when that slot is empty.
  const CanvasFrame* frame_at_playhead() const;

 private:
  void clamp_playhead_(std::size_t count);

  std::size_t capacity_ = kDefaultCapacity;
  std::deque<CanvasFrame> live_;
  std::deque<CanvasFrame> frozen_;
  bool paused_ = false;
  int playhead_ = 0;
};

}  // namespace kv::editor
