#pragma once
// The frame-time ring the shell fills each frame and the performance HUD reads. UI thread only.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kv::editor {

// The last 240 frame durations (ms) for the performance HUD; fixed size, never allocates.
struct FrameTimeRing {
  static constexpr std::size_t kCapacity = 240;
  std::array<float, kCapacity> values{};
  std::size_t next = 0;
  std::size_t count = 0;
  std::uint64_t frames = 0;

  void push(float milliseconds);
};

}  // namespace kv::editor
