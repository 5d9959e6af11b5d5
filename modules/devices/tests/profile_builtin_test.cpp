/*
 * Checks the built-in device profiles against figures written out again here, so a changed value
 * fails a test until its copy here changes too. Values that vary by model sit in the rows of
 * kModels, values shared by the three are literals in the last test, and fields the profiles leave
 * alone are compared with a default-constructed DeviceProfile. The last test walks kModels rather
 * than builtin_profiles(), so an added model is noticed only by the size check in the first test.
 */
#include <gtest/gtest.h>

#include <string>

#include "kv/devices/builtin_profiles.h"

namespace kv::devices::profile {
namespace {

using std::chrono::milliseconds;

// One column of the built-in table, written out in full.
struct ModelTable {
  // Rows fill these members by position, so a new member needs a value at the same place in each
  // row. Swapping two neighbours of one type still compiles.
  const char* name;
  const char* model;
  const char* product;
  const char* serial;
  // Each row keeps min < max < detection_max, as in 60, 10000, 30000 for msr1a.
  std::uint32_t min_mm, max_mm, detection_max_mm;
  std::int64_t hp_processing_ms;
  bool intensity, multiecho, io_information;
  MeasurementPrinciple principle;
  float fast_mrad, slow_mrad;
  float accuracy_mm, repeatability_mm;
  float overlap_k, overlap_r_mid_m, atm_alpha, gamma;
  float width_mm, depth_mm, height_mm;
};

// clang-format off
const ModelTable kModels[] = {
    {"msr1a", "MSR-1A", "VANTELO Sensor MSR-1A (Kavora emulator)", "KVX1A000001",
     60, 10000, 30000, 5, true, false, false, MeasurementPrinciple::tdc,
     16, 3, 40, 30, 8, 0.5f, 0, 0.72f, 50, 50, 70},
    {"msr3a", "MSR-3A", "VANTELO Sensor MSR-3A (Kavora emulator)", "KVX3A000001",
     50, 30000, 60000, 5, true, true, false, MeasurementPrinciple::adc,
     16, 3, 40, 20, 6, 0.8f, 0.004f, 0.7f, 60, 60, 87},
    {"mwr4c_xt", "MWR-4C-XT", "Scanning Laser Lumaro MWR-4C-XT (Kavora emulator)", "KVXMWR4C001",
     100, 40000, 65535, 4, true, true, true, MeasurementPrinciple::adc,
     17, 0.4f, 20, 10, 5, 1, 0.006f, 0.65f, 80, 80, 120},
};
// clang-format on

TEST(BuiltinProfiles, TableHoldsTheThreeModelsInOrder) {
  const auto table = builtin_profiles();
  // Fatal on mismatch, because the lines below index the table up to 2.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].name, "msr1a");
  EXPECT_EQ(table[1].name, "msr3a");
  EXPECT_EQ(table[2].name, "mwr4c_xt");
  // Ties each name to its factory; the name checks alone would miss two swapped make entries.
  EXPECT_TRUE(table[0].make() == builtin_msr1a());
  EXPECT_TRUE(table[1].make() == builtin_msr3a());
  EXPECT_TRUE(table[2].make() == builtin_mwr4c_xt());
}

TEST(BuiltinProfiles, NamesMatchExactly) {
  ASSERT_NE(find_builtin_profile("msr3a"), nullptr);
  EXPECT_EQ(find_builtin_profile("msr3a")->name, "msr3a");
  // Near misses: wrong case, trailing space, the model name instead of the profile name, empty,
  // and a bare prefix.
  for (const char* name : {"MSR3A", "msr3a ", "MSR-3A", "", "msr"}) {
    EXPECT_EQ(find_builtin_profile(name), nullptr) << name;
  }
}

TEST(BuiltinProfiles, EveryModelCarriesEveryValueOfItsColumnAndDefaultsElsewhere) {
  for (const auto& m : kModels) {
    // Adds the row's name to failures, since the same lines run for each model.
    SCOPED_TRACE(m.name);
    const BuiltinProfile* entry = find_builtin_profile(m.name);
    // A missing entry ends the whole test, so later rows go unchecked.
    ASSERT_NE(entry, nullptr);
    const DeviceProfile p = entry->make();
    const DeviceProfile d;  // what every unlisted field must still hold

    EXPECT_EQ(p.identity.model, m.model);
    EXPECT_EQ(p.identity.vendor, "Orvane Automatic Co., Ltd.");
    EXPECT_EQ(p.identity.product, m.product);
    EXPECT_EQ(p.identity.firmware, "1.0.0");
    EXPECT_EQ(p.identity.protocol, "ZEVA 2.0");
    EXPECT_EQ(p.identity.serial, m.serial);
    EXPECT_EQ(p.identity.variant, ProtocolVariant::zeva_2_0);

    EXPECT_EQ(p.geometry.first_step, 0);
    // Steps 0 to 1080 make 1081 steps; 1080 * 0.25 gives 270 degrees, with front step 540 at the
    // middle.
    EXPECT_EQ(p.geometry.last_step, 1080);
    EXPECT_EQ(p.geometry.front_step, 540);
    EXPECT_EQ(p.geometry.angular_resolution_deg, 0.25f);

    EXPECT_EQ(p.range.min_mm, m.min_mm);
    EXPECT_EQ(p.range.max_mm, m.max_mm);
    EXPECT_EQ(p.range.detection_max_mm, m.detection_max_mm);

    EXPECT_EQ(p.timing.scan_rpm, 2400);
    EXPECT_EQ(p.timing.motor_direction, MotorDirection::ccw);
    EXPECT_EQ(p.timing.response_delay, milliseconds{0});
    // Agrees with scan_rpm: 2400 turns a minute is 40 a second, or 25 ms a turn.
    EXPECT_EQ(p.timing.scan_cycle, milliseconds{25});
    EXPECT_EQ(p.timing.hp_processing, milliseconds{m.hp_processing_ms});
    EXPECT_EQ(p.timing.shutdown_grace, milliseconds{3000});
    EXPECT_EQ(p.timing.boot_banner_delay, milliseconds{2000});

    EXPECT_EQ(p.capabilities.intensity, m.intensity);
    EXPECT_EQ(p.capabilities.multiecho, m.multiecho);
    EXPECT_EQ(p.capabilities.io_information, m.io_information);
    EXPECT_EQ(p.measurement.principle, m.principle);
    EXPECT_EQ(p.network.default_port, 10940);

    EXPECT_EQ(p.beam.wavelength_nm, 905.0f);
    EXPECT_EQ(p.beam.fast_divergence_mrad, m.fast_mrad);
    EXPECT_EQ(p.beam.slow_divergence_mrad, m.slow_mrad);
    EXPECT_EQ(p.beam.wobble_alpha_tolerance_deg, 1.0f);
    // Comparing with d means a changed default moves both sides and still passes.
    EXPECT_EQ(p.beam.sub_ray_count, d.beam.sub_ray_count);
    EXPECT_EQ(p.beam.gaussian_waist_factor, d.beam.gaussian_waist_factor);
    EXPECT_EQ(p.beam.wobble_alpha_deg, d.beam.wobble_alpha_deg);
    EXPECT_EQ(p.beam.wobble_phase_deg, d.beam.wobble_phase_deg);

    EXPECT_EQ(p.noise.accuracy_max_mm, m.accuracy_mm);
    EXPECT_EQ(p.noise.repeatability_max_mm, m.repeatability_mm);
    // The comparison is exact, and 0.15f differs from the double 0.15, so the suffix matters.
    EXPECT_EQ(p.noise.grazing_cos_threshold, 0.15f);
    EXPECT_EQ(p.noise.grazing_softness, 0.05f);
    EXPECT_EQ(p.noise.intensity_repeatability_counts, d.noise.intensity_repeatability_counts);

    EXPECT_EQ(p.intensity.overlap_k, m.overlap_k);
    EXPECT_EQ(p.intensity.overlap_r_mid_m, m.overlap_r_mid_m);
    EXPECT_EQ(p.intensity.atm_alpha, m.atm_alpha);
    EXPECT_EQ(p.intensity.gamma, m.gamma);
    EXPECT_EQ(p.intensity.scale, d.intensity.scale);

    EXPECT_EQ(p.body.width_mm, m.width_mm);
    EXPECT_EQ(p.body.depth_mm, m.depth_mm);
    EXPECT_EQ(p.body.height_mm, m.height_mm);

    EXPECT_TRUE(p.angular_error == d.angular_error);
    EXPECT_TRUE(p.footprint == d.footprint);
    EXPECT_TRUE(p.amcw == d.amcw);
    EXPECT_TRUE(p.multipath == d.multipath);
    EXPECT_TRUE(p.crosstalk == d.crosstalk);

    const auto valid = p.validate();
    // The message is read only when the check fails, so error() is not called on a good result.
    EXPECT_TRUE(valid.ok()) << valid.error().message;
  }
}

}  // namespace
}  // namespace kv::devices::profile
