#pragma once
// The injectable clock that runners, services and the device read.

#include <cstdint>

namespace kv::core {

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Nanoseconds of a monotonic clock.
  virtual std::int64_t now() const = 0;
};

// The real clock. Commands sleep for a scan boundary only when their clock is this type,
// so tests with a fake clock never wait.
class SteadyTimeSource final : public TimeSource {
 public:
  std::int64_t now() const override;
};

}  // namespace kv::core
