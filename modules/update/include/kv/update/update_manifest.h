#pragma once
// The update manifest: the small JSON document that tells the editor about the latest release,
// the record it is parsed into and every rule it must pass.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "kv/update/semver.h"

namespace kv::update {

struct UpdateManifest {
  std::int32_t schema_version = 0;
  std::string channel;
  SemVer latest;
  std::string released_at;
  std::string release_notes_url;
  std::string release_notes_summary;
  std::string installer_url;
  std::string installer_sha256;
  std::int64_t installer_size_bytes = 0;
  std::string installer_kind;
  std::string min_os_version;
};

enum class ManifestError : int {
  JsonParse = 0,
  WrongSchemaVersion = 1,
  MissingField = 2,
  InvalidSemver = 3,
  InvalidUrl = 4,
  InvalidSha256 = 5,
  InvalidSize = 6,
  InvalidTimestamp = 7,
};

// The enumerator's name ("InvalidSha256"); "Unknown" for any other value.
std::string_view to_string(ManifestError error);

// Checks run in a fixed order and the first failure is the answer, so one manifest always
// reports the same error.
std::variant<UpdateManifest, ManifestError> parse_manifest(std::string_view text);

// True when the text is longer than "https://" and starts with it, in lower case.
bool is_https_url(std::string_view text);

// True for exactly 64 characters of 0-9 and a-f.
bool is_sha256_hex(std::string_view text);

// True for "YYYY-MM-DDThh:mm:ss", optional fraction, then "Z" or "+hh:mm"/"-hh:mm". Texts
// longer than any such time are refused before matching.
bool is_iso8601_timestamp(std::string_view text);

}  // namespace kv::update
