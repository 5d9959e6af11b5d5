/*
 * Holds at most one notice and works out its end from the time source. Nothing runs in the
 * background: expiry takes effect when current() is next asked, while push and extend get their
 * end time from saturating_deadline.
 */
#include "services/toast_bus.h"

#include <utility>

namespace kv::editor {

std::chrono::steady_clock::time_point saturating_deadline(std::chrono::steady_clock::time_point now,
                                                          std::uint64_t ms) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::nanoseconds;
  const auto headroom = Clock::time_point::max() - now;
  const auto headroom_ns = std::chrono::duration_cast<nanoseconds>(headroom).count();
  constexpr std::uint64_t kNsPerMs = 1'000'000;
  // Dividing the headroom instead of multiplying ms keeps the check itself from overflowing, and
  // passing it means ms * kNsPerMs fits in int64. With 2,500,000 ns left, 2 ms is added and 3 ms
  // gives the clock's last point.
  if (headroom_ns <= 0 || ms > static_cast<std::uint64_t>(headroom_ns) / kNsPerMs) {
    return Clock::time_point::max();
  }
  return now + std::chrono::duration_cast<Clock::duration>(
                   nanoseconds(static_cast<std::int64_t>(ms * kNsPerMs)));
}

ToastBusImpl::ToastBusImpl(std::shared_ptr<const kv::core::TimeSource> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<kv::core::SteadyTimeSource>()) {}

ToastBusImpl::Clock::time_point ToastBusImpl::now_() const {
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(clock_->now())));
}

void ToastBusImpl::push(std::string text, ToastLevel level, std::uint64_t duration_ms) {
  const auto now = now_();
  toast_ = Toast{std::move(text), level, now, saturating_deadline(now, duration_ms)};
}

std::optional<Toast> ToastBusImpl::current() {
  if (toast_ && now_() >= toast_->expires_at) toast_.reset();
  return toast_;
}

void ToastBusImpl::extend(std::uint64_t ms) {
  if (!toast_) return;
  const auto until = saturating_deadline(now_(), ms);
  if (until > toast_->expires_at) toast_->expires_at = until;
}

}  // namespace kv::editor
