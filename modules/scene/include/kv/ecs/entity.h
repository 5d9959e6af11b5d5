#pragma once

#include <cstdint>

namespace kv::ecs {

// A bare entity id. There are no generation bits: a registry never hands an id out twice
// until it is reset, so a stale id simply finds nothing.
using Entity = std::uint32_t;

}  // namespace kv::ecs
