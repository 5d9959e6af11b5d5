#pragma once
// What every settings reader shares: reading a file as JSON (where any parser exception counts
// as a malformed file, an out-of-range number included) and taking numbers only when they fit
// the field they go into, so that no value is cut or wrapped on the way in.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv::editor::settings_json {

enum class ReadState : std::uint8_t { missing, malformed, parsed };

struct FileRead {
  ReadState state = ReadState::missing;
  nlohmann::json root;
};

// Missing or unreadable: silently `missing`. A parse failure logs `malformed_prefix` followed
// by the parser's message at warn level (the prefix ends in ": ").
FileRead read_file(const std::filesystem::path& path, std::string_view malformed_prefix);

// The member or null when the root is not an object or lacks the key.
const nlohmann::json* member(const nlohmann::json& root, std::string_view key);

// A JSON integer (signed or unsigned) that fits a signed 64-bit value.
std::optional<std::int64_t> as_int64(const nlohmann::json& value);
// A JSON integer that fits a signed 32-bit value; anything else gives none.
std::optional<std::int32_t> as_int32(const nlohmann::json& value);
// A "version": any number whose integer part (a fraction is cut off) fits 32 bits.
std::optional<std::int32_t> as_version(const nlohmann::json& value);
// Any JSON number that is finite as a float.
std::optional<float> as_float(const nlohmann::json& value);
// Valid UTF-8 (the writer refuses a whole file over one bad text).
bool is_utf8(std::string_view text);
// A text for a warning that names a value read from a file ("2", "1e+20").
std::string shown_number(const nlohmann::json& value);

}  // namespace kv::editor::settings_json
