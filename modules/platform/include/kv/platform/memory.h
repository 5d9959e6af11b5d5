#pragma once
// How much memory the system can give: a reader of a large file asks before it takes it, since
// a system that promises more than it has would rather end the program than fail the request.

#include <cstdint>
#include <optional>

namespace kv::platform {

// The bytes a process could take now without taking them from another: the memory the system
// counts as available and the free swap. Unset when the system does not tell.
std::optional<std::uint64_t> available_memory_bytes();

}  // namespace kv::platform
