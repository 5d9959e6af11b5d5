/*
 * Counts log lines in windows that open on demand, with no timer: the first line after a window
 * has run out starts the next. Both logging and bare admission go through the same budget under
 * one mutex.
 */
#include "kv/core/rate_limited_log.h"

#include <fmt/format.h>

#include "kv/core/logging.h"

namespace kv::core {

RateLimitedLog::RateLimitedLog(std::string suppressed_format, std::uint32_t lines_per_window,
                               std::int64_t window_ns, std::shared_ptr<const TimeSource> clock)
    : suppressed_format_(std::move(suppressed_format)),
      lines_per_window_(lines_per_window == 0 ? 1 : lines_per_window),
      window_ns_(window_ns <= 0 ? 1 : window_ns),
      clock_(clock ? std::move(clock) : std::make_shared<SteadyTimeSource>()) {}

bool RateLimitedLog::admit() {
  std::uint64_t suppressed = 0;
  {
    std::lock_guard lock(mutex_);
    const std::int64_t now = clock_->now();
    // A clock that steps backwards opens a new window rather than silencing the log.
    if (lines_in_window_ == 0 || now - window_start_ns_ >= window_ns_ || now < window_start_ns_) {
      // A zero line count means no window has opened yet, as an open one has admitted at least one
      // line. With a budget of 20, 25 quick lines give 20 admitted and 5 held back; the next
      // window's first line reports the 5.
      suppressed = suppressed_in_window_;
      suppressed_in_window_ = 0;
      window_start_ns_ = now;
      lines_in_window_ = 0;
    }
    if (lines_in_window_ >= lines_per_window_) {
      ++suppressed_in_window_;
      ++total_suppressed_;
      return false;
    }
    ++lines_in_window_;
  }
  // Written after the mutex is released, so slow sinks do not hold up other callers.
  if (suppressed > 0) {
    logger()->warn("{}", fmt::format(fmt::runtime(suppressed_format_), suppressed));
  }
  return true;
}

bool RateLimitedLog::log(spdlog::level::level_enum level, std::string_view text) {
  if (!admit()) return false;
  logger()->log(level, "{}", text);
  return true;
}

std::uint64_t RateLimitedLog::total_suppressed() const {
  std::lock_guard lock(mutex_);
  return total_suppressed_;
}

}  // namespace kv::core
