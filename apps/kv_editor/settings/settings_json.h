#pragma once
// What every settings reader shares: reading a file as JSON (where any parser exception counts
// as a malformed file, an out-of-range number included) and taking numbers only when they fit
// the field they go into, so that no value is cut or wrapped on the way in.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv::editor::settings_json {

// Settings files are a few kilobytes; a project-sized cap would still let a stray large file
// take the editor's memory at start-up.
inline constexpr std::size_t kMaxSettingsFileBytes = 4u * 1024u * 1024u;

enum class ReadState : std::uint8_t { missing, malformed, parsed };

struct FileRead {
  ReadState state = ReadState::missing;
  nlohmann::json root;
};

// The settings files read but not taken (malformed, a newer "version", the wrong shape) since
// they were last written, so that write_file keeps each before writing the editor's own values
// over it. One set belongs to whoever owns the stores that read and write those files (the
// editor's runtime): a file one owner refused is none of another's business. Any thread may
// read or save settings.
class RefusedFiles {
 public:
  void mark(const std::filesystem::path& path);
  bool contains(const std::filesystem::path& path) const;

 private:
  friend bool write_file(RefusedFiles& refused, const std::filesystem::path& path,
                         const nlohmann::json& value, std::string_view description);

  mutable std::mutex mutex_;
  std::set<std::filesystem::path> paths_;
};

// A missing file is silently `missing`. Only a regular file of at most `max_bytes` is read (a
// FIFO or a device would block or never end), and only JSON nested no deeper than the core
// reader's bound. Anything else is `malformed`: a file that is there but cannot be opened, is
// no regular file, is too large or fails to parse logs `malformed_prefix` followed by the
// reason at warn level (the prefix ends in ": "). This form is for a file the editor only
// reads; the next one is for a file it writes back.
FileRead read_file(const std::filesystem::path& path, std::string_view malformed_prefix,
                   std::size_t max_bytes = kMaxSettingsFileBytes);
// The same, and a malformed file is marked in `refused`.
FileRead read_file(RefusedFiles& refused, const std::filesystem::path& path,
                   std::string_view malformed_prefix,
                   std::size_t max_bytes = kMaxSettingsFileBytes);

// Writes the value as core::write_json_file does. When `refused` holds the path, the file is
// first kept beside itself as "<name>.bak" (replacing an older one) and that is logged; when it
// cannot be kept, nothing is written over it.
bool write_file(RefusedFiles& refused, const std::filesystem::path& path,
                const nlohmann::json& value, std::string_view description);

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
