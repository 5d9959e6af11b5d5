#pragma once
// The wall-clock budget of one apply call of a Lua stage: the default a new or unset stage
// gets, and the range the editor's row offers. The stage itself takes any value from 1 up (a
// file may hold more than the row offers); what is below 1 becomes the default.

#include <cstdint>

namespace kv::lua {

inline constexpr std::int32_t kDefaultTimeBudgetMs = 10;
inline constexpr std::int32_t kTimeBudgetMinMs = 1;
inline constexpr std::int32_t kTimeBudgetMaxMs = 100;

}  // namespace kv::lua
