#include "services/toast_bus.h"

#include <utility>

namespace kv::editor {

void ToastBusImpl::push(std::string text, std::int32_t level, std::uint64_t duration_ms) {
  const auto now = Clock::now();
  toast_ = Toast{std::move(text), level, now, now + std::chrono::milliseconds(duration_ms)};
}

std::optional<Toast> ToastBusImpl::current() {
  if (toast_ && Clock::now() >= toast_->expires_at) toast_.reset();
  return toast_;
}

void ToastBusImpl::extend(std::uint64_t ms) {
  if (!toast_) return;
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  if (until > toast_->expires_at) toast_->expires_at = until;
}

}  // namespace kv::editor
