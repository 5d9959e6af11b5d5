#pragma once
// Whole-file replacement that never leaves a half-written target.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kv::platform {

// Writes the bytes to a temporary file in the target's folder, flushes it to disk and renames
// it over the target. On failure the target is untouched, the temporary file is removed,
// false is returned and, when error_message is given, it receives the system's reason.
bool atomic_write_file(const std::filesystem::path& target, std::string_view bytes,
                       std::string* error_message = nullptr);

// Checks the finished temporary file before it replaces the target; returns false with the
// reason in the message to keep the target as it was.
using TempFileCheck = std::function<bool(const std::filesystem::path& temp, std::string* message)>;

// As above, with `check` run on the flushed temporary file before the rename. A failed check
// removes the temporary file and returns false with the check's own message.
bool atomic_write_file(const std::filesystem::path& target, std::string_view bytes,
                       const TempFileCheck& check, std::string* error_message = nullptr);

}  // namespace kv::platform
