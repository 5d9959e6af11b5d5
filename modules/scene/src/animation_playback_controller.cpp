/*
 * Holds the playback position, range, rate and mode of a timeline, and moves the position by
 * setting, stepping, key jumps or advance. clamp_ brings new positions into the range from
 * start_frame_ to end_frame_. mutex_ is not recursive, so a method holding it must read the fields
 * directly and not through the locking getters; clamp_ takes no lock for the same reason.
 */
#include "kv/animation/animation_playback_controller.h"

#include <cmath>
#include <optional>

namespace kv::animation {
namespace {

using Lock = std::lock_guard<std::mutex>;

// The key time over all tracks of the action that `better` prefers to the one kept so far.
template <typename Better>
std::optional<float> nearest_key_time(const Action& action, Better better) {
  // Tracks are ordered by property and not by time, so the scan has to visit every key. The result
  // stays empty when `better` accepts none.
  std::optional<float> kept;
  for (const auto& [entity, tracks] : action.tracks) {
    for (const auto& track : tracks) {
      for (const auto& key : track.keys) {
        if (better(key.t, kept)) kept = key.t;
      }
    }
  }
  return kept;
}

}  // namespace

float PlaybackController::clamp_(float x) const {
  if (x > static_cast<float>(end_frame_)) return static_cast<float>(end_frame_);
  if (x < static_cast<float>(start_frame_)) return static_cast<float>(start_frame_);
  return x;
}

void PlaybackController::set_current_frame(float frame) {
  Lock lock(mutex_);
  current_frame_ = clamp_(frame);
}

void PlaybackController::step(std::int32_t frames) {
  Lock lock(mutex_);
  current_frame_ = clamp_(current_frame_ + static_cast<float>(frames));
}

void PlaybackController::set_range(std::int32_t start, std::int32_t end) {
  Lock lock(mutex_);
  start_frame_ = start;
  // A reversed range collapses to one frame: (10, 5) becomes 10 to 10. clamp_ counts on the start
  // not lying above the end.
  end_frame_ = end >= start ? end : start;
  current_frame_ = clamp_(current_frame_);
}

void PlaybackController::set_fps(float fps) {
  // The negated comparison also rejects NaN.
  if (!(fps > 0.0F) || !std::isfinite(fps)) return;
  Lock lock(mutex_);
  fps_ = fps;
}

void PlaybackController::jump_to_previous_key(const Action& action) {
  Lock lock(mutex_);
  // The margin passes over a key the position already rests on, so the jump does not stay in
  // place. Without an earlier key it goes to the start of the range.
  const float limit = current_frame_ - kKeyTimeEpsilon;
  const auto best = nearest_key_time(action, [limit](float t, const std::optional<float>& kept) {
    return t < limit && (!kept || t > *kept);
  });
  current_frame_ = best ? clamp_(*best) : static_cast<float>(start_frame_);
}

void PlaybackController::jump_to_next_key(const Action& action) {
  Lock lock(mutex_);
  const float limit = current_frame_ + kKeyTimeEpsilon;
  const auto best = nearest_key_time(action, [limit](float t, const std::optional<float>& kept) {
    return t > limit && (!kept || t < *kept);
  });
  current_frame_ = best ? clamp_(*best) : static_cast<float>(end_frame_);
}

void PlaybackController::advance(float delta) {
  const float x = current_frame_ + delta;
  const auto start = static_cast<float>(start_frame_);
  const auto end = static_cast<float>(end_frame_);
  if (x > end && !loop_) {
    playing_ = false;
    current_frame_ = end;
  } else if (x > end) {
    const float span = end - start;
    // fmod by zero gives NaN, so a range of a single frame is handled apart.
    if (span <= 0.0F) {
      current_frame_ = start;
    } else {
      // The overshoot carries over into the next round: in a range of 10 to 20, x = 23 gives a
      // remainder of 3 and lands on 13. Exactly 20 is not past the end and stays there.
      float r = std::fmod(x - start, span);
      if (r < 0.0F) r += span;
      current_frame_ = start + r;
    }
  } else {
    // Moving backwards stops at the start and does not wrap, even with loop_ on.
    current_frame_ = x > start ? x : start;
  }
}

void PlaybackController::rewind() {
  Lock lock(mutex_);
  current_frame_ = static_cast<float>(start_frame_);
}

float PlaybackController::current_frame() const {
  Lock lock(mutex_);
  return current_frame_;
}

bool PlaybackController::is_playing() const {
  Lock lock(mutex_);
  return playing_;
}

ClockSource PlaybackController::mode() const {
  Lock lock(mutex_);
  return mode_;
}

float PlaybackController::fps() const {
  Lock lock(mutex_);
  return fps_;
}

bool PlaybackController::loop() const {
  Lock lock(mutex_);
  return loop_;
}

std::int32_t PlaybackController::start_frame() const {
  Lock lock(mutex_);
  return start_frame_;
}

std::int32_t PlaybackController::end_frame() const {
  Lock lock(mutex_);
  return end_frame_;
}

void PlaybackController::set_playing(bool playing) {
  Lock lock(mutex_);
  playing_ = playing;
}

void PlaybackController::set_mode(ClockSource mode) {
  Lock lock(mutex_);
  mode_ = mode;
}

void PlaybackController::set_loop(bool loop) {
  Lock lock(mutex_);
  loop_ = loop;
}

}  // namespace kv::animation
