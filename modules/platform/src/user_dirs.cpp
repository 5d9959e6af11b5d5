#include "kv/platform/user_dirs.h"

#include <cstdlib>

namespace kv::platform {

std::optional<std::filesystem::path> roaming_config_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    std::filesystem::path p(xdg);
    // Relative values are invalid by the base-directory rules and must be ignored.
    if (p.is_absolute()) return p;
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".config";
  }
  return std::nullopt;
}

}  // namespace kv::platform
