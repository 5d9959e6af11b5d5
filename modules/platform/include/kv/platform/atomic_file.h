#pragma once
// Whole-file replacement that never leaves a half-written target.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kv::platform {

// The file that a write to `path` replaces: `path` itself, or, when it is a symbolic link,
// where its chain of links ends (a relative link counts from its own folder). A chain longer
// than the system itself follows ends where the walk stopped.
std::filesystem::path link_target(const std::filesystem::path& path);

// Writes the bytes to a temporary file in the target's folder, flushes it to disk and renames
// it over the target. A target that is a symbolic link is written through: the file its chain
// ends at is replaced in that file's own folder, and the links stay. A target that exists and
// is not a regular file (a folder, a FIFO, a device, a socket), itself or at the end of its
// links, is refused with the reason "not a regular file": replacing it would cut a reader off
// or turn a device into a file. A new file gets mode 0644; a replaced one keeps its own. On
// failure the target is untouched, the temporary file is removed, false is returned and, when
// error_message is given, it receives the reason.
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
