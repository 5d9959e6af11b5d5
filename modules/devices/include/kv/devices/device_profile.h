#pragma once
// One scanner model as the emulation, the simulation and the recorders see it.
//
// Sections: the three enumerations with their file texts and parsers; the profile value with
// its groups; the limits that validation enforces.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/core/result.h"

namespace kv::devices {

// ---- Enumerations ---------------------------------------------------------------------------

// Which flavour of the Zeva protocol the emulation follows.
enum class ProtocolVariant : std::int32_t {
  unknown = 0,
  zeva_1x = 1,
  zeva_2_0 = 2,
  zeva_2_2 = 3,
  zeva_la = 4,
  zeva_for_safety = 5,
};

enum class MotorDirection : std::uint8_t {
  ccw = 0,  // counter-clockwise
  cw = 1,   // clockwise
};

// How the ranging electronics measure a distance; it shapes the simulated echoes.
enum class MeasurementPrinciple : std::int32_t {
  generic = 0,
  amcw = 1,
  tdc = 2,
  adc = 3,
};

// Never fails: text that matches no known spelling gives `unknown`. Case, leading/trailing
// blanks and runs of blanks, '-' or '_' do not matter ("ZEVA 2.0 for Safety", "zeva-la").
ProtocolVariant parse_protocol_variant(std::string_view text);
// Accepts "ccw"/"counterclockwise" and "cw"/"clockwise", ignoring case and every
// non-alphanumeric byte; empty for anything else.
std::optional<MotorDirection> parse_motor_direction(std::string_view text);
// Accepts the principle names and their spellings ("Phase Shift", "TDC/FPGA", "ADC_ASIC"),
// ignoring case and every non-alphanumeric byte; empty for anything else.
std::optional<MeasurementPrinciple> parse_measurement_principle(std::string_view text);

// The texts that profile files carry for each value ("zeva-2.0", "ccw", "tdc", ...); each
// parses back to its value.
std::string_view to_text(ProtocolVariant value);
std::string_view to_text(MotorDirection value);
std::string_view to_text(MeasurementPrinciple value);

// ---- Limits ---------------------------------------------------------------------------------

// Step indices are sent as four-digit numbers in echo replies.
inline constexpr std::uint16_t kMaxLastStep = 9999;
// Closer than this no real sensor of the family measures.
inline constexpr std::uint32_t kMinRangeMm = 10;
// The scan clock and the PP reply derive steps per revolution (360 / resolution, rounded)
// into an unsigned 16-bit field; a finer resolution would wrap it. 65535 steps, the most a
// real scanner can report, still fits.
inline constexpr float kMinAngularResolutionDeg = 360.0f / 65535.0f;
// One step wider than a whole turn has no meaning, and a huge one overflows every step angle
// derived from it (the rays of a scan would have no direction).
inline constexpr float kMaxAngularResolutionDeg = 360.0f;
// Identity texts go out as single reply lines (VV, PP, II): a line feed inside one would split
// the reply, and a long one would blow every reply past a session's write cap.
inline constexpr std::size_t kMaxIdentityTextBytes = 256;
// A reply held back longer than a minute only looks like a dead sensor to every client and
// keeps a session timer alive for nothing.
inline constexpr std::chrono::milliseconds kMaxResponseDelay{60000};
// Sub-rays cast per step; far above any real beam model, low enough that a scan stays bounded.
inline constexpr std::int32_t kMaxSubRayCount = 4096;
// Sub-rays cast per scan (steps x sub-rays). The ray caster keeps every one's direction for
// the next scan, so each bound alone still let a small file ask for gigabytes and seconds per
// scan; this leaves a real scanner's 10000 steps room for 104 sub-rays and the built-in
// models' 1081 steps room for 970.
inline constexpr std::uint64_t kMaxSubRaysPerScan = 1048576;

// The first identity check a text fails, as "must ..." text without the field's name, or empty
// when it passes: no control character (below 0x20, or 0x7F) and at most
// kMaxIdentityTextBytes bytes.
std::string_view identity_text_problem(std::string_view text);

// ---- Profile --------------------------------------------------------------------------------

// A plain value made of one record per group; every part of the system carries it by copy.
struct DeviceProfile {
  struct Identity {
    std::string model;     // key under which the profile library finds the profile
    std::string vendor;    // reported to clients
    std::string product;   // reported to clients
    std::string firmware;  // reported to clients
    std::string protocol;  // as written in the profile file
    std::string serial;    // reported to clients
    ProtocolVariant variant = ProtocolVariant::unknown;

    friend bool operator==(const Identity&, const Identity&) = default;
  };

  struct Geometry {
    std::uint16_t first_step = 0;
    std::uint16_t last_step = 0;
    std::uint16_t front_step = 0;  // the step at angle 0, straight ahead
    float angular_resolution_deg = 0.0f;

    friend bool operator==(const Geometry&, const Geometry&) = default;
  };

  struct Range {
    std::uint32_t min_mm = 0;
    std::uint32_t max_mm = 0;            // longest reported distance
    std::uint32_t detection_max_mm = 0;  // longest detectable distance

    friend bool operator==(const Range&, const Range&) = default;
  };

  struct Timing {
    std::uint16_t scan_rpm = 0;
    MotorDirection motor_direction = MotorDirection::ccw;
    std::chrono::milliseconds response_delay{0};
    std::chrono::milliseconds scan_cycle{0};
    std::chrono::milliseconds hp_processing{0};      // processing time within a scan cycle
    std::chrono::milliseconds shutdown_grace{3000};  // offline time on reboot
    std::chrono::milliseconds boot_banner_delay{2000};

    friend bool operator==(const Timing&, const Timing&) = default;
  };

  struct Capabilities {
    bool intensity = false;
    bool multiecho = false;
    bool io_information = false;

    friend bool operator==(const Capabilities&, const Capabilities&) = default;
  };

  struct Measurement {
    MeasurementPrinciple principle = MeasurementPrinciple::generic;

    friend bool operator==(const Measurement&, const Measurement&) = default;
  };

  struct Network {
    std::uint16_t default_port = 10940;

    friend bool operator==(const Network&, const Network&) = default;
  };

  struct Beam {
    float wavelength_nm = 905.0f;
    float fast_divergence_mrad = 16.0f;
    float slow_divergence_mrad = 3.0f;
    std::int32_t sub_ray_count = 21;
    float gaussian_waist_factor = 1.5f;
    float wobble_alpha_deg = 0.2f;
    float wobble_phase_deg = 0.0f;
    float wobble_alpha_tolerance_deg = 0.0f;

    friend bool operator==(const Beam&, const Beam&) = default;
  };

  struct AngularError {
    float fov_error_deg = 0.0f;
    float step_error_amplitude_deg = 0.0f;
    float step_error_phase_deg = 0.0f;

    friend bool operator==(const AngularError&, const AngularError&) = default;
  };

  // Never stored in files: footprint radius at r metres is base_m + growth_per_m * r.
  struct Footprint {
    float base_m = 0.005f;
    float growth_per_m = 0.001f;

    friend bool operator==(const Footprint&, const Footprint&) = default;
  };

  struct Noise {
    float accuracy_max_mm = 0.0f;
    float repeatability_max_mm = 0.0f;
    float intensity_repeatability_counts = 0.0f;
    float grazing_cos_threshold = 0.0f;
    float grazing_softness = 0.03f;

    friend bool operator==(const Noise&, const Noise&) = default;
  };

  struct Amcw {
    float modulation_freq_mhz = 5.0f;
    float min_return_intensity = 1.0f;
    float echo_pulse_width_mm = 0.0f;

    friend bool operator==(const Amcw&, const Amcw&) = default;
  };

  struct Multipath {
    bool enabled = true;
    float reflectivity_threshold = 0.7f;
    std::int32_t max_bounces = 1;

    friend bool operator==(const Multipath&, const Multipath&) = default;
  };

  struct Crosstalk {
    bool enabled = true;
    float angular_tolerance_deg = 2.0f;

    friend bool operator==(const Crosstalk&, const Crosstalk&) = default;
  };

  // The intensity model; not to be confused with the capability flag of the same name.
  struct Intensity {
    float overlap_k = 0.0f;
    float overlap_r_mid_m = 1.0f;
    float atm_alpha = 0.0f;
    float gamma = 1.0f;
    float scale = 62500.0f;

    friend bool operator==(const Intensity&, const Intensity&) = default;
  };

  // The scanner's housing.
  struct Body {
    float width_mm = 50.0f;
    float depth_mm = 50.0f;
    float height_mm = 70.0f;

    friend bool operator==(const Body&, const Body&) = default;
  };

  Identity identity;
  Geometry geometry;
  Range range;
  Timing timing;
  Capabilities capabilities;
  Measurement measurement;
  Network network;
  Beam beam;
  AngularError angular_error;
  Footprint footprint;
  Noise noise;
  Amcw amcw;
  Multipath multipath;
  Crosstalk crosstalk;
  Intensity intensity;
  Body body;

  // last_step - first_step + 1, or 0 when last_step is below first_step.
  std::uint32_t step_count() const;

  // One angle per step from first_step to last_step, in radians, 0 at front_step, computed in
  // single precision.
  std::vector<float> step_angles_rad() const;

  // Success, or the first failed check as an error with code 1.
  kv::core::Result<void> validate() const;

  friend bool operator==(const DeviceProfile&, const DeviceProfile&) = default;
};

}  // namespace kv::devices
