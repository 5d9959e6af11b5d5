#pragma once
// The animation playhead and playback settings, shared by the UI thread (timeline, GUI clock)
// and the scan runner's thread (simulation clock).

#include <cstdint>
#include <mutex>

#include "kv/animation/animation_model.h"

namespace kv::animation {

// What advances the playhead: GUI frame time, or the simulated scans' time steps.
enum class ClockSource : std::uint8_t { wall = 0, sim = 1 };

class PlaybackController {
 public:
  // Locked by the drivers around advance(); every other operation locks it itself.
  std::mutex& mutex() { return mutex_; }

  void set_current_frame(float frame);
  void step(std::int32_t frames);
  // An end before the start collapses the range onto the start.
  void set_range(std::int32_t start, std::int32_t end);
  // Ignores rates that are not positive and finite.
  void set_fps(float fps);
  void jump_to_previous_key(const Action& action);
  void jump_to_next_key(const Action& action);
  // The caller holds mutex(). Past the end: wraps with loop on, otherwise stops playback.
  void advance(float delta);
  void rewind();

  float current_frame() const;
  bool is_playing() const;
  ClockSource mode() const;
  float fps() const;
  bool loop() const;
  std::int32_t start_frame() const;
  std::int32_t end_frame() const;

  void set_playing(bool playing);
  void set_mode(ClockSource mode);
  void set_loop(bool loop);

 private:
  float clamp_(float x) const;

  mutable std::mutex mutex_;
  float current_frame_ = 0.0F;
  bool playing_ = false;
  ClockSource mode_ = ClockSource::wall;
  std::int32_t start_frame_ = 1;
  std::int32_t end_frame_ = 250;
  float fps_ = 40.0F;
  bool loop_ = false;
};

}  // namespace kv::animation
