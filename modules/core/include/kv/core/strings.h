#pragma once
// Small text helpers.

#include <string>
#include <string_view>

namespace kv::core {

// Copy in which only 'A'..'Z' become 'a'..'z'; every other byte, UTF-8 included, is kept.
std::string to_lower_ascii(std::string_view text);

// UTF-8 to wide text; empty when the input is empty or not valid UTF-8 at all. Invalid
// sequences inside otherwise valid input become U+FFFD.
std::wstring utf8_to_wide(std::string_view text);

// Text from outside (client bytes, file names, device text) made safe for one log line:
// printable ASCII kept, \r \n \t and backslash escaped, other bytes as lowercase \xNN.
std::string escape_for_log(std::string_view bytes);

}  // namespace kv::core
