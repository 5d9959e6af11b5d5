#pragma once
// File access of the project file: whole-file reads and checked replacement.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kv/core/result.h"
#include "kv/platform/file_read.h"

namespace kv::scene::detail {

// The path as UTF-8 text, for messages.
std::string utf8(const std::filesystem::path& path);

// The file's bytes; nothing when it cannot be opened, is not a regular file or holds more than
// `max_bytes`.
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::size_t max_bytes = platform::kMaxInputFileBytes);

// Creates missing folders, writes `bytes` to a temporary file beside the target, syncs it,
// reads it back and compares, and only then renames it over the target. Any failure removes
// the temporary file and leaves the target as it was.
core::Result<void> replace_file_checked(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kv::scene::detail
