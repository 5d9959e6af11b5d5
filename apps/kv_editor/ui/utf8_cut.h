#pragma once
// Cutting outside text to a byte budget without splitting a UTF-8 sequence.

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::editor::ui {

// The longest length <= `limit` at which `text` can be cut on a code-point boundary.
std::size_t utf8_cut_length(std::string_view text, std::size_t limit);

// `text` cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string utf8_cut(std::string_view text, std::size_t limit);

}  // namespace kv::editor::ui
