/*
 * Holds the playback state of a recording (playing, position, speed, looping) in atomics and tells
 * listeners about changes. Each setter swaps in its value and emits an event only if the old one
 * differed. The loop range has its own mutex and emits no event.
 */
#include "kv/replay/replay_controller.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kv::replay {

ReplayController::ReplayController(std::uint64_t frame_count) : frame_count_(frame_count) {}

// An empty recording cannot be played. The exchange ensures that of several simultaneous callers
// only the one that flips the flag emits.
void ReplayController::play() {
  if (frame_count_.load() == 0) return;
  if (!playing_.exchange(true)) emit(Event::PlayStateChanged);
}

void ReplayController::pause() {
  if (playing_.exchange(false)) emit(Event::PlayStateChanged);
}

void ReplayController::toggle() {
  if (playing_.load()) {
    pause();
  } else {
    play();
  }
}

void ReplayController::seek(std::uint64_t index) {
  const std::uint64_t count = frame_count_.load();
  if (count == 0) return;
  const std::uint64_t target = std::min(index, count - 1);
  if (current_.exchange(target) != target) emit(Event::PositionChanged);
}

void ReplayController::set_speed(float speed) {
  // Clamping would let NaN through, and as NaN differs from itself it would always look like a
  // change.
  if (std::isnan(speed)) return;
  const double clamped = std::clamp(static_cast<double>(speed), kMinSpeed, kMaxSpeed);
  if (speed_.exchange(clamped) != clamped) emit(Event::SpeedChanged);
}

void ReplayController::set_loop(bool loop) {
  if (loop_.exchange(loop) != loop) emit(Event::LoopChanged);
}

// Orders and trims the range: {90, 20} in 50 frames becomes {20, 49}.
void ReplayController::set_loop_range(std::optional<LoopRange> range) {
  const std::uint64_t count = frame_count_.load();
  if (range && count == 0) range.reset();
  if (range) {
    if (range->end < range->start) std::swap(range->start, range->end);
    if (range->start >= count) {
      range.reset();  // nothing of it is in the recording
    } else {
      range->end = std::min(range->end, count - 1);
    }
  }
  std::lock_guard lock(range_mutex_);
  range_ = range;
}

std::optional<ReplayController::LoopRange> ReplayController::loop_range() const {
  std::lock_guard lock(range_mutex_);
  return range_;
}

ReplayController::ListenerId ReplayController::add_listener(Listener listener) {
  std::lock_guard lock(mutex_);
  const ListenerId id = next_id_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void ReplayController::remove_listener(ListenerId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

// Works on a copy so that callbacks run without mutex_ held and may add or remove listeners. One
// removed meanwhile can still get this event.
void ReplayController::emit(Event event) {
  std::vector<std::pair<ListenerId, Listener>> copy;
  {
    std::lock_guard lock(mutex_);
    copy = listeners_;
  }
  for (const auto& entry : copy) {
    if (entry.second) entry.second(event);
  }
}

}  // namespace kv::replay
