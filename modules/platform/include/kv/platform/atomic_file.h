#pragma once
// Whole-file replacement that never leaves a half-written target.

#include <filesystem>
#include <string>
#include <string_view>

namespace kv::platform {

// Writes the bytes to a temporary file in the target's folder, flushes it to disk and renames
// it over the target. On failure the target is untouched, the temporary file is removed,
// false is returned and, when error_message is given, it receives the system's reason.
bool atomic_write_file(const std::filesystem::path& target, std::string_view bytes,
                       std::string* error_message = nullptr);

}  // namespace kv::platform
