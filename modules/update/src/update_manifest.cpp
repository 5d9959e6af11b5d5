/*
 * Turns the text of an update manifest into an UpdateManifest, or into the first ManifestError it
 * meets. The parser walks the JSON in a fixed order and looks fields up through small helpers that
 * yield null for an absent key or a wrong type. Required texts must also pass the format checks
 * here. The result is filled in only after the required checks have passed, so a caller gets a
 * complete manifest or an error, never a partial one.
 */
#include "kv/update/update_manifest.h"

#include <limits>
#include <regex>

#include <nlohmann/json.hpp>

namespace kv::update {
namespace {

using nlohmann::json;

// The longest real time is "YYYY-MM-DDThh:mm:ss.fffffffff+hh:mm" (35 characters); the regex
// engine recurses per character, so a long hostile text must never reach it.
constexpr std::size_t kMaxTimestampLength = 64;

// The pointer leads into the object itself, so it is good only while the parsed document lives
// unchanged. A key whose value is JSON null is still found and gives a non-null pointer.
const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A wrong type looks the same as an absent key: "latest": 5 ends as MissingField, not as a type
// error.
const std::string* string_member(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

const json* object_member(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_object() ? value : nullptr;
}

// On an absent or non-string value, out keeps what it held, so an optional field cannot make the
// manifest fail.
void copy_optional(const json& object, const char* key, std::string& out) {
  if (const std::string* value = string_member(object, key)) out = *value;
}

}  // namespace

// The controller appends this name to its parse failure prefix, so the text ends up in
// StatusFailed.
std::string_view to_string(ManifestError error) {
  switch (error) {
    case ManifestError::JsonParse:
      return "JsonParse";
    case ManifestError::WrongSchemaVersion:
      return "WrongSchemaVersion";
    case ManifestError::MissingField:
      return "MissingField";
    case ManifestError::InvalidSemver:
      return "InvalidSemver";
    case ManifestError::InvalidUrl:
      return "InvalidUrl";
    case ManifestError::InvalidSha256:
      return "InvalidSha256";
    case ManifestError::InvalidSize:
      return "InvalidSize";
    case ManifestError::InvalidTimestamp:
      return "InvalidTimestamp";
  }
  return "Unknown";
}

bool is_https_url(std::string_view text) {
  constexpr std::string_view prefix = "https://";
  return text.size() > prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    // Upper-case digits are refused. The controller compares this text with the file's digest
    // character by character, so the spelling matters there.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Checks the shape, not the calendar: "2024-99-99T99:99:99Z" passes.
bool is_iso8601_timestamp(std::string_view text) {
  if (text.size() > kMaxTimestampLength) return false;
  static const std::regex pattern(
      R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)",
      std::regex::ECMAScript);
  return std::regex_match(text.begin(), text.end(), pattern);
}

std::variant<UpdateManifest, ManifestError> parse_manifest(std::string_view text) {
  json root;
  try {
    root = json::parse(text.begin(), text.end());
  } catch (const json::exception&) {
    return ManifestError::JsonParse;
  }
  // Valid JSON that is not an object, such as [] or 3, is reported the same way as unreadable
  // text.
  if (!root.is_object()) return ManifestError::JsonParse;

  // Only the integer 1 itself: a wider value whose low 32 bits happen to be 1 is another
  // schema.
  const json* schema = member(root, "schema_version");
  // 1.0 and "1" are not integers and count as missing, while 2 gets past this line and ends as
  // WrongSchemaVersion.
  if (!schema || !schema->is_number_integer()) return ManifestError::MissingField;
  const bool schema_is_one = schema->is_number_unsigned() ? schema->get<std::uint64_t>() == 1
                                                          : schema->get<std::int64_t>() == 1;
  if (!schema_is_one) return ManifestError::WrongSchemaVersion;

  const std::string* latest_text = string_member(root, "latest");
  if (!latest_text) return ManifestError::MissingField;
  const auto latest = parse_semver(*latest_text);
  if (!latest) return ManifestError::InvalidSemver;

  const std::string* released_at = string_member(root, "released_at");
  if (!released_at) return ManifestError::MissingField;
  if (!is_iso8601_timestamp(*released_at)) return ManifestError::InvalidTimestamp;

  const std::string* notes_url = string_member(root, "release_notes_url");
  if (!notes_url) return ManifestError::MissingField;
  if (!is_https_url(*notes_url)) return ManifestError::InvalidUrl;

  const json* platforms = object_member(root, "platforms");
  if (!platforms) return ManifestError::MissingField;
  // The entry's name is the server's: it is the one this editor's installers are listed under.
  const json* platform = object_member(*platforms, "windows-x64");
  if (!platform) return ManifestError::MissingField;

  const std::string* installer_url = string_member(*platform, "installer_url");
  if (!installer_url) return ManifestError::MissingField;
  if (!is_https_url(*installer_url)) return ManifestError::InvalidUrl;

  const std::string* sha256 = string_member(*platform, "installer_sha256");
  if (!sha256) return ManifestError::MissingField;
  if (!is_sha256_hex(*sha256)) return ManifestError::InvalidSha256;

  const json* size = member(*platform, "installer_size_bytes");
  if (!size || !size->is_number_integer()) return ManifestError::MissingField;
  // 9223372036854775808 is one above the signed maximum, so it is turned away before the signed
  // conversion below could change its value.
  if (size->is_number_unsigned() &&
      size->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return ManifestError::InvalidSize;
  }
  const std::int64_t size_bytes = size->get<std::int64_t>();
  // With zero and negatives gone, the controller's later cast to an unsigned size keeps the value.
  if (size_bytes <= 0) return ManifestError::InvalidSize;

  // The pointers above lead into root, which dies on return, so the strings are copied.
  UpdateManifest manifest;
  manifest.schema_version = 1;
  manifest.latest = *latest;
  manifest.released_at = *released_at;
  manifest.release_notes_url = *notes_url;
  manifest.installer_url = *installer_url;
  manifest.installer_sha256 = *sha256;
  manifest.installer_size_bytes = size_bytes;
  copy_optional(root, "channel", manifest.channel);
  copy_optional(root, "release_notes_summary", manifest.release_notes_summary);
  copy_optional(*platform, "installer_kind", manifest.installer_kind);
  copy_optional(*platform, "min_os_version", manifest.min_os_version);
  return manifest;
}

}  // namespace kv::update
