#pragma once
// Script text as it is stored in specifications and files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv::lua {

// Every CR directly followed by LF is dropped; any other CR is kept.
std::string normalize_line_endings(std::string_view text);
// normalize_line_endings, then trailing spaces and tabs removed from every line.
std::string normalize_script_text(std::string_view text);

// The file's text with its line endings normalised; empty, with the reason in *error, when it
// cannot be read or holds a NUL byte.
std::optional<std::string> read_script_file(const std::filesystem::path& path,
                                            std::string* error = nullptr);
// Writes the text unchanged, through a temporary file renamed into place, so a failed write
// never leaves half a script behind.
bool write_script_file(const std::filesystem::path& path, std::string_view text,
                       std::string* error = nullptr);

}  // namespace kv::lua
