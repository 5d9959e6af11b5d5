#pragma once
// The two position channels the curve editor and dope sheet tests key, by their track ids.

#include <cstdint>

#include "kv/animation/animation_model.h"

namespace kv::editor::testing {

inline constexpr std::uint32_t kPosX = animation::fnv1a_32("position_x");
inline constexpr std::uint32_t kPosY = animation::fnv1a_32("position_y");

}  // namespace kv::editor::testing
