#pragma once
// Small text helpers.

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::core {

// Copy in which only 'A'..'Z' become 'a'..'z'; every other byte, UTF-8 included, is kept.
std::string to_lower_ascii(std::string_view text);

// UTF-8 to wide text; empty when the input is empty or not valid UTF-8 at all. Invalid
// sequences inside otherwise valid input become U+FFFD.
std::wstring utf8_to_wide(std::string_view text);

// The text with every byte that starts no well-formed UTF-8 sequence replaced by U+FFFD, one
// replacement per byte; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view text);

// Text from outside (client bytes, file names, device text) made safe for one log line:
// printable ASCII kept, \r \n \t and backslash escaped, other bytes as lowercase \xNN.
std::string escape_for_log(std::string_view bytes);

// How much of an outside value a message repeats: enough to recognise a path or a name, while
// a 50 MB value from a file cannot make a 50 MB error line.
inline constexpr std::size_t kMessageTextLimit = 200;

// Outside text (a path, a name, a value or a library message that quotes it) as a message may
// repeat it: unchanged up to `max_bytes`, else its first at most `max_bytes` bytes, cut before a
// UTF-8 sequence rather than inside it, followed by "…".
std::string clip_for_message(std::string_view text, std::size_t max_bytes = kMessageTextLimit);

}  // namespace kv::core
