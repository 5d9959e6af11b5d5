#pragma once
// Time arithmetic that stops at the largest (or smallest) value a 64-bit count can hold instead
// of overflowing. Delays come from profile files, which need only be >= 0: a delay too long to
// represent waits as long as can be represented, never wraps round to a time already past.

#include <chrono>
#include <cstdint>
#include <limits>

namespace kv::core {

constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

constexpr std::int64_t saturating_mul(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) == (b < 0) ? std::numeric_limits<std::int64_t>::max()
                            : std::numeric_limits<std::int64_t>::min();
}

// A count of milliseconds as nanoseconds.
constexpr std::int64_t saturating_ms_to_ns(std::int64_t ms) noexcept {
  return saturating_mul(ms, 1'000'000);
}

// A count of milliseconds as a duration that a steady timer takes: the timer adds it to the
// present without overflowing, where a plain conversion would already have wrapped.
constexpr std::chrono::nanoseconds saturating_ms(std::int64_t ms) noexcept {
  return std::chrono::nanoseconds(saturating_ms_to_ns(ms));
}

}  // namespace kv::core
