#pragma once
// Raises the system timer resolution for the guard's lifetime where the system needs it.

namespace kv::core {

// On Linux timers already have sub-millisecond resolution, so the guard asks nothing of the
// system and its flag stays false; it exists so that the editor shell reads the same here.
class TimerResolutionGuard {
 public:
  TimerResolutionGuard();
  ~TimerResolutionGuard();
  TimerResolutionGuard(const TimerResolutionGuard&) = delete;
  TimerResolutionGuard& operator=(const TimerResolutionGuard&) = delete;

  bool active() const noexcept { return active_; }

 private:
  bool active_ = false;
};

}  // namespace kv::core
