#pragma once

// The playback state of one replayed recording: position, play or pause, speed, loop and the
// loop range. Every operation may be called from any thread; events are emitted on the caller's
// thread, outside the controller's lock, so a listener may call back into the controller.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace kv::replay {

class ReplayController {
 public:
  enum class Event : std::uint8_t {
    PlayStateChanged = 0,
    PositionChanged = 1,
    SpeedChanged = 2,
    LoopChanged = 3,
  };
  using Listener = std::function<void(Event)>;
  using ListenerId = std::uint64_t;
  // Frames start..end, both played; start <= end.
  struct LoopRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    friend bool operator==(const LoopRange&, const LoopRange&) = default;
  };

  static constexpr double kMinSpeed = 0.01;
  static constexpr double kMaxSpeed = 16.0;

  // Position 0, paused, speed 1, loop off.
  explicit ReplayController(std::uint64_t frame_count);

  // Starts playing; nothing for an empty recording or while playing.
  void play();
  void pause();
  void toggle();
  // Moves to min(index, frame_count - 1); nothing for an empty recording.
  void seek(std::uint64_t index);
  // Clamped to [kMinSpeed, kMaxSpeed]. A value that is not a number is ignored: it would make
  // every wait and every catch-up computation meaningless.
  void set_speed(float speed);
  void set_loop(bool loop);
  // A part of the recording played over and over: while playing, the frame after `end` is
  // `start`, whatever the loop flag says (it still decides what follows the last frame when the
  // position lies past the range). A range of one frame has nothing to go round: playback stops
  // on that frame. Ordered and limited to the recording; none for an empty recording or a range
  // wholly past its end. Emits nothing: the runner reads it each time it advances.
  void set_loop_range(std::optional<LoopRange> range);

  // Returns an identifier for remove_listener.
  ListenerId add_listener(Listener listener);
  // A listener whose owner goes away must leave, or the next event would call into it.
  void remove_listener(ListenerId id);
  void emit(Event event);

  std::uint64_t frame_count() const noexcept { return frame_count_.load(); }
  std::uint64_t current() const noexcept { return current_.load(); }
  bool playing() const noexcept { return playing_.load(); }
  double speed() const noexcept { return speed_.load(); }
  bool loop() const noexcept { return loop_.load(); }
  std::optional<LoopRange> loop_range() const;

  // Used by the runner while it advances: stores without emitting.
  void store_current(std::uint64_t index) noexcept { current_.store(index); }
  // Clears playing; true when it was set.
  bool clear_playing() noexcept { return playing_.exchange(false); }

 private:
  std::atomic<std::uint64_t> frame_count_;
  std::atomic<std::uint64_t> current_{0};
  std::atomic<bool> playing_{false};
  std::atomic<double> speed_{1.0};
  std::atomic<bool> loop_{false};

  // Its own lock: both ends are read together, and the runner reads them every frame.
  mutable std::mutex range_mutex_;
  std::optional<LoopRange> range_;

  std::mutex mutex_;
  std::vector<std::pair<ListenerId, Listener>> listeners_;
  ListenerId next_id_ = 1;
};

}  // namespace kv::replay
