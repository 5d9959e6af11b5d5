// An update server's answer into the update check: the manifest parser, then the version, URL
// and installer-name readers on what it accepts, and each of those on the raw text as well (a
// member of a manifest, or an override URL, may be any text). Whatever the answer, the check
// ends in a manifest or one error; an accepted manifest holds only what its rules allow, and
// a name taken from a URL can never leave the download folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "kv/update/installer_downloader.h"
#include "kv/update/semver.h"
#include "kv/update/update_checker.h"
#include "kv/update/update_manifest.h"

namespace {

using namespace kv::update;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_url(std::string_view text) {
  const ParsedUrl url = parse_url(text);
  if (!url.valid) return;
  check(!url.host.empty());
  check(url.port != 0);
  check(text.find('\0') == std::string_view::npos);
  if (is_https_url(text)) check(url.secure);
}

void check_file_name(std::string_view url) {
  const std::string name = installer_file_name(url);
  check(!name.empty() && name.size() <= 128);
  check(name != "." && name != "..");
  for (const char c : name) {
    check((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '-' || c == '_');
  }
}

void check_version(std::string_view text) {
  const auto version = parse_semver(text);
  if (!version) return;
  // Leading zeros are read, but the printed form is the plain one and reads back the same.
  check(parse_semver(to_string(*version)) == version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse_manifest(text);
  if (const auto* error = std::get_if<ManifestError>(&parsed)) {
    check(to_string(*error) != "Unknown");
  } else {
    const auto& manifest = std::get<UpdateManifest>(parsed);
    check(manifest.schema_version == 1);
    check(parse_semver(to_string(manifest.latest)) == manifest.latest);
    check(is_iso8601_timestamp(manifest.released_at));
    check(is_https_url(manifest.release_notes_url) && is_https_url(manifest.installer_url));
    check(is_sha256_hex(manifest.installer_sha256));
    check(manifest.installer_size_bytes > 0);
    check_url(manifest.installer_url);
    check_url(manifest.release_notes_url);
    check_file_name(manifest.installer_url);
  }

  check_version(text);
  check_url(text);
  check_file_name(text);
  if (is_sha256_hex(text)) check(text.size() == 64);
  if (is_iso8601_timestamp(text)) check(text.size() >= 20 && text.size() <= 64);
  return 0;
}
