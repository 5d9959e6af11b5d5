#include "kv/lua/traceback.h"

#include <limits>

namespace kv::lua {
namespace {

// Hand-written rather than a regular expression: an error text is script-made and can hold a
// line of any length, which a backtracking engine walks with one stack frame per character.
//
// A line qualifies when the whole of it reads <source>:<digits>:<blanks><message>, where the
// source is [string "<no quotes>"], or a drive letter, ':', '\' or '/' and text without ':',
// or text without ':' and '['; the message holds no CR (as '.' matches no line terminator).

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The length of the source at the start of the line, or npos when none of the three forms fits.
std::size_t source_length(std::string_view line) {
  constexpr std::string_view kChunk = "[string \"";
  if (line.substr(0, kChunk.size()) == kChunk) {
    const std::size_t quote = line.find('"', kChunk.size());
    if (quote == std::string_view::npos || quote + 1 >= line.size() || line[quote + 1] != ']') {
      return std::string_view::npos;
    }
    return quote + 2;
  }
  if (line.size() >= 4 && is_letter(line[0]) && line[1] == ':' &&
      (line[2] == '\\' || line[2] == '/') && line[3] != ':') {
    const std::size_t colon = line.find(':', 3);
    return colon == std::string_view::npos ? std::string_view::npos : colon;
  }
  const std::size_t end = line.find_first_of(":[");
  if (end == 0 || end == std::string_view::npos || line[end] != ':') {
    return std::string_view::npos;
  }
  return end;
}

std::optional<ErrorLocation> match_line(std::string_view line) {
  const std::size_t source = source_length(line);
  if (source == std::string_view::npos || source >= line.size() || line[source] != ':') {
    return std::nullopt;
  }
  std::size_t pos = source + 1;
  const std::size_t digits_start = pos;
  std::int64_t number = 0;
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
    // Clamped: a script can raise an error whose text names any number.
    number = std::min<std::int64_t>(number * 10 + (line[pos] - '0'),
                                    std::numeric_limits<std::int32_t>::max());
    ++pos;
  }
  if (pos == digits_start || pos >= line.size() || line[pos] != ':') return std::nullopt;
  ++pos;
  while (pos < line.size() && is_blank(line[pos])) ++pos;
  const std::string_view message = line.substr(pos);
  if (message.find('\r') != std::string_view::npos) return std::nullopt;
  return ErrorLocation{static_cast<std::int32_t>(number), std::string(message)};
}

}  // namespace

std::optional<ErrorLocation> parse_traceback(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.find("[C]:") != std::string_view::npos ||
        line.find("stack traceback:") != std::string_view::npos) {
      continue;
    }
    if (auto location = match_line(line)) return location;
  }
  return std::nullopt;
}

}  // namespace kv::lua
