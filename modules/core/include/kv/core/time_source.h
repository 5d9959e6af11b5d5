#pragma once
// The injectable clock that runners, services and the device read.

#include <cstdint>

namespace kv::core {

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Nanoseconds of a monotonic clock.
  virtual std::int64_t now() const = 0;
  // True when now() reads the process's steady clock, so an instant it gives can be waited for
  // with a steady timer. A clock that is moved by hand says no: nothing may wait on it.
  virtual bool is_steady_clock() const noexcept { return false; }
};

// The real clock.
class SteadyTimeSource final : public TimeSource {
 public:
  std::int64_t now() const override;
  bool is_steady_clock() const noexcept override { return true; }
};

}  // namespace kv::core
