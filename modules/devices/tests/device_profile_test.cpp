/*
 * Pins down the device profile: its default values, the parsers and texts of its enumerations, the
 * angles derived from its step window, and the checks of validate(). Most tests run a table of
 * cases through one loop and print the case's text or label on failure. The validation tables
 * start from a built-in model that passes, apply one change and compare the complete error
 * message. Because validate() reports just the first failed check, the order of the checks is part
 * of what is tested.
 */
#include "kv/devices/device_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "kv/devices/builtin_profiles.h"

namespace kv::devices {
namespace {

using std::chrono::milliseconds;

// These defaults are a starting point to be filled in, not a usable device: the zero scan cycle,
// processing time, rpm and resolution are each refused by validate().
TEST(DeviceProfileDefaults, DefaultConstructedProfileHoldsTheDocumentedDefaults) {
  const DeviceProfile p;
  EXPECT_EQ(p.identity.model, "");
  EXPECT_EQ(p.identity.serial, "");
  EXPECT_EQ(p.identity.variant, ProtocolVariant::unknown);
  EXPECT_EQ(p.geometry.last_step, 0);
  // Floats are compared exactly here and below, which works because the expected literal rounds to
  // the same float as the default.
  EXPECT_EQ(p.geometry.angular_resolution_deg, 0.0f);
  EXPECT_EQ(p.range.max_mm, 0u);
  EXPECT_EQ(p.timing.scan_rpm, 0);
  EXPECT_EQ(p.timing.motor_direction, MotorDirection::ccw);
  EXPECT_EQ(p.timing.scan_cycle, milliseconds{0});
  EXPECT_EQ(p.timing.hp_processing, milliseconds{0});
  EXPECT_EQ(p.timing.shutdown_grace, milliseconds{3000});
  EXPECT_EQ(p.timing.boot_banner_delay, milliseconds{2000});
  // The three flags share one expectation, so a failure here does not tell which of them is set.
  EXPECT_FALSE(p.capabilities.intensity || p.capabilities.multiecho ||
               p.capabilities.io_information);
  EXPECT_EQ(p.measurement.principle, MeasurementPrinciple::generic);
  EXPECT_EQ(p.network.default_port, 10940);
  EXPECT_EQ(p.beam.wavelength_nm, 905.0f);
  EXPECT_EQ(p.beam.fast_divergence_mrad, 16.0f);
  EXPECT_EQ(p.beam.slow_divergence_mrad, 3.0f);
  EXPECT_EQ(p.beam.sub_ray_count, 21);
  EXPECT_EQ(p.beam.gaussian_waist_factor, 1.5f);
  EXPECT_EQ(p.beam.wobble_alpha_deg, 0.2f);
  EXPECT_EQ(p.footprint.base_m, 0.005f);
  EXPECT_EQ(p.footprint.growth_per_m, 0.001f);
  EXPECT_EQ(p.noise.grazing_softness, 0.03f);
  EXPECT_EQ(p.amcw.modulation_freq_mhz, 5.0f);
  EXPECT_EQ(p.amcw.min_return_intensity, 1.0f);
  EXPECT_TRUE(p.multipath.enabled);
  EXPECT_EQ(p.multipath.reflectivity_threshold, 0.7f);
  EXPECT_EQ(p.multipath.max_bounces, 1);
  EXPECT_TRUE(p.crosstalk.enabled);
  EXPECT_EQ(p.crosstalk.angular_tolerance_deg, 2.0f);
  EXPECT_EQ(p.intensity.overlap_r_mid_m, 1.0f);
  EXPECT_EQ(p.intensity.gamma, 1.0f);
  EXPECT_EQ(p.intensity.scale, 62500.0f);
  EXPECT_EQ(p.body.width_mm, 50.0f);
  EXPECT_EQ(p.body.depth_mm, 50.0f);
  EXPECT_EQ(p.body.height_mm, 70.0f);
}

// ---- Parsers --------------------------------------------------------------------------------

struct VariantCase {
  const char* text;
  // The parser has no separate failure result: unknown stands both for the text "unknown" and for
  // a text without a match.
  ProtocolVariant expected;
};

// Separators are unified rather than removed, and the complete text has to match. "  ZEVA__2.0  "
// is accepted because trimming and collapsing leave one separator between name and number. The dot
// is no separator, so "zeva.2.0" fails, and the extra word makes "zeva 2.0 x" fail.
TEST(ParseProtocolVariant, AcceptsEverySpellingAndNormalisesSeparators) {
  const VariantCase cases[] = {
      // The four protocol names that profile files carry.
      {"ZEVA 2.0", ProtocolVariant::zeva_2_0},
      {"ZEVA 2.2", ProtocolVariant::zeva_2_2},
      {"ZEVA-LA", ProtocolVariant::zeva_la},
      {"ZEVA 2.0 for Safety", ProtocolVariant::zeva_for_safety},
      // Every alias of the table, each written in a spelling that normalises to it.
      {"ZEVA 2.0 FOR SAFETY", ProtocolVariant::zeva_for_safety},
      {"Zeva-For-Safety", ProtocolVariant::zeva_for_safety},
      {"ZevaForSafety", ProtocolVariant::zeva_for_safety},
      {"zeva_2_for_safety", ProtocolVariant::zeva_for_safety},
      {"Zeva La", ProtocolVariant::zeva_la},
      {"ZEVALA", ProtocolVariant::zeva_la},
      {"Zeva 1.0", ProtocolVariant::zeva_1x},
      {"zeva-1.1", ProtocolVariant::zeva_1x},
      {"ZEVA_1", ProtocolVariant::zeva_1x},
      {"Zeva1.0", ProtocolVariant::zeva_1x},
      {"ZEVA1.1", ProtocolVariant::zeva_1x},
      {" zeva1 ", ProtocolVariant::zeva_1x},
      {"ZEVA 1.X", ProtocolVariant::zeva_1x},
      {"Zeva1.x", ProtocolVariant::zeva_1x},
      {"zeva\t2.0", ProtocolVariant::zeva_2_0},
      {"ZEVA2.0", ProtocolVariant::zeva_2_0},
      {"zeva - 2.2", ProtocolVariant::zeva_2_2},
      {"Zeva2.2", ProtocolVariant::zeva_2_2},
      // Separators: leading and trailing dropped, runs collapsed, '-' '_' and blanks alike.
      {"  ZEVA__2.0  ", ProtocolVariant::zeva_2_0},
      {"\tZeva -_ 2.2\r\n", ProtocolVariant::zeva_2_2},
      {"zeva_for-safety", ProtocolVariant::zeva_for_safety},
      // No match.
      {"ZEVA 3.0", ProtocolVariant::unknown},
      {"", ProtocolVariant::unknown},
      {"   ", ProtocolVariant::unknown},
      {"zeva 2.0 x", ProtocolVariant::unknown},
      {"zeva.2.0", ProtocolVariant::unknown},
      {"unknown", ProtocolVariant::unknown},
  };
  // The quotes in the message make leading and trailing blanks visible when a case fails.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_protocol_variant(c.text), c.expected) << "text: '" << c.text << "'";
  }
}

// Punctuation and blanks are dropped altogether here, not collapsed, so " C C W " and "CW!" reduce
// to ccw and cw. What remains must match as a whole: "counter clockwise turn" gives no value
// although it begins with an alias.
TEST(ParseMotorDirection, AcceptsAliasesIgnoringCaseAndPunctuation) {
  // The optional keeps a failed parse apart from a real direction, so an unreadable text cannot
  // pass for the default ccw.
  const std::pair<const char*, std::optional<MotorDirection>> cases[] = {
      {"ccw", MotorDirection::ccw},
      {"counterclockwise", MotorDirection::ccw},
      {"Counter-Clockwise", MotorDirection::ccw},
      {" C C W ", MotorDirection::ccw},
      {"cw", MotorDirection::cw},
      {"clockwise", MotorDirection::cw},
      {"Clock-wise", MotorDirection::cw},
      {"CW!", MotorDirection::cw},
      {"left", std::nullopt},
      {"", std::nullopt},
      {"counter clockwise turn", std::nullopt},
      {"c\xC3\xA9w", MotorDirection::cw},  // bytes outside ASCII count as punctuation
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_motor_direction(text), expected) << "text: '" << text << "'";
  }
}

// Pairs of words count in either order, as "TDC/FPGA" and "fpga-tdc" show, once the punctuation
// between them is ignored. Digits are kept, so "tdc2" is not taken for tdc.
TEST(ParseMeasurementPrinciple, AcceptsAliasesIgnoringCaseAndPunctuation) {
  const std::pair<const char*, std::optional<MeasurementPrinciple>> cases[] = {
      {"generic", MeasurementPrinciple::generic},
      {"auto", MeasurementPrinciple::generic},
      {"Auto/Generic", MeasurementPrinciple::generic},
      {"generic pulsed", MeasurementPrinciple::generic},
      {"amcw", MeasurementPrinciple::amcw},
      {"Phase-Shift", MeasurementPrinciple::amcw},
      {"Phase Shift", MeasurementPrinciple::amcw},
      {"phase", MeasurementPrinciple::amcw},
      {"tdc", MeasurementPrinciple::tdc},
      {"TDC/FPGA", MeasurementPrinciple::tdc},
      {"fpga-tdc", MeasurementPrinciple::tdc},
      {"adc", MeasurementPrinciple::adc},
      {"ADC_ASIC", MeasurementPrinciple::adc},
      {"asic adc", MeasurementPrinciple::adc},
      {"lidar", std::nullopt},
      {"", std::nullopt},
      {"tdc2", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_measurement_principle(text), expected) << "text: '" << text << "'";
  }
}

// The text written for a value has to be one its parser accepts, otherwise a saved profile would
// read back differently. The tables are kept by hand: a new enumerator needs a row here to be
// covered.
TEST(EnumerationTexts, EveryFileTextParsesBackToItsValue) {
  const std::pair<ProtocolVariant, const char*> variants[] = {
      {ProtocolVariant::unknown, "unknown"},
      {ProtocolVariant::zeva_1x, "zeva-1.x"},
      {ProtocolVariant::zeva_2_0, "zeva-2.0"},
      {ProtocolVariant::zeva_2_2, "zeva-2.2"},
      {ProtocolVariant::zeva_la, "zeva-la"},
      {ProtocolVariant::zeva_for_safety, "zeva-for-safety"},
  };
  for (const auto& [value, text] : variants) {
    EXPECT_EQ(to_text(value), text);
    // For unknown this holds by way of the fallback as well, so that row alone would not show that
    // the text is recognised.
    EXPECT_EQ(parse_protocol_variant(text), value) << text;
  }
  EXPECT_EQ(to_text(MotorDirection::ccw), "ccw");
  EXPECT_EQ(to_text(MotorDirection::cw), "cw");
  EXPECT_EQ(parse_motor_direction(to_text(MotorDirection::cw)), MotorDirection::cw);
  const std::pair<MeasurementPrinciple, const char*> principles[] = {
      {MeasurementPrinciple::generic, "generic"},
      {MeasurementPrinciple::amcw, "amcw"},
      {MeasurementPrinciple::tdc, "tdc"},
      {MeasurementPrinciple::adc, "adc"},
  };
  for (const auto& [value, text] : principles) {
    EXPECT_EQ(to_text(value), text);
    // An empty optional never equals a value, so a text that fails to parse fails the comparison
    // too.
    EXPECT_EQ(parse_measurement_principle(text), value) << text;
  }
}

// ---- Step angles ----------------------------------------------------------------------------

TEST(StepAngles, DefaultModelSpansMinus135ToPlus135Degrees) {
  // The window is symmetric about the front step: 540 steps of 0.25 degrees on either side make
  // 135 degrees, and with the front step itself 1081 angles.
  const auto angles = profile::builtin_msr1a().step_angles_rad();
  // Stops the test on a wrong size, because the lines below index elements 540 and 541.
  ASSERT_EQ(angles.size(), 1081u);
  const float deg = 180.0f / 3.14159265f;
  EXPECT_NEAR(angles.front() * deg, -135.0f, 1e-3f);
  // Exact on purpose: the front step's offset is zero, so no rounding may creep in.
  EXPECT_EQ(angles[540], 0.0f);
  EXPECT_NEAR(angles.back() * deg, 135.0f, 1e-3f);
  // One step is 0.25 degrees, about 0.0043633 rad; the tolerance leaves room for the rounding of
  // single-precision angles and their difference.
  EXPECT_NEAR(angles[541] - angles[540], 0.25f * 0.017453292f, 1e-7f);
}

TEST(StepAngles, FollowsTheStepWindowAndItsEdges) {
  DeviceProfile p;
  p.geometry.angular_resolution_deg = 0.5f;

  // The values are first step, last step, front step and resolution. With the last step below the
  // first the window is empty, and the count must be 0 rather than an unsigned wrap of 5 - 10 + 1.
  p.geometry = {10, 5, 7, 0.5f};
  EXPECT_TRUE(p.step_angles_rad().empty());
  EXPECT_EQ(p.step_count(), 0u);

  // A window of one step that is also the front step gives one angle, and it is exactly zero.
  p.geometry = {300, 300, 300, 0.5f};
  EXPECT_EQ(p.step_angles_rad(), std::vector<float>{0.0f});

  // The last possible step must end the walk rather than wrap the counter.
  p.geometry = {65534, 65535, 65535, 1.0f};
  const auto top = p.step_angles_rad();
  ASSERT_EQ(top.size(), 2u);
  // The front step is 65535, so step 65534 lies one step of 1 degree before it: -1 x 0.017453292
  // rad.
  EXPECT_EQ(top[0], -0.017453292f);
  EXPECT_EQ(top[1], 0.0f);
  EXPECT_EQ(p.step_count(), 2u);

  // Steps before the front step have negative angles, computed in single precision.
  p.geometry = {0, 2, 2, 0.25f};
  // The expected angles are built from the same float product, since the vectors are compared
  // without a tolerance.
  const float step = 0.25f * 0.017453292f;
  EXPECT_EQ(p.step_angles_rad(), (std::vector<float>{-2.0f * step, -1.0f * step, 0.0f}));
}

// ---- Validation -----------------------------------------------------------------------------

TEST(ValidateProfile, DefaultConstructedProfileFailsOnTheScanCycle) {
  // Several other fields of a default profile are invalid as well, among them hp_processing,
  // scan_rpm and the resolution. Getting the scan cycle's message therefore shows that this check
  // comes first.
  const auto r = DeviceProfile{}.validate();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, 1);
  EXPECT_EQ(r.error().message, "timing.scan_cycle must be > 0");
}

// The tables further down rely on this: they change one thing in a built-in model and blame any
// error on that change.
TEST(ValidateProfile, BuiltInModelsPass) {
  for (const auto& b : profile::builtin_profiles()) {
    const auto r = b.make().validate();
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a successful result.
    EXPECT_TRUE(r.ok()) << b.name << ": " << r.error().message;
  }
}

TEST(ValidateProfile, FinestAcceptedResolutionKeepsStepsPerRevolutionIn16Bits) {
  // Both ways the system rounds 360 / resolution must stay within an unsigned 16-bit field.
  const float quotient = 360.0f / kMinAngularResolutionDeg;
  // Adding a half and truncating is one way, lround the other. A quotient that rounded to 65536
  // would wrap to 0 in the 16-bit field, so the limit is set where both still give 65535.
  EXPECT_EQ(static_cast<std::uint32_t>(quotient + 0.5f), 65535u);
  EXPECT_EQ(std::lround(quotient), 65535);
}

struct ValidationCase {
  const char* what;
  // A std::function lets plain lambdas, lambdas that capture nan or inf, and the result of
  // steps_and_sub_rays share one table. The generic lambdas are instantiated for DeviceProfile
  // when they are stored.
  std::function<void(DeviceProfile&)> change;
  const char* message;  // nullptr: the change must still validate
};

// A whole turn of `steps` steps from step 0, each casting `sub_rays` sub-rays.
std::function<void(DeviceProfile&)> steps_and_sub_rays(std::uint16_t steps, std::int32_t sub_rays) {
  // Captures by copy because the returned function is called after the parameters are gone.
  return [=](DeviceProfile& p) {
    // Needs at least one step: with 0 the subtraction gives -1, which the cast turns into 65535.
    // For 10000 steps the last one is 9999, just inside the echo width limit.
    const auto last = static_cast<std::uint16_t>(steps - 1);
    // Resolution and step count together make a full turn, so the geometry passes its own checks
    // and only the product with the sub-rays can fail.
    p.geometry = {0, last, static_cast<std::uint16_t>(steps / 2), 360.0f / steps};
    // The bound on the product is 1048576, or 1024 x 1024. One more step gives 1049600 and fails.
    // With 10000 steps 104 sub-rays fit (1040000) while 105 would not (1050000), and with 1081
    // steps 970 fit (1048570) while 971 would not (1049651).
    p.beam.sub_ray_count = sub_rays;
  };
}

// Where a limit is a number, the rows tend to come in pairs, one on the limit and one just past
// it, so that a changed comparison such as < for <= shows up.
TEST(ValidateProfile, ReportsTheFirstFailedCheckWithItsMessage) {
  // Comparisons with NaN are false, so a check written as "value <= 0 is an error" would let it
  // through. The expected "must be > 0" message requires that NaN is refused by the same check as
  // zero.
  const float nan = std::nanf("");
  // Infinity is greater than 0, so for the resolution it is the upper limit of 360 that refuses
  // it. A divergence has no upper limit in its message, and there the "must be > 0" check has to
  // refuse infinity itself.
  const float inf = INFINITY;
  // The processing rows depend on the base model's scan cycle of 25 ms: 25 is refused as not below
  // the cycle, 24 passes. The "just too fine" row uses 0.00549, slightly under 360/65535 =
  // 0.0054932, which would mean about 65574 steps per revolution.
  const ValidationCase cases[] = {
      {"scan cycle 0", [](auto& p) { p.timing.scan_cycle = milliseconds{0}; },
       "timing.scan_cycle must be > 0"},
      {"scan cycle negative", [](auto& p) { p.timing.scan_cycle = milliseconds{-1}; },
       "timing.scan_cycle must be > 0"},
      {"processing 0", [](auto& p) { p.timing.hp_processing = milliseconds{0}; },
       "timing.hp_processing must be > 0"},
      {"processing equals cycle", [](auto& p) { p.timing.hp_processing = milliseconds{25}; },
       "timing.hp_processing must be < timing.scan_cycle"},
      {"processing just below cycle", [](auto& p) { p.timing.hp_processing = milliseconds{24}; },
       nullptr},
      {"rpm 0", [](auto& p) { p.timing.scan_rpm = 0; }, "timing.scan_rpm must be > 0"},
      {"response delay at its bound",
       [](auto& p) { p.timing.response_delay = milliseconds{60000}; }, nullptr},
      {"response delay past its bound",
       [](auto& p) { p.timing.response_delay = milliseconds{60001}; },
       "timing.response_delay must be <= 60000"},
      {"last step below first",
       [](auto& p) {
         // Both ends are set, so the case does not depend on the window of the base model; 11 and
         // 10 are the closest pair in the wrong order.
         p.geometry.first_step = 11;
         p.geometry.last_step = 10;
       },
       "profile.geometry.last_step must be >= first_step"},
      {"resolution 0", [](auto& p) { p.geometry.angular_resolution_deg = 0.0f; },
       "profile.geometry.angular_resolution_deg must be > 0"},
      {"resolution negative", [](auto& p) { p.geometry.angular_resolution_deg = -0.25f; },
       "profile.geometry.angular_resolution_deg must be > 0"},
      {"resolution NaN", [=](auto& p) { p.geometry.angular_resolution_deg = nan; },
       "profile.geometry.angular_resolution_deg must be > 0"},
      {"resolution too fine for 16-bit steps per revolution",
       [](auto& p) { p.geometry.angular_resolution_deg = 0.005f; },
       "profile.geometry.angular_resolution_deg must be >= 360/65535 (at most 65535 steps per "
       "revolution)"},
      {"just too fine", [](auto& p) { p.geometry.angular_resolution_deg = 0.00549f; },
       "profile.geometry.angular_resolution_deg must be >= 360/65535 (at most 65535 steps per "
       "revolution)"},
      {"finest resolution", [](auto& p) { p.geometry.angular_resolution_deg = 360.0f / 65535.0f; },
       nullptr},
      {"resolution of a whole turn", [](auto& p) { p.geometry.angular_resolution_deg = 360.0f; },
       nullptr},
      {"resolution past a whole turn", [](auto& p) { p.geometry.angular_resolution_deg = 360.01f; },
       "profile.geometry.angular_resolution_deg must be <= 360"},
      {"resolution whose step angles overflow",
       [](auto& p) { p.geometry.angular_resolution_deg = 1e38f; },
       "profile.geometry.angular_resolution_deg must be <= 360"},
      {"resolution infinite", [=](auto& p) { p.geometry.angular_resolution_deg = inf; },
       "profile.geometry.angular_resolution_deg must be <= 360"},
      {"last step 9999", [](auto& p) { p.geometry.last_step = 9999; }, nullptr},
      {"last step 10000", [](auto& p) { p.geometry.last_step = 10000; },
       "profile.geometry.last_step must be <= 9999 (ZEVA echo width)"},
      {"min range 9", [](auto& p) { p.range.min_mm = 9; },
       "profile.range.min_mm must be >= 10 (physical sensor minimum)"},
      {"min range 10", [](auto& p) { p.range.min_mm = 10; }, nullptr},
      {"min equals max", [](auto& p) { p.range.min_mm = p.range.max_mm; },
       "profile.range.min_mm must be < range.max_mm"},
      {"max above detection", [](auto& p) { p.range.max_mm = p.range.detection_max_mm + 1; },
       "profile.range.max_mm must be <= range.detection_max_mm"},
      {"max equals detection", [](auto& p) { p.range.max_mm = p.range.detection_max_mm; }, nullptr},
      {"range beyond 31 bits compares unsigned",
       [](auto& p) {
         // This is 2147483648, one more than a signed 32-bit value holds. Read as signed it would
         // be negative, and the check that min_mm lies below max_mm would fail.
         p.range.max_mm = 0x80000000u;
         // Raised along with max_mm, which may not exceed it.
         p.range.detection_max_mm = 0xFFFFFFFFu;
       },
       nullptr},
      {"no sub-rays", [](auto& p) { p.beam.sub_ray_count = 0; },
       "profile.beam.sub_ray_count must be >= 1"},
      {"too many sub-rays", [](auto& p) { p.beam.sub_ray_count = 4097; },
       "profile.beam.sub_ray_count must be <= 4096"},
      // Each value within its own bound, the product of the two past what a scan may cast.
      {"sub-rays times steps at the bound", steps_and_sub_rays(1024, 1024), nullptr},
      {"sub-rays times steps one step past the bound", steps_and_sub_rays(1025, 1024),
       "profile.beam.sub_ray_count x steps (profile.geometry.last_step - first_step + 1) must be "
       "<= 1048576 sub-rays per scan: 1024 x 1025"},
      {"most steps with the most sub-rays", steps_and_sub_rays(10000, 4096),
       "profile.beam.sub_ray_count x steps (profile.geometry.last_step - first_step + 1) must be "
       "<= 1048576 sub-rays per scan: 4096 x 10000"},
      {"most steps with the sub-rays that fit", steps_and_sub_rays(10000, 104), nullptr},
      {"the built-in geometry with the sub-rays that fit", steps_and_sub_rays(1081, 970), nullptr},
      {"wavelength 0", [](auto& p) { p.beam.wavelength_nm = 0.0f; },
       "profile.beam.wavelength_nm must be > 0"},
      {"waist factor 0", [](auto& p) { p.beam.gaussian_waist_factor = 0.0f; },
       "profile.beam.gaussian_waist_factor must be > 0"},
      {"fast divergence 0", [](auto& p) { p.beam.fast_divergence_mrad = 0.0f; },
       "profile.beam.fast_divergence_mrad must be > 0"},
      {"fast divergence infinite", [=](auto& p) { p.beam.fast_divergence_mrad = inf; },
       "profile.beam.fast_divergence_mrad must be > 0"},
      {"slow divergence NaN", [=](auto& p) { p.beam.slow_divergence_mrad = nan; },
       "profile.beam.slow_divergence_mrad must be > 0"},
      {"negative accuracy", [](auto& p) { p.noise.accuracy_max_mm = -1.0f; },
       "profile.noise.* magnitudes must be >= 0"},
      {"negative repeatability", [](auto& p) { p.noise.repeatability_max_mm = -0.5f; },
       "profile.noise.* magnitudes must be >= 0"},
      {"negative intensity repeatability",
       [](auto& p) { p.noise.intensity_repeatability_counts = -1.0f; },
       "profile.noise.* magnitudes must be >= 0"},
      {"modulation 0", [](auto& p) { p.amcw.modulation_freq_mhz = 0.0f; },
       "profile.amcw.modulation_freq_mhz must be > 0"},
      {"negative return intensity", [](auto& p) { p.amcw.min_return_intensity = -1.0f; },
       "profile.amcw.min_return_intensity must be >= 0"},
      {"negative bounces", [](auto& p) { p.multipath.max_bounces = -1; },
       "profile.multipath.max_bounces must be >= 0"},
      {"reflectivity 0", [](auto& p) { p.multipath.reflectivity_threshold = 0.0f; }, nullptr},
      {"reflectivity 1", [](auto& p) { p.multipath.reflectivity_threshold = 1.0f; }, nullptr},
      {"reflectivity 1.01", [](auto& p) { p.multipath.reflectivity_threshold = 1.01f; },
       "profile.multipath.reflectivity_threshold must be in [0, 1]"},
      {"reflectivity negative", [](auto& p) { p.multipath.reflectivity_threshold = -0.01f; },
       "profile.multipath.reflectivity_threshold must be in [0, 1]"},
      {"negative crosstalk tolerance", [](auto& p) { p.crosstalk.angular_tolerance_deg = -1.0f; },
       "profile.crosstalk.angular_tolerance_deg must be >= 0"},
      // Two faults at once: the earlier check wins.
      {"cycle and range both wrong",
       [](auto& p) {
         // Either change alone is an error; the expected message shows that timing is checked
         // before range.
         p.timing.scan_cycle = milliseconds{0};
         p.range.min_mm = 0;
       },
       "timing.scan_cycle must be > 0"},
      {"resolution and last step both wrong",
       [](auto& p) {
         p.geometry.angular_resolution_deg = 0.0f;
         // Above the limit of 9999, but the resolution is checked earlier and its message is the
         // one reported.
         p.geometry.last_step = 20000;
       },
       "profile.geometry.angular_resolution_deg must be > 0"},
  };
  for (const auto& c : cases) {
    // A fresh profile for each case keeps one row's change from leaking into the next.
    DeviceProfile p = profile::builtin_msr1a();
    c.change(p);
    const auto r = p.validate();
    // These rows sit on the accepted side of a limit and guard against a check that is too strict.
    if (c.message == nullptr) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error().message;
    } else {
      // Asserted rather than expected, so that error() is not read from a successful result. The
      // price is that the first row wrongly accepted ends the test and later rows are not run.
      ASSERT_FALSE(r.ok()) << c.what;
      // The code is 1 for each failure in this table, so the message is what tells one check from
      // another.
      EXPECT_EQ(r.error().code, 1) << c.what;
      EXPECT_EQ(r.error().message, c.message) << c.what;
    }
  }
}

// Identity texts go out as reply lines: a control character would break the framing of VV, PP
// and II, and a huge text would push every such reply past a session's write cap.
TEST(ValidateProfile, IdentityTextsHoldNoControlCharactersAndAtMost256Bytes) {
  using Field = std::string DeviceProfile::Identity::*;
  // Pointers to members let one list of texts run against each identity field: 6 fields times 10
  // texts make 60 profiles. A new text field needs a row here.
  const std::pair<const char*, Field> fields[] = {
      {"model", &DeviceProfile::Identity::model},
      {"vendor", &DeviceProfile::Identity::vendor},
      {"product", &DeviceProfile::Identity::product},
      {"firmware", &DeviceProfile::Identity::firmware},
      {"protocol", &DeviceProfile::Identity::protocol},
      {"serial", &DeviceProfile::Identity::serial},
  };
  // The zero byte needs the explicit length 3, or the string would end after "a". DEL (0x7f) lies
  // above the printable characters, so testing for values below 0x20 is not enough. The UTF-8
  // bytes must pass, although they are negative where char is signed. The limit counts bytes, not
  // characters: 256 passes and 257 does not.
  const std::pair<std::string, const char*> texts[] = {
      {"Orvane\nVEND:x", "must not contain control characters"},
      {std::string("a\0b", 3), "must not contain control characters"},
      {"tab\there", "must not contain control characters"},
      {"del\x7f", "must not contain control characters"},
      {"cr\r", "must not contain control characters"},
      {std::string(257, 'v'), "must be <= 256 bytes"},
      {std::string(2 * 1024 * 1024, 'v'), "must be <= 256 bytes"},
      {std::string(256, 'v'), nullptr},
      {"Fabrik M\xC3\xBCller; Zeile 1", nullptr},  // UTF-8 and semicolons are text
      {"", nullptr},
  };
  for (const auto& [name, member] : fields) {
    for (const auto& [text, problem] : texts) {
      DeviceProfile p = profile::builtin_msr1a();
      // Member access binds tighter than the pointer-to-member operator, so this picks the field
      // out of p.identity.
      p.identity.*member = text;
      const auto r = p.validate();
      // PrintToString makes control characters readable in the message, and cutting the text at 20
      // bytes keeps the 2 MiB case from flooding the output.
      const std::string what =
          std::string(name) + " = " + ::testing::PrintToString(text.substr(0, 20));
      if (problem == nullptr) {
        EXPECT_TRUE(r.ok()) << what << ": " << r.error().message;
        continue;
      }
      ASSERT_FALSE(r.ok()) << what;
      EXPECT_EQ(r.error().code, 1) << what;
      // The message names the field, for example "profile.identity.vendor must be <= 256 bytes",
      // so a check that reports the wrong field fails here.
      EXPECT_EQ(r.error().message, "profile.identity." + std::string(name) + " " + problem) << what;
    }
  }
}

}  // namespace
}  // namespace kv::devices
