#include "kv/core/timer_resolution_guard.h"

namespace kv::core {

// Linux timers need no raised resolution; nothing is requested, so nothing is released.
TimerResolutionGuard::TimerResolutionGuard() = default;
TimerResolutionGuard::~TimerResolutionGuard() = default;

}  // namespace kv::core
