#pragma once
// How much memory the process can take, and giving back what it has freed: a reader of a large
// file asks before it takes the memory, since a system that promises more than it has would
// rather end the program than fail the request, and a container ends it at its limit.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kv::platform {

// The bytes this process could take now without pushing the system or its control group into
// reclaiming what others use: the least of the system's available memory and the room left
// under every cgroup v2 memory limit above the process. Swap is not counted: a recording that
// only fits by being paged out replays in stutters and makes the whole desktop crawl. Unset
// when the system tells neither.
std::optional<std::uint64_t> available_memory_bytes();

// "MemAvailable" of a meminfo file, in bytes; unset when it has none.
std::optional<std::uint64_t> meminfo_available_bytes(const std::filesystem::path& meminfo);

// The room under the cgroup v2 memory limits of a process, from its cgroup file
// (/proc/self/cgroup) and its mount table (/proc/self/mountinfo): for its group and each group
// above it up to the mount's root, memory.max less memory.current, with the group's inactive
// file cache (memory.stat) counted as room, since the kernel drops it before it refuses memory.
// The least of them; unset when no group on the way sets a limit, or the process is in no
// cgroup v2 hierarchy.
std::optional<std::uint64_t> cgroup_memory_room(const std::filesystem::path& cgroup_file,
                                                const std::filesystem::path& mountinfo_file);

// Gives back to the system the freed memory the allocator keeps for later, wherever it lies in
// the heap: after a large structure is freed in many pieces, the allocator would otherwise keep
// most of them, and the process stays as large as it was at its largest.
void return_freed_memory();

}  // namespace kv::platform
