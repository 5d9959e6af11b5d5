#pragma once
// The single transient notice shown over the editor's window. UI thread only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kv/core/time_source.h"

namespace kv::editor {

enum class ToastLevel : std::int32_t { information = 0, warning = 1, error = 2 };

struct Toast {
  std::string text;
  ToastLevel level = ToastLevel::information;
  std::chrono::steady_clock::time_point shown_at;
  std::chrono::steady_clock::time_point expires_at;
};

class IToastBus {
 public:
  virtual ~IToastBus() = default;
  // Replaces the notice.
  virtual void push(std::string text, ToastLevel level, std::uint64_t duration_ms) = 0;
  // The notice while it has not expired; an expired one is dropped.
  virtual std::optional<Toast> current() = 0;
  // Lengthens the notice to now + ms when that is later; never shortens it.
  virtual void extend(std::uint64_t ms) = 0;
  virtual void dismiss() = 0;
};

class ToastBusImpl final : public IToastBus {
 public:
  using Clock = std::chrono::steady_clock;

  // Reads the steady clock unless another clock is given.
  explicit ToastBusImpl(std::shared_ptr<const kv::core::TimeSource> clock = nullptr);

  void push(std::string text, ToastLevel level, std::uint64_t duration_ms) override;
  std::optional<Toast> current() override;
  void extend(std::uint64_t ms) override;
  void dismiss() override { toast_.reset(); }

 private:
  Clock::time_point now_() const;

  std::shared_ptr<const kv::core::TimeSource> clock_;
  std::optional<Toast> toast_;
};

// `now` plus `ms`, held at the clock's last point instead of wrapping: a caller may ask for a
// notice that never ends with the largest duration.
std::chrono::steady_clock::time_point saturating_deadline(std::chrono::steady_clock::time_point now,
                                                          std::uint64_t ms);

}  // namespace kv::editor
