#pragma once
// Paces one kind of log line that outside peers can trigger at will (frame errors, session
// open/close, worker exceptions): a client in a reconnect loop must not fill the console and
// the system log.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/common.h>

#include "kv/core/time_source.h"

namespace kv::core {

class RateLimitedLog {
 public:
  // `suppressed_format` has one "{}" for the count of lines held back in the last window
  // (e.g. "suppressed {} similar ZEVA frame messages"); it is logged as a warning before the
  // first line of the next window. A null clock means the steady clock.
  explicit RateLimitedLog(std::string suppressed_format, std::uint32_t lines_per_window = 20,
                          std::int64_t window_ns = 1'000'000'000,
                          std::shared_ptr<const TimeSource> clock = nullptr);

  // Logs `text` at `level` on the process logger unless this window's budget is spent.
  // Returns whether the line was written.
  bool log(spdlog::level::level_enum level, std::string_view text);
  bool info(std::string_view text) { return log(spdlog::level::info, text); }
  bool warn(std::string_view text) { return log(spdlog::level::warn, text); }

  // Counts a line against the budget without writing it; true when the caller may log it.
  // The pending "suppressed" notice is written first when a new window opens.
  bool admit();

  // Lines held back since the process started.
  std::uint64_t total_suppressed() const;

 private:
  std::string suppressed_format_;
  std::uint32_t lines_per_window_;
  std::int64_t window_ns_;
  std::shared_ptr<const TimeSource> clock_;

  mutable std::mutex mutex_;
  std::int64_t window_start_ns_ = 0;
  std::uint32_t lines_in_window_ = 0;
  std::uint64_t suppressed_in_window_ = 0;
  std::uint64_t total_suppressed_ = 0;
};

}  // namespace kv::core
