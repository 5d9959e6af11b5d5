/*
 * Reads the steady clock in nanoseconds; only differences between readings are meaningful, not
 * dates.
 */
#include "kv/core/time_source.h"

#include <chrono>

namespace kv::core {

std::int64_t SteadyTimeSource::now() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace kv::core
