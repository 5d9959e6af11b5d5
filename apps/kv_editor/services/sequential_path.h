#pragma once
// The next name of a numbered file series: "take_009.lwr" is followed by "take_010.lwr", a
// name without a numbered ending by the same name with "_002".

#include <filesystem>

namespace kv::editor {

// The stem's "_<digits>" ending counted up by one (at least three digits, zero-padded), or
// "_002" added; a name without an extension gets ".lwr". Any number of digits is counted
// as text, so a very long ending never wraps.
std::filesystem::path next_sequential_path(const std::filesystem::path& path);

// The first name after `path` in its series that names no file yet, so a proposed name never
// points at an earlier capture.
std::filesystem::path next_free_sequential_path(const std::filesystem::path& path);

}  // namespace kv::editor
