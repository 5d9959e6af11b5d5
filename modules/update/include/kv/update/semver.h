#pragma once
// Release version numbers as the update code compares them: three unsigned numbers, no
// pre-release or build parts.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::update {

struct SemVer {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  // Ordered by major, then minor, then patch.
  friend auto operator<=>(const SemVer&, const SemVer&) = default;
};

// "MAJOR.MINOR.PATCH", each part one or more decimal digits (leading zeros allowed) no larger
// than 4294967295; anything else, a sign, a "v" or a suffix among them, is none.
std::optional<SemVer> parse_semver(std::string_view text);

// "1.0.1".
std::string to_string(const SemVer& version);

}  // namespace kv::update
