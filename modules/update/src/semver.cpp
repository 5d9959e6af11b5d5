/*
 * Converts between "major.minor.patch" text and SemVer. parse_semver finds exactly two dots and
 * gives each piece to parse_part, and one bad piece refuses the whole text.
 */
#include "kv/update/semver.h"

#include <limits>

namespace kv::update {
namespace {

std::optional<std::uint32_t> parse_part(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Wider than the result: even the largest accepted value times ten plus nine fits, so 4294967296
  // is seen as too large and refused.
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked per digit so that a long run of digits cannot wrap around.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto first = text.find('.');
  if (first == std::string_view::npos || first + 1 == text.size()) return std::nullopt;
  const auto second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (text.find('.', second + 1) != std::string_view::npos) return std::nullopt;

  // Empty pieces, as in "1..3", and suffixes, as in "1.2.3-beta", fail in parse_part.
  const auto major = parse_part(text.substr(0, first));
  const auto minor = parse_part(text.substr(first + 1, second - first - 1));
  const auto patch = parse_part(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return SemVer{*major, *minor, *patch};
}

// Leading zeros are not kept: "01.2.3" is parsed and written back as "1.2.3".
std::string to_string(const SemVer& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.patch);
}

}  // namespace kv::update
