/*
 * Turns configuration text into the protocol, rotation and measuring enums and back, derives step
 * counts and angles from a profile, and checks that its values fit together. Each parser first
 * reduces the text to a plain form and then looks for an exact match in a constant alias table, so
 * table keys have to be written in that reduced form. Validation runs in a fixed order and returns
 * the first problem found; some later checks rely on earlier ones having passed. Nothing here
 * keeps state between calls.
 */
#include "kv/devices/device_profile.h"

#include <array>
#include <cmath>
#include <utility>

namespace kv::devices {
namespace {

// Spelled out instead of using std::isspace, which depends on the locale and is undefined for
// negative char values such as UTF-8 bytes where char is signed.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower-cased, blanks/'-'/'_' collapsed to single spaces, no leading or trailing space.
std::string normalise_protocol_text(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (char c : text) {
    if (is_ascii_space(c) || c == '-' || c == '_') {
      // A separator is only remembered here and written once another character follows. Leading
      // ones are dropped because out is still empty, trailing ones because nothing follows: "
      // ZEVA__2.0 " becomes "zeva 2.0".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(lower_ascii(c));
  }
  return out;
}

// Only the alphanumeric bytes, lower-cased.
std::string normalise_token(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Drops dots too, which suits names such as "Counter-Clockwise" but would turn "1.0" into
    // "10"; protocol names therefore go through normalise_protocol_text().
    if (is_ascii_alnum(c)) out.push_back(lower_ascii(c));
  }
  return out;
}

// Compares exactly and returns the first row that fits, so a key that is not in normalised form
// can never be found.
template <class E, std::size_t N>
std::optional<E> match(const std::array<std::pair<std::string_view, E>, N>& table,
                       std::string_view key) {
  for (const auto& [text, value] : table) {
    if (text == key) return value;
  }
  return std::nullopt;
}

// Keys are lower case with single spaces and may keep dots, but a '-' or '_' would make a row
// unreachable. Keep the array size equal to the number of rows: a surplus row would have an empty
// key and match empty text.
constexpr std::array<std::pair<std::string_view, ProtocolVariant>, 18> kProtocolAliases{{
    {"zeva 2.0 for safety", ProtocolVariant::zeva_for_safety},
    {"zeva for safety", ProtocolVariant::zeva_for_safety},
    {"zevaforsafety", ProtocolVariant::zeva_for_safety},
    {"zeva 2 for safety", ProtocolVariant::zeva_for_safety},
    {"zeva la", ProtocolVariant::zeva_la},
    {"zevala", ProtocolVariant::zeva_la},
    {"zeva 1.0", ProtocolVariant::zeva_1x},
    {"zeva 1.1", ProtocolVariant::zeva_1x},
    {"zeva 1", ProtocolVariant::zeva_1x},
    {"zeva1.0", ProtocolVariant::zeva_1x},
    {"zeva1.1", ProtocolVariant::zeva_1x},
    {"zeva1", ProtocolVariant::zeva_1x},
    {"zeva 1.x", ProtocolVariant::zeva_1x},
    {"zeva1.x", ProtocolVariant::zeva_1x},
    {"zeva 2.0", ProtocolVariant::zeva_2_0},
    {"zeva2.0", ProtocolVariant::zeva_2_0},
    {"zeva 2.2", ProtocolVariant::zeva_2_2},
    {"zeva2.2", ProtocolVariant::zeva_2_2},
}};

// Looked up after normalise_token(), so the keys here and in the next table hold only lower-case
// letters and digits.
constexpr std::array<std::pair<std::string_view, MotorDirection>, 4> kDirectionAliases{{
    {"ccw", MotorDirection::ccw},
    {"counterclockwise", MotorDirection::ccw},
    {"cw", MotorDirection::cw},
    {"clockwise", MotorDirection::cw},
}};

// Spellings with separators need no rows of their own: "TDC/FPGA" and "tdc-fpga" both arrive as
// "tdcfpga".
constexpr std::array<std::pair<std::string_view, MeasurementPrinciple>, 13> kPrincipleAliases{{
    {"generic", MeasurementPrinciple::generic},
    {"auto", MeasurementPrinciple::generic},
    {"autogeneric", MeasurementPrinciple::generic},
    {"genericpulsed", MeasurementPrinciple::generic},
    {"amcw", MeasurementPrinciple::amcw},
    {"phaseshift", MeasurementPrinciple::amcw},
    {"phase", MeasurementPrinciple::amcw},
    {"tdc", MeasurementPrinciple::tdc},
    {"tdcfpga", MeasurementPrinciple::tdc},
    {"fpgatdc", MeasurementPrinciple::tdc},
    {"adc", MeasurementPrinciple::adc},
    {"adcasic", MeasurementPrinciple::adc},
    {"asicadc", MeasurementPrinciple::adc},
}};

kv::core::Error invalid(const char* message) {
  return kv::core::make_invalid_argument_error(message);
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there, and non-ASCII
// text would count as control characters.
bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

// Unrecognised text gives the unknown variant, while the two parsers below return an empty
// optional for it.
ProtocolVariant parse_protocol_variant(std::string_view text) {
  return match(kProtocolAliases, normalise_protocol_text(text)).value_or(ProtocolVariant::unknown);
}

std::optional<MotorDirection> parse_motor_direction(std::string_view text) {
  return match(kDirectionAliases, normalise_token(text));
}

std::optional<MeasurementPrinciple> parse_measurement_principle(std::string_view text) {
  return match(kPrincipleAliases, normalise_token(text));
}

// Returns the end of a sentence for the caller to put a field name in front of, or an empty view
// if the text is acceptable. The limit counts bytes, so 100 characters of three bytes each are too
// long.
std::string_view identity_text_problem(std::string_view text) {
  if (text.size() > kMaxIdentityTextBytes) return "must be <= 256 bytes";
  for (const char c : text) {
    if (is_control(c)) return "must not contain control characters";
  }
  return {};
}

// Each named variant is written in a form that parse_protocol_variant() reads back: "zeva-1.x" is
// reduced to "zeva 1.x", which is in the table. "unknown" has no row and so gives unknown again.
std::string_view to_text(ProtocolVariant value) {
  switch (value) {
    case ProtocolVariant::zeva_1x:
      return "zeva-1.x";
    case ProtocolVariant::zeva_2_0:
      return "zeva-2.0";
    case ProtocolVariant::zeva_2_2:
      return "zeva-2.2";
    case ProtocolVariant::zeva_la:
      return "zeva-la";
    case ProtocolVariant::zeva_for_safety:
      return "zeva-for-safety";
    case ProtocolVariant::unknown:
      break;
  }
  return "unknown";
}

std::string_view to_text(MotorDirection value) {
  return value == MotorDirection::cw ? "cw" : "ccw";
}

std::string_view to_text(MeasurementPrinciple value) {
  switch (value) {
    case MeasurementPrinciple::amcw:
      return "amcw";
    case MeasurementPrinciple::tdc:
      return "tdc";
    case MeasurementPrinciple::adc:
      return "adc";
    case MeasurementPrinciple::generic:
      break;
  }
  return "generic";
}

// Both ends count: steps 0 to 1080 make 1081. Reversed limits give 0, as the unsigned subtraction
// would wrap to a huge number.
std::uint32_t DeviceProfile::step_count() const {
  if (geometry.last_step < geometry.first_step) return 0;
  return std::uint32_t{geometry.last_step} - geometry.first_step + 1;
}

// Angles relative to the front step, which is zero; lower steps are negative. With 0.25 degrees
// and front step 540, step 0 lies at -135 degrees, about -2.356 rad.
std::vector<float> DeviceProfile::step_angles_rad() const {
  std::vector<float> angles;
  angles.reserve(step_count());
  const float step_rad = geometry.angular_resolution_deg * 0.017453292f;
  const auto front = static_cast<float>(geometry.front_step);
  // A 32-bit counter: last_step may be 65535.
  for (std::uint32_t s = geometry.first_step; s <= geometry.last_step; ++s) {
    // Multiplied out afresh for each step, so rounding errors do not add up along the scan.
    angles.push_back((static_cast<float>(s) - front) * step_rad);
  }
  return angles;
}

// Reports only the first problem, so a profile with several faults shows them one at a time. Keep
// the order when adding checks, since some guard the arithmetic that follows.
kv::core::Result<void> DeviceProfile::validate() const {
  using std::chrono::milliseconds;
  if (timing.scan_cycle <= milliseconds{0}) return invalid("timing.scan_cycle must be > 0");
  if (timing.hp_processing <= milliseconds{0}) return invalid("timing.hp_processing must be > 0");
  if (timing.hp_processing >= timing.scan_cycle) {
    return invalid("timing.hp_processing must be < timing.scan_cycle");
  }
  if (timing.scan_rpm == 0) return invalid("timing.scan_rpm must be > 0");
  if (timing.response_delay > kMaxResponseDelay) {
    return invalid("timing.response_delay must be <= 60000");
  }
  // Has to come before the ray limit below: step_count() is 0 for reversed limits, and the product
  // would pass.
  if (geometry.last_step < geometry.first_step) {
    return invalid("profile.geometry.last_step must be >= first_step");
  }
  // The negated form also refuses NaN, which "<= 0" would let through. The other float checks
  // written this way work alike.
  if (!(geometry.angular_resolution_deg > 0.0f)) {
    return invalid("profile.geometry.angular_resolution_deg must be > 0");
  }
  if (geometry.angular_resolution_deg < kMinAngularResolutionDeg) {
    return invalid(
        "profile.geometry.angular_resolution_deg must be >= 360/65535 (at most "
        "65535 steps per revolution)");
  }
  // Also stops an infinite resolution, which passes the two checks above.
  if (!(geometry.angular_resolution_deg <= kMaxAngularResolutionDeg)) {
    return invalid("profile.geometry.angular_resolution_deg must be <= 360");
  }
  // Scan requests and echoes give each step four digits, so a larger step could not be asked for.
  if (geometry.last_step > kMaxLastStep) {
    return invalid("profile.geometry.last_step must be <= 9999 (ZEVA echo width)");
  }
  if (range.min_mm < kMinRangeMm) {
    return invalid("profile.range.min_mm must be >= 10 (physical sensor minimum)");
  }
  if (range.min_mm >= range.max_mm) return invalid("profile.range.min_mm must be < range.max_mm");
  if (range.max_mm > range.detection_max_mm) {
    return invalid("profile.range.max_mm must be <= range.detection_max_mm");
  }
  if (beam.sub_ray_count < 1) return invalid("profile.beam.sub_ray_count must be >= 1");
  // Every step casts this many rays; an unbounded count from a file would exhaust memory.
  if (beam.sub_ray_count > kMaxSubRayCount) {
    return invalid("profile.beam.sub_ray_count must be <= 4096");
  }
  // Multiplied in 64 bits. The count is known to be at least 1 here, so the cast cannot turn a
  // negative number into a huge one. For example, 1081 steps with 4096 rays make 4'427'776.
  const std::uint64_t sub_rays =
      std::uint64_t{step_count()} * static_cast<std::uint64_t>(beam.sub_ray_count);
  if (sub_rays > kMaxSubRaysPerScan) {
    return kv::core::make_invalid_argument_error(
        "profile.beam.sub_ray_count x steps (profile.geometry.last_step - first_step + 1) must "
        "be <= " +
        std::to_string(kMaxSubRaysPerScan) + " sub-rays per scan: " +
        std::to_string(beam.sub_ray_count) + " x " + std::to_string(step_count()));
  }
  if (!(beam.wavelength_nm > 0.0f)) return invalid("profile.beam.wavelength_nm must be > 0");
  if (!(beam.gaussian_waist_factor > 0.0f)) {
    return invalid("profile.beam.gaussian_waist_factor must be > 0");
  }
  // Infinity is greater than zero, so it needs a test of its own.
  if (!std::isfinite(beam.fast_divergence_mrad) || !(beam.fast_divergence_mrad > 0.0f)) {
    return invalid("profile.beam.fast_divergence_mrad must be > 0");
  }
  if (!std::isfinite(beam.slow_divergence_mrad) || !(beam.slow_divergence_mrad > 0.0f)) {
    return invalid("profile.beam.slow_divergence_mrad must be > 0");
  }
  // Zero is allowed and NaN is not.
  if (!(noise.accuracy_max_mm >= 0.0f) || !(noise.repeatability_max_mm >= 0.0f) ||
      !(noise.intensity_repeatability_counts >= 0.0f)) {
    return invalid("profile.noise.* magnitudes must be >= 0");
  }
  if (!(amcw.modulation_freq_mhz > 0.0f)) {
    return invalid("profile.amcw.modulation_freq_mhz must be > 0");
  }
  if (!(amcw.min_return_intensity >= 0.0f)) {
    return invalid("profile.amcw.min_return_intensity must be >= 0");
  }
  if (multipath.max_bounces < 0) return invalid("profile.multipath.max_bounces must be >= 0");
  if (!(multipath.reflectivity_threshold >= 0.0f && multipath.reflectivity_threshold <= 1.0f)) {
    return invalid("profile.multipath.reflectivity_threshold must be in [0, 1]");
  }
  if (!(crosstalk.angular_tolerance_deg >= 0.0f)) {
    return invalid("profile.crosstalk.angular_tolerance_deg must be >= 0");
  }
  // The names are used only to build the message, such as "profile.identity.serial must be <= 256
  // bytes". A new identity text has to be listed here to be checked.
  const std::pair<const char*, const std::string*> texts[] = {
      {"model", &identity.model},       {"vendor", &identity.vendor},
      {"product", &identity.product},   {"firmware", &identity.firmware},
      {"protocol", &identity.protocol}, {"serial", &identity.serial},
  };
  for (const auto& [name, text] : texts) {
    if (const auto problem = identity_text_problem(*text); !problem.empty()) {
      return kv::core::make_invalid_argument_error("profile.identity." + std::string(name) + " " +
                                                   std::string(problem));
    }
  }
  return {};
}

}  // namespace kv::devices
