/*
 * Builds complete device profiles for three built-in scanner models and looks them up by a short
 * key. Each builder passes its own values to one shared function, which adds the settings common
 * to all three and returns the profile by value. A static table pairs each key with its builder's
 * address, so a lookup builds nothing: the caller gets a table entry and calls its function for a
 * fresh profile. Nothing here is mutable shared state, so changing a returned profile affects no
 * later one.
 */
#include "kv/devices/builtin_profiles.h"

#include <array>

namespace kv::devices::profile {
namespace {

// What sets one model apart; everything else is shared by the three (see make_model).
struct ModelValues {
  // The builders fill this with designated initializers, which must follow the declaration order.
  // A member added here but left out of a builder still compiles and becomes zero, false or null
  // there, so extend all three together.
  const char* model;
  const char* product;
  const char* serial;
  DeviceProfile::Range range;
  std::int64_t hp_processing_ms;
  bool multiecho;
  bool io_information;
  MeasurementPrinciple principle;
  float fast_divergence_mrad;
  float slow_divergence_mrad;
  float accuracy_max_mm;
  float repeatability_max_mm;
  float overlap_k;
  float overlap_r_mid_m;
  float atm_alpha;
  float gamma;
  DeviceProfile::Body body;
};

// Starts from DeviceProfile's own defaults, so a field not assigned here keeps its default in
// every built-in model.
DeviceProfile make_model(const ModelValues& v) {
  DeviceProfile p;
  p.identity.model = v.model;
  p.identity.vendor = "Orvane Automatic Co., Ltd.";
  p.identity.product = v.product;
  p.identity.firmware = "1.0.0";
  p.identity.protocol = "ZEVA 2.0";
  p.identity.serial = v.serial;
  p.identity.variant = ProtocolVariant::zeva_2_0;
  p.geometry = {0, 1080, 540, 0.25f};
  p.range = v.range;
  // Tied to scan_cycle below: 2400 turns a minute is 60000 / 2400 = 25 ms a turn. Change both
  // together.
  p.timing.scan_rpm = 2400;
  p.timing.motor_direction = MotorDirection::ccw;
  p.timing.response_delay = std::chrono::milliseconds{0};
  p.timing.scan_cycle = std::chrono::milliseconds{25};
  p.timing.hp_processing = std::chrono::milliseconds{v.hp_processing_ms};
  p.timing.shutdown_grace = std::chrono::milliseconds{3000};
  p.timing.boot_banner_delay = std::chrono::milliseconds{2000};
  // Filled by position: the first flag is on for every model, the other two come from the model.
  // Swapping those two would still compile.
  p.capabilities = {true, v.multiecho, v.io_information};
  p.measurement.principle = v.principle;
  p.network.default_port = 10940;
  p.beam.wavelength_nm = 905.0f;
  p.beam.fast_divergence_mrad = v.fast_divergence_mrad;
  p.beam.slow_divergence_mrad = v.slow_divergence_mrad;
  p.beam.wobble_alpha_tolerance_deg = 1.0f;
  p.noise.accuracy_max_mm = v.accuracy_max_mm;
  p.noise.repeatability_max_mm = v.repeatability_max_mm;
  p.noise.grazing_cos_threshold = 0.15f;
  p.noise.grazing_softness = 0.05f;
  p.intensity.overlap_k = v.overlap_k;
  p.intensity.overlap_r_mid_m = v.overlap_r_mid_m;
  p.intensity.atm_alpha = v.atm_alpha;
  p.intensity.gamma = v.gamma;
  p.body = v.body;
  return p;
}

}  // namespace

DeviceProfile builtin_msr1a() {
  return make_model({.model = "MSR-1A",
                     .product = "VANTELO Sensor MSR-1A (Kavora emulator)",
                     .serial = "KVX1A000001",
                     .range = {60, 10000, 30000},
                     .hp_processing_ms = 5,
                     .multiecho = false,
                     .io_information = false,
                     .principle = MeasurementPrinciple::tdc,
                     .fast_divergence_mrad = 16.0f,
                     .slow_divergence_mrad = 3.0f,
                     .accuracy_max_mm = 40.0f,
                     .repeatability_max_mm = 30.0f,
                     .overlap_k = 8.0f,
                     .overlap_r_mid_m = 0.5f,
                     .atm_alpha = 0.0f,
                     .gamma = 0.72f,
                     .body = {50.0f, 50.0f, 70.0f}});
}

// Differs from the first model in capabilities too: multiecho is on, so they become {true, true,
// false}.
DeviceProfile builtin_msr3a() {
  return make_model({.model = "MSR-3A",
                     .product = "VANTELO Sensor MSR-3A (Kavora emulator)",
                     .serial = "KVX3A000001",
                     .range = {50, 30000, 60000},
                     .hp_processing_ms = 5,
                     .multiecho = true,
                     .io_information = false,
                     .principle = MeasurementPrinciple::adc,
                     .fast_divergence_mrad = 16.0f,
                     .slow_divergence_mrad = 3.0f,
                     .accuracy_max_mm = 40.0f,
                     .repeatability_max_mm = 20.0f,
                     .overlap_k = 6.0f,
                     .overlap_r_mid_m = 0.8f,
                     .atm_alpha = 0.004f,
                     .gamma = 0.7f,
                     .body = {60.0f, 60.0f, 87.0f}});
}

// The one model that turns on io_information, which gives {true, true, true}, and the one with 4
// ms of hp_processing instead of 5.
DeviceProfile builtin_mwr4c_xt() {
  return make_model({.model = "MWR-4C-XT",
                     .product = "Scanning Laser Lumaro MWR-4C-XT (Kavora emulator)",
                     .serial = "KVXMWR4C001",
                     .range = {100, 40000, 65535},
                     .hp_processing_ms = 4,
                     .multiecho = true,
                     .io_information = true,
                     .principle = MeasurementPrinciple::adc,
                     .fast_divergence_mrad = 17.0f,
                     .slow_divergence_mrad = 0.4f,
                     .accuracy_max_mm = 20.0f,
                     .repeatability_max_mm = 10.0f,
                     .overlap_k = 5.0f,
                     .overlap_r_mid_m = 1.0f,
                     .atm_alpha = 0.006f,
                     .gamma = 0.65f,
                     .body = {80.0f, 80.0f, 120.0f}});
}

std::span<const BuiltinProfile> builtin_profiles() {
  // Static because the returned span only points at the array; an automatic array would be gone
  // once the function returns.
  static constexpr std::array<BuiltinProfile, 3> kTable{{
      {"msr1a", &builtin_msr1a},
      {"msr3a", &builtin_msr3a},
      {"mwr4c_xt", &builtin_mwr4c_xt},
  }};
  return kTable;
}

// Needs the exact table key, not the model text: "msr1a" is found, "MSR-1A" gives null, as does an
// empty name. A non-null result stays valid for the rest of the program.
const BuiltinProfile* find_builtin_profile(std::string_view name) {
  // Bound by reference so that the address returned is that of the table entry, not of a
  // loop-local copy.
  for (const auto& entry : builtin_profiles()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace kv::devices::profile
