/*
 * Reads a device profile from JSON into a DeviceProfile and refuses values that are missing,
 * mistyped or out of range. parse_profile_json parses the text and runs one reader per part of the
 * profile. Each reader opens a Section, copies its keys into the struct and checks them, also
 * against each other. The first broken rule throws ReadFailure, which becomes the returned error,
 * so one call reports one problem. DeviceProfile::validate has the last word once everything has
 * been read. load_profile_file puts the file access in front.
 */
#include "kv/devices/profile_reader.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "kv/core/json_text.h"
#include "kv/core/strings.h"
#include "kv/platform/file_read.h"

namespace kv::devices::profile {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Thrown inside the reader only; parse_profile_json turns it into the returned error.
struct ReadFailure {
  std::string message;
};

// Declared noreturn because callers rely on it: read_measurement, for one, dereferences its
// optional right after a check that ends here.
[[noreturn]] void fail(std::string message) { throw ReadFailure{std::move(message)}; }

// Decides only what a missing key means: required fails, optional leaves the field as it was. A
// key that is present but has the wrong type fails either way.
enum class Need { required, optional };

// Converts a JSON number (or, where allowed, a boolean as 0/1) to T, refusing anything the
// narrowing would change: a file's 70000 must not become step 4464.
template <class T>
T to_number(const json& value, const std::string& field, bool allow_bool) {
  if (value.is_boolean()) {
    if (!allow_bool) {
      // Thrown as the library's own exception type, so that Section::read treats it like any other
      // type mismatch.
      throw json::type_error::create(302, "type must be number, but is boolean", &value);
    }
    return static_cast<T>(value.get<bool>() ? 1 : 0);
  }
  if (!value.is_number()) {
    static_cast<void>(value.get<double>());  // throws the library's own type error
  }
  if constexpr (std::is_floating_point_v<T>) {
    const double d = value.get<double>();
    // Only the range is checked, not precision: 0.1 is rounded to the nearest float, while 1e39 is
    // refused because a float cannot hold it.
    if (std::abs(d) > static_cast<double>(std::numeric_limits<T>::max())) {
      fail(field + " must be within float range");
    }
    return static_cast<T>(d);
  } else {
    using Limits = std::numeric_limits<T>;
    const auto too_small = [&] { fail(field + " must be >= " + std::to_string(Limits::min())); };
    const auto too_large = [&] { fail(field + " must be <= " + std::to_string(Limits::max())); };
    // Must come before the signed branch: the library's is_number_integer is true for unsigned
    // numbers too, and one above the int64 maximum would turn negative there. For a 16-bit
    // unsigned field, 70000 stops here with "must be <= 65535".
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      if (std::cmp_greater(u, Limits::max())) too_large();
      return static_cast<T>(u);
    }
    if (value.is_number_integer()) {
      const auto i = value.get<std::int64_t>();
      // std::cmp_less compares by value whatever the signedness: -1 is below an unsigned field's 0
      // instead of being converted to a huge number.
      if (std::cmp_less(i, Limits::min())) too_small();
      if (std::cmp_greater(i, Limits::max())) too_large();
      return static_cast<T>(i);
    }
    const double d = value.get<double>();
    // Numbers written with a fraction or an exponent end up here. 40.0 and 4e1 are whole and pass,
    // 40.5 is refused.
    if (!(std::trunc(d) == d)) fail(field + " must be an integer");
    // The minimum of an integer type is 0 or a negative power of two, so it is exact as a double.
    if (d < static_cast<double>(Limits::min())) too_small();
    // 2^digits is the first value past the type's maximum and is exact in a double.
    if (d >= std::ldexp(1.0, Limits::digits)) too_large();
    return static_cast<T>(d);
  }
}

// One section object of the file; reads its keys into profile fields.
class Section {
 public:
  // Keeps a pointer into root, so root must outlive the Section. A missing section, one that is
  // not an object and a root that is not an object all end in the same error.
  Section(const json& root, const char* name) : name_(name) {
    if (root.is_object()) {
      const auto it = root.find(name);
      if (it != root.end() && it->is_object()) {
        object_ = &*it;
        return;
      }
    }
    fail(name_ + " section is required and must be an object");
  }

  std::string field(std::string_view key) const { return name_ + "." + std::string(key); }

  bool has(std::string_view key) const { return object_->contains(key); }
  // at() throws when the key is absent, so ask has() first.
  const json& raw(std::string_view key) const { return object_->at(key); }

  void text(std::string_view key, Need need, std::string& out) const {
    read(key, need, [&](const json& v) { out = v.get<std::string>(); });
  }

  // Takes only true and false. The reverse is looser: number() accepts a boolean as 0 or 1.
  void flag(std::string_view key, Need need, bool& out) const {
    read(key, need, [&](const json& v) { out = v.get<bool>(); });
  }

  // Returns true when the key was present (optional keys keep `out` otherwise).
  template <class T>
  bool number(std::string_view key, Need need, T& out) const {
    return read(key, need, [&](const json& v) { out = to_number<T>(v, field(key), true); });
  }

  // Whole milliseconds only: 25 and 25.0 pass, while 2.5 and true are refused. Negative values get
  // through, so the lower bound is up to the caller.
  bool duration(std::string_view key, Need need, milliseconds& out) const {
    return read(key, need, [&](const json& v) {
      out = milliseconds{to_number<std::int64_t>(v, field(key), false)};
    });
  }

 private:
  // The path by which text, flag, number and duration reach their keys. An optional key set to
  // null is still present, so it is converted and fails instead of counting as left out.
  template <class F>
  bool read(std::string_view key, Need need, F&& convert) const {
    const auto it = object_->find(key);
    if (it == object_->end()) {
      if (need == Need::required) fail(field(key) + " is required");
      return false;
    }
    try {
      // Only the library's type errors are caught here. A ReadFailure from to_number passes
      // through unchanged, as its message already names the field.
      convert(*it);
    } catch (const json::type_error& e) {
      if (need == Need::required) fail(field(key) + ": " + e.what());
      fail(e.what());
    }
    return true;
  }

  std::string name_;
  const json* object_ = nullptr;
};

void check(bool ok, const char* message) {
  if (!ok) fail(message);
}

void read_identity(const json& root, DeviceProfile::Identity& id) {
  const Section s(root, "identity");
  s.text("model", Need::required, id.model);
  s.text("vendor", Need::required, id.vendor);
  s.text("product", Need::required, id.product);
  s.text("firmware", Need::required, id.firmware);
  s.text("protocol", Need::required, id.protocol);
  s.text("serial", Need::optional, id.serial);
  // The protocol is the text clients are told, so it is held to the four exact names even
  // though the variant parser would accept looser spellings.
  check(
      id.protocol == "ZEVA 2.0" || id.protocol == "ZEVA 2.2" || id.protocol == "ZEVA-LA" ||
          id.protocol == "ZEVA 2.0 for Safety",
      "identity.protocol must be one of 'ZEVA 2.0', 'ZEVA 2.2', 'ZEVA-LA', 'ZEVA 2.0 for Safety'");
  // A variant that is absent or is not a string is worked out from the protocol text instead.
  if (s.has("variant") && s.raw("variant").is_string()) {
    id.variant = parse_protocol_variant(s.raw("variant").get_ref<const std::string&>());
  } else {
    id.variant = parse_protocol_variant(id.protocol);
  }
  // The protocol is left out of this table because it has already been held to its four names. The
  // serial is checked even when the file leaves it out, so its default must pass as well.
  const std::pair<const char*, const std::string*> texts[] = {
      {"model", &id.model},       {"vendor", &id.vendor}, {"product", &id.product},
      {"firmware", &id.firmware}, {"serial", &id.serial},
  };
  for (const auto& [key, text] : texts) {
    if (const auto problem = identity_text_problem(*text); !problem.empty()) {
      fail(s.field(key) + " " + std::string(problem));
    }
  }
}

// The name goes through a local string because the profile stores the parsed value. The check must
// stay ahead of the dereference, which is undefined on an empty optional.
void read_measurement(const json& root, DeviceProfile::Measurement& m) {
  const Section s(root, "measurement");
  std::string principle;
  s.text("principle", Need::required, principle);
  const auto parsed = parse_measurement_principle(principle);
  check(parsed.has_value(),
        "measurement.principle must be one of 'generic', 'amcw', 'tdc', or 'adc'");
  m.principle = *parsed;
}

// The keys are all read before the checks, since these compare fields with each other. First 44,
// last 725 and front 384 pass; front 40 would be refused. A resolution of 0.25 degrees means 1440
// steps per revolution, well under the 65535 allowed. Zero and negative resolutions are tested
// first, so they get the simpler message.
void read_geometry(const json& root, DeviceProfile::Geometry& g) {
  const Section s(root, "geometry");
  s.number("first_step", Need::required, g.first_step);
  s.number("last_step", Need::required, g.last_step);
  s.number("front_step", Need::required, g.front_step);
  s.number("angular_resolution_deg", Need::required, g.angular_resolution_deg);
  check(g.last_step >= g.first_step, "geometry.last_step must be >= first_step");
  check(g.front_step >= g.first_step && g.front_step <= g.last_step,
        "geometry.front_step must be in [first_step, last_step]");
  check(g.angular_resolution_deg > 0.0f, "geometry.angular_resolution_deg must be > 0");
  check(g.angular_resolution_deg >= kMinAngularResolutionDeg,
        "geometry.angular_resolution_deg must be >= 360/65535 (at most 65535 steps per "
        "revolution)");
  check(g.angular_resolution_deg <= kMaxAngularResolutionDeg,
        "geometry.angular_resolution_deg must be <= 360");
}

// Keeps min < max <= detection max. 20, 5600 and 5600 pass, while a minimum equal to the maximum
// is refused.
void read_range(const json& root, DeviceProfile::Range& r) {
  const Section s(root, "range");
  s.number("min_mm", Need::required, r.min_mm);
  s.number("max_mm", Need::required, r.max_mm);
  check(r.min_mm < r.max_mm, "range.min_mm must be < range.max_mm");
  s.number("detection_max_mm", Need::required, r.detection_max_mm);
  check(r.detection_max_mm >= r.max_mm, "range.detection_max_mm must be >= range.max_mm");
}

void read_timing(const json& root, DeviceProfile::Timing& t) {
  const Section s(root, "timing");
  s.number("scan_rpm", Need::required, t.scan_rpm);
  check(t.scan_rpm != 0, "timing.scan_rpm must be > 0");

  std::string direction;
  s.text("motor_direction", Need::required, direction);
  const auto parsed = parse_motor_direction(direction);
  check(parsed.has_value(), "timing.motor_direction must be \"ccw\" or \"cw\"");
  t.motor_direction = *parsed;

  s.duration("response_delay_ms", Need::required, t.response_delay);
  check(t.response_delay >= milliseconds{0}, "timing.response_delay_ms must be >= 0");
  check(t.response_delay <= kMaxResponseDelay, "timing.response_delay_ms must be <= 60000");

  // The fallback is set before the optional read, which leaves it alone when the key is absent.
  // The same is done for hp_processing below.
  t.scan_cycle = milliseconds{25};
  if (s.duration("scan_cycle_ms", Need::optional, t.scan_cycle)) {
    check(t.scan_cycle >= milliseconds{1}, "timing.scan_cycle_ms must be > 0");
  }
  t.hp_processing = milliseconds{5};
  if (s.duration("hp_processing_ms", Need::optional, t.hp_processing)) {
    check(t.hp_processing >= milliseconds{1}, "timing.hp_processing_ms must be > 0");
  }
  // Compares the final values, whether they came from the file or from the fallbacks. A file that
  // sets only scan_cycle_ms to 5 is refused, because the fallback of 5 for hp_processing is not
  // below it.
  check(t.hp_processing < t.scan_cycle, "timing.hp_processing_ms must be < timing.scan_cycle_ms");

  // This delay and the next have no fallback here: without the key the profile's initial value
  // stays, and the check applies to it too.
  s.duration("shutdown_grace_ms", Need::optional, t.shutdown_grace);
  check(t.shutdown_grace >= milliseconds{0}, "timing.shutdown_grace_ms must be >= 0");
  s.duration("boot_banner_delay_ms", Need::optional, t.boot_banner_delay);
  check(t.boot_banner_delay >= milliseconds{0}, "timing.boot_banner_delay_ms must be >= 0");
}

void read_capabilities(const json& root, DeviceProfile::Capabilities& c) {
  const Section s(root, "capabilities");
  s.flag("intensity", Need::required, c.intensity);
  s.flag("multiecho", Need::required, c.multiecho);
  s.flag("io_information", Need::optional, c.io_information);
}

void read_network(const json& root, DeviceProfile::Network& n) {
  const Section s(root, "network");
  s.number("default_port", Need::required, n.default_port);
  check(n.default_port != 0, "network.default_port must be > 0");
}

// Infinity is greater than 0, so the comparison alone would let it through; NaN fails both tests.
bool finite_positive(float v) { return std::isfinite(v) && v > 0.0f; }

void read_beam(const json& root, DeviceProfile::Beam& b) {
  const Section s(root, "beam");
  s.number("wavelength_nm", Need::optional, b.wavelength_nm);
  s.number("fast_divergence_mrad", Need::required, b.fast_divergence_mrad);
  s.number("slow_divergence_mrad", Need::required, b.slow_divergence_mrad);
  check(finite_positive(b.fast_divergence_mrad), "beam.fast_divergence_mrad must be > 0");
  check(finite_positive(b.slow_divergence_mrad), "beam.slow_divergence_mrad must be > 0");
  s.number("sub_ray_count", Need::optional, b.sub_ray_count);
  s.number("gaussian_waist_factor", Need::optional, b.gaussian_waist_factor);
  s.number("wobble_alpha_deg", Need::optional, b.wobble_alpha_deg);
  s.number("wobble_phase_deg", Need::optional, b.wobble_phase_deg);
  s.number("wobble_alpha_tolerance_deg", Need::optional, b.wobble_alpha_tolerance_deg);
  // Applies to the profile's initial value as well when the key is left out.
  check(std::isfinite(b.wobble_alpha_tolerance_deg) && b.wobble_alpha_tolerance_deg >= 0.0f,
        "beam.wobble_alpha_tolerance_deg must be finite and >= 0");
}

// The groups whose keys are all optional floats, read in the file table's order.
template <class Group>
void read_floats(const Section& s, Group& group,
                 std::initializer_list<std::pair<const char*, float Group::*>> keys) {
  // Each pair ties a key to a pointer to member, so group.*member is the field to fill. Another
  // optional float needs only one more pair in the caller's list.
  for (const auto& [key, member] : keys) s.number(key, Need::optional, group.*member);
}

// The keys in these sections are optional but the sections are not: "noise": {} keeps the initial
// values, while a file without "noise" is refused by the Section constructor.
void read_models(const json& root, DeviceProfile& p) {
  using P = DeviceProfile;
  read_floats(Section(root, "angular_error"), p.angular_error,
              {{"fov_error_deg", &P::AngularError::fov_error_deg},
               {"step_error_amplitude_deg", &P::AngularError::step_error_amplitude_deg},
               {"step_error_phase_deg", &P::AngularError::step_error_phase_deg}});
  read_floats(Section(root, "noise"), p.noise,
              {{"accuracy_max_mm", &P::Noise::accuracy_max_mm},
               {"repeatability_max_mm", &P::Noise::repeatability_max_mm},
               {"intensity_repeatability_counts", &P::Noise::intensity_repeatability_counts},
               {"grazing_cos_threshold", &P::Noise::grazing_cos_threshold},
               {"grazing_softness", &P::Noise::grazing_softness}});
  read_floats(Section(root, "amcw"), p.amcw,
              {{"modulation_freq_mhz", &P::Amcw::modulation_freq_mhz},
               {"min_return_intensity", &P::Amcw::min_return_intensity},
               {"echo_pulse_width_mm", &P::Amcw::echo_pulse_width_mm}});

  // Multipath and crosstalk hold flags as well, so they cannot go through read_floats, which takes
  // float members alone.
  const Section multipath(root, "multipath");
  multipath.flag("enabled", Need::optional, p.multipath.enabled);
  multipath.number("reflectivity_threshold", Need::optional, p.multipath.reflectivity_threshold);
  multipath.number("max_bounces", Need::optional, p.multipath.max_bounces);

  const Section crosstalk(root, "crosstalk");
  crosstalk.flag("enabled", Need::optional, p.crosstalk.enabled);
  crosstalk.number("angular_tolerance_deg", Need::optional, p.crosstalk.angular_tolerance_deg);

  read_floats(Section(root, "intensity"), p.intensity,
              {{"overlap_k", &P::Intensity::overlap_k},
               {"overlap_r_mid_m", &P::Intensity::overlap_r_mid_m},
               {"atm_alpha", &P::Intensity::atm_alpha},
               {"gamma", &P::Intensity::gamma},
               {"scale", &P::Intensity::scale}});
}

// The one section a file may leave out, in which case the body keeps its initial size. A "body"
// that is null or a number is an error, not an absence.
void read_body(const json& root, DeviceProfile::Body& b) {
  const bool present = root.is_object() && root.contains("body");
  if (!present) return;
  if (!root.at("body").is_object()) fail("body section must be an object");
  const Section s(root, "body");  // present and an object: checked above
  s.number("width_mm", Need::optional, b.width_mm);
  s.number("depth_mm", Need::optional, b.depth_mm);
  s.number("height_mm", Need::optional, b.height_mm);
  // All three sizes are tested even if the file gives only one, so the initial values of the
  // others must be positive too.
  check(finite_positive(b.width_mm) && finite_positive(b.depth_mm) && finite_positive(b.height_mm),
        "body.{width,depth,height}_mm must be finite and > 0");
}

}  // namespace

// The order of the readers decides which problem is reported when a file has several. The profile
// is returned only if all of them and validate() succeed; a partly filled one is discarded.
kv::core::Result<DeviceProfile> parse_profile_json(std::string_view text) {
  DeviceProfile profile;
  try {
    const json root = kv::core::parse_json_text(text);
    read_identity(root, profile.identity);
    read_measurement(root, profile.measurement);
    read_geometry(root, profile.geometry);
    read_range(root, profile.range);
    read_timing(root, profile.timing);
    read_capabilities(root, profile.capabilities);
    read_network(root, profile.network);
    read_beam(root, profile.beam);
    read_models(root, profile);
    read_body(root, profile.body);
  } catch (const ReadFailure& f) {
    // The message is passed on unclipped, unlike the library's below.
    return kv::core::make_invalid_argument_error(f.message);
  } catch (const json::exception& e) {
    // The library quotes the offending token of a syntax error, which may be most of the file.
    return kv::core::make_invalid_argument_error(kv::core::clip_for_message(e.what()));
  }
  if (auto valid = profile.validate(); !valid.ok()) return valid.error();
  return profile;
}

// A file that cannot be read gives an I/O error, while one that is read but has bad content gives
// parse_profile_json's error, so a caller can tell the two apart.
kv::core::Result<DeviceProfile> load_profile_file(const std::filesystem::path& path) {
  // Only a regular file of sane size: a folder reads as nothing, a FIFO would hang the caller
  // and a device such as /dev/zero never ends.
  auto file = kv::platform::read_regular_file(path);
  // A file that is there but refused says why, or a 200 MB profile reads like a missing one.
  if (!file.ok()) {
    return kv::core::make_io_error(kv::platform::with_refusal_reason(
        "could not open '" + kv::core::clip_for_message(path.string()) + "'", file.error));
  }
  return parse_profile_json(file.bytes);
}

}  // namespace kv::devices::profile
