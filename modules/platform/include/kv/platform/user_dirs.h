#pragma once
// The user's folders that settings files live under.

#include <filesystem>
#include <optional>

namespace kv::platform {

// The user's roaming settings folder: $XDG_CONFIG_HOME when set and absolute, else
// $HOME/.config; empty when neither is known.
std::optional<std::filesystem::path> roaming_config_dir();

}  // namespace kv::platform
