#pragma once
// The failing position in a Lua error text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::lua {

struct ErrorLocation {
  std::int32_t line = 0;  // as written in the text; a number past 32 bits is clamped
  std::string message;
};

// The first line of the text of the form <source>:<line>: <message>, where the source is a
// [string "..."] chunk name, a path with a drive letter, or text without ':' or '['. Lines of
// host frames ("[C]:") and the "stack traceback:" header are skipped. Empty when none matches.
std::optional<ErrorLocation> parse_traceback(std::string_view text);

}  // namespace kv::lua
