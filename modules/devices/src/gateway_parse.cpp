/*
 * Turns the key/value fields a gateway reports into identity and geometry structs, and tests
 * whether a geometry has usable steps. The parsers report no errors: a missing key becomes an
 * empty string or 0, and number text that cannot be read becomes 0 too. They do not call
 * geometry_fits_profile themselves, so a caller that needs plausible steps has to ask it.
 */
#include "kv/devices/gateway_parse.h"

#include <algorithm>
#include <limits>

#include "kv/devices/device_profile.h"

namespace kv::devices {
namespace {

std::string field_text(const InfoFields& fields, const char* key) {
  const auto it = fields.find(key);
  return it == fields.end() ? std::string{} : it->second;
}

std::int32_t field_int(const InfoFields& fields, const char* key) {
  const auto it = fields.find(key);
  return it == fields.end() ? 0 : parse_field_int(it->second);
}

// Clamped before the cast: 70000 becomes 65535 and -5 becomes 0, where narrowing alone would turn
// 70000 into 4464.
std::uint16_t field_distance(const InfoFields& fields, const char* key) {
  const std::int32_t value = field_int(fields, key);
  return static_cast<std::uint16_t>(std::clamp<std::int32_t>(value, 0, 65535));
}

}  // namespace

GatewayIdentity parse_identity(const InfoFields& fields) {
  GatewayIdentity identity;
  identity.vendor = field_text(fields, "VEND");
  identity.product = field_text(fields, "PROD");
  identity.firmware = field_text(fields, "FIRM");
  identity.protocol = field_text(fields, "PROT");
  identity.serial = field_text(fields, "SERI");
  return identity;
}

GatewayGeometry parse_geometry(const InfoFields& fields) {
  GatewayGeometry geometry;
  geometry.start_step = field_int(fields, "AMIN");
  geometry.end_step = field_int(fields, "AMAX");
  geometry.front_step = field_int(fields, "AFRT");
  geometry.total_steps = field_int(fields, "ARES");
  geometry.motor_speed = field_int(fields, "SCAN");
  geometry.min_distance = field_distance(fields, "DMIN");
  geometry.max_distance = field_distance(fields, "DMAX");
  return geometry;
}

// Reads an optional minus and the digits after it, and ignores what follows them: "1080x" gives
// 1080, while "", "-" and "+5" give 0.
std::int32_t parse_field_int(std::string_view text) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return 0;
  // Accumulated as a magnitude in 64 bits; anything past 2^31 is already out of range, so the
  // loop stops before the accumulator could overflow.
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // The limit is 2^31 itself so that "-2147483648" gets through; the same magnitude without a
    // minus is refused after the loop.
    if (magnitude > kLimit) return 0;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(value);
}

bool geometry_fits_profile(const GatewayGeometry& geometry) noexcept {
  const auto& g = geometry;
  if (g.start_step < 0 || g.end_step > kMaxLastStep || g.start_step > g.end_step) return false;
  if (g.front_step < g.start_step || g.front_step > g.end_step) return false;
  // A missing ARES field arrives here as 0 and is refused.
  return g.total_steps > 0 && g.total_steps <= 65535;
}

}  // namespace kv::devices
