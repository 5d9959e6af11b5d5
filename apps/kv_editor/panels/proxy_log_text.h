#pragma once
// Texts of the proxy panels that need no GUI: a log entry's bytes on one line, and the next
// file name of a numbered series that does not name an existing file.

#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace kv::editor {

inline constexpr std::size_t kLogPayloadMaxChars = 96;

// Printable ASCII (with CR and LF written as \r and \n) in double quotes, else "hex:" and two
// lower-case digits per byte; longer than 96 characters: the first 96 and "...". Every byte
// decides the form, but no more text is built than is shown.
std::string format_log_payload(std::span<const char> bytes);

// next_sequential_path, repeated while the name is taken, so that a proposed name never
// points at an earlier capture that a start would truncate. Gives up after 10000 steps with
// the last name tried.
std::filesystem::path next_unused_sequential_path(
    const std::filesystem::path& path,
    const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace kv::editor
