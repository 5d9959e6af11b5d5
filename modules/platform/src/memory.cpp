#include "kv/platform/memory.h"

#include <cstdio>
#include <cstring>

namespace kv::platform {

std::optional<std::uint64_t> available_memory_bytes() {
  std::FILE* f = std::fopen("/proc/meminfo", "re");
  if (f == nullptr) return std::nullopt;
  char line[256];
  std::optional<std::uint64_t> available;
  std::uint64_t swap_free = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      available = static_cast<std::uint64_t>(kib) * 1024;
    } else if (std::sscanf(line, "SwapFree: %llu kB", &kib) == 1) {
      swap_free = static_cast<std::uint64_t>(kib) * 1024;
    }
  }
  std::fclose(f);
  if (!available) return std::nullopt;
  return *available + swap_free;
}

}  // namespace kv::platform
