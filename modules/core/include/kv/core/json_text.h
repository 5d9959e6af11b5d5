#pragma once
// Parsing JSON text that came from outside (profiles, scenarios, chains, projects).

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv::core {

// Deeper than any file of the system is written: the deepest, a project's animation, needs about
// ten levels. Copying or printing a value recurses once per level, so a file of a million
// nested brackets would otherwise overflow the stack long after it parsed.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Thrown while parsing when the text nests deeper than kMaxJsonDepth; a JSON library exception
// like a syntax error, so every reader reports it as malformed content.
class JsonTooDeep final : public nlohmann::json::exception {
 public:
  JsonTooDeep();
};

// The library's strict parse (nothing after the value), with the depth bound; comments are
// skipped only when asked for. Throws the library's exceptions, or JsonTooDeep.
nlohmann::json parse_json_text(std::string_view text, bool ignore_comments = false);

}  // namespace kv::core
