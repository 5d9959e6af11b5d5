/*
 * Pins down how profile JSON, as text or as a file, becomes a DeviceProfile, and which error code
 * and message come back when it is refused. Most tests take minimal_profile_json(), change it,
 * dump it to text and pass that to parse_profile_json, so the edits go through real parsing.
 * Accepting tests compare fields or sections, while the tables of refused input go mostly through
 * expect_errors, which compares messages to the letter. The last test uses load_profile_file on a
 * temporary folder: code 3 means the path was refused, code 1 that the content was.
 */
#include "kv/devices/profile_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "kv/devices/builtin_profiles.h"
#include "profile_test_json.h"

namespace kv::devices::profile {
namespace {

using nlohmann::json;
using profile_test_data::minimal_profile_json;
using std::chrono::milliseconds;

// These texts belong to the JSON library and are compared whole, so a library update that rewords
// them fails the tests even with the reader unchanged. Optional keys expect them bare; required
// keys expect them behind a "section.key: " prefix.
const char kTypeNumberString[] =
    "[json.exception.type_error.302] type must be number, but is string";
const char kTypeNumberBool[] =
    "[json.exception.type_error.302] type must be number, but is boolean";

// A failed parse is recorded as a non-fatal failure, since the ASSERT macros cannot be used in a
// function that returns a value. The caller then goes on with a default DeviceProfile, so further
// mismatches after the first message may be mere consequences of it. The error text is evaluated
// only when the expectation fails.
DeviceProfile read_ok(const json& j) {
  auto r = parse_profile_json(j.dump());
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? r.value() : DeviceProfile{};
}

// The expected profile starts from DeviceProfile's own defaults and gets just the values that the
// minimal file is meant to set, so a default that changes on one side only shows up here.
TEST(ProfileReader, FileWithOnlyRequiredKeysReadsAsTheDefaultModelWithGroupDefaults) {
  const DeviceProfile p = read_ok(minimal_profile_json());

  // The minimal file carries the default model's required values; what it leaves out takes
  // the reader's and the profile's defaults.
  DeviceProfile expected;
  expected.identity = builtin_msr1a().identity;
  // The serial is an optional key, so it is expected empty whatever the built-in model carries.
  expected.identity.serial = "";
  expected.geometry = builtin_msr1a().geometry;
  expected.range = builtin_msr1a().range;
  // At 2400 turns a minute one turn takes 60000 / 2400 = 25 ms, which agrees with the scan_cycle
  // on the next line.
  expected.timing.scan_rpm = 2400;
  expected.timing.scan_cycle = milliseconds{25};
  expected.timing.hp_processing = milliseconds{5};
  expected.capabilities.intensity = true;
  expected.measurement.principle = MeasurementPrinciple::tdc;
  // Comparing section by section first makes a failure point at the section; the whole-profile
  // comparison further down then covers those not listed.
  EXPECT_TRUE(p.identity == expected.identity);
  EXPECT_TRUE(p.geometry == expected.geometry);
  EXPECT_TRUE(p.range == expected.range);
  EXPECT_TRUE(p.timing == expected.timing);
  // The expected profile takes these two from the struct's defaults, so the comparison above would
  // still pass if those defaults changed. The literals fix the actual numbers.
  EXPECT_EQ(p.timing.shutdown_grace, milliseconds{3000});
  EXPECT_EQ(p.timing.boot_banner_delay, milliseconds{2000});
  EXPECT_TRUE(p == expected);
  // As with the two delays, the body size is written out because both sides of the whole-profile
  // comparison could otherwise drift together.
  EXPECT_EQ(p.body.width_mm, 50.0f);
  EXPECT_EQ(p.body.depth_mm, 50.0f);
  EXPECT_EQ(p.body.height_mm, 70.0f);
}

TEST(ProfileReader, EveryKeyLandsInItsOwnField) {
  // Every value differs from its default and from its neighbours, so a key read into the
  // wrong field shows.
  const json file = json::parse(R"json({
    "identity": {"model": "M", "vendor": "V", "product": "P", "firmware": "F",
                 "protocol": "ZEVA 2.2", "serial": "S", "variant": "zeva-la"},
    "measurement": {"principle": "Phase Shift"},
    "geometry": {"first_step": 10, "last_step": 700, "front_step": 300,
                 "angular_resolution_deg": 0.5},
    "range": {"min_mm": 20, "max_mm": 5000, "detection_max_mm": 6000},
    "timing": {"scan_rpm": 1200, "motor_direction": "cw", "response_delay_ms": 7,
               "scan_cycle_ms": 50, "hp_processing_ms": 9, "shutdown_grace_ms": 111,
               "boot_banner_delay_ms": 222},
    "capabilities": {"intensity": false, "multiecho": true, "io_information": true},
    "network": {"default_port": 2111},
    "beam": {"wavelength_nm": 850, "fast_divergence_mrad": 12.5, "slow_divergence_mrad": 2.5,
             "sub_ray_count": 9, "gaussian_waist_factor": 2.5, "wobble_alpha_deg": 0.3,
             "wobble_phase_deg": 45, "wobble_alpha_tolerance_deg": 0.75},
    "angular_error": {"fov_error_deg": 0.1, "step_error_amplitude_deg": 0.02,
                      "step_error_phase_deg": 30},
    "noise": {"accuracy_max_mm": 11, "repeatability_max_mm": 12,
              "intensity_repeatability_counts": 13, "grazing_cos_threshold": 0.2,
              "grazing_softness": 0.04},
    "amcw": {"modulation_freq_mhz": 10, "min_return_intensity": 2, "echo_pulse_width_mm": 3},
    "multipath": {"enabled": false, "reflectivity_threshold": 0.9, "max_bounces": 3},
    "crosstalk": {"enabled": false, "angular_tolerance_deg": 4},
    "intensity": {"overlap_k": 1.5, "overlap_r_mid_m": 2.5, "atm_alpha": 0.01, "gamma": 0.5,
                  "scale": 1000},
    "body": {"width_mm": 51, "depth_mm": 52, "height_mm": 53},
    "comment": "members the reader does not know are ignored"
  })json");
  // The text also holds an unknown top-level "comment" member, so a successful read here shows
  // that it is ignored and not refused.
  const DeviceProfile p = read_ok(file);

  // The sections below are mostly filled by position, so the values must follow the order in which
  // the struct members are declared. Reordering or inserting a member means revisiting these
  // lists; neighbours of the same type would swap without a compile error.
  DeviceProfile e;
  // The file's protocol says "ZEVA 2.2" but its variant says "zeva-la". The text is kept as
  // written while the variant key decides the enum.
  e.identity = {"M", "V", "P", "F", "ZEVA 2.2", "S", ProtocolVariant::zeva_la};
  // "Phase Shift" is one of the spellings accepted for amcw.
  e.measurement.principle = MeasurementPrinciple::amcw;
  // The order is first, last and front step, then the resolution: the front step 300 lies between
  // 10 and 700, as the reader requires.
  e.geometry = {10, 700, 300, 0.5f};
  e.range = {20, 5000, 6000};
  // Here hp_processing 9 stays below scan_cycle 50 and the response delay 7 below its 60000 limit,
  // so the distinct values still pass the timing checks.
  e.timing = {1200,
              MotorDirection::cw,
              milliseconds{7},
              milliseconds{50},
              milliseconds{9},
              milliseconds{111},
              milliseconds{222}};
  e.capabilities = {false, true, true};
  e.network.default_port = 2111;
  e.beam = {850.0f, 12.5f, 2.5f, 9, 2.5f, 0.3f, 45.0f, 0.75f};
  e.angular_error = {0.1f, 0.02f, 30.0f};
  e.noise = {11.0f, 12.0f, 13.0f, 0.2f, 0.04f};
  e.amcw = {10.0f, 2.0f, 3.0f};
  e.multipath = {false, 0.9f, 3};
  e.crosstalk = {false, 4.0f};
  e.intensity = {1.5f, 2.5f, 0.01f, 0.5f, 1000.0f};
  e.body = {51.0f, 52.0f, 53.0f};

  // One expectation per section keeps a misplaced key easy to find: the failure names the section
  // it was expected in.
  EXPECT_TRUE(p.identity == e.identity);
  EXPECT_TRUE(p.measurement == e.measurement);
  EXPECT_TRUE(p.geometry == e.geometry);
  EXPECT_TRUE(p.range == e.range);
  EXPECT_TRUE(p.timing == e.timing);
  EXPECT_TRUE(p.capabilities == e.capabilities);
  EXPECT_TRUE(p.network == e.network);
  EXPECT_TRUE(p.beam == e.beam);
  EXPECT_TRUE(p.angular_error == e.angular_error);
  EXPECT_TRUE(p.footprint == e.footprint);  // no keys: always the defaults
  EXPECT_TRUE(p.noise == e.noise);
  EXPECT_TRUE(p.amcw == e.amcw);
  EXPECT_TRUE(p.multipath == e.multipath);
  EXPECT_TRUE(p.crosstalk == e.crosstalk);
  EXPECT_TRUE(p.intensity == e.intensity);
  EXPECT_TRUE(p.body == e.body);
}

// One accepted spelling: change edits a fresh minimal profile, holds inspects the parsed result,
// and what labels a failure.
struct AliasCase {
  const char* what;
  std::function<void(json&)> change;
  std::function<bool(const DeviceProfile&)> holds;
};

// Covers the texts that map to enum values, and the precedence between the two identity keys: a
// string in variant decides, otherwise protocol does. An unrecognised variant string gives
// unknown, whereas an unrecognised protocol is an error in the later tests.
TEST(ProfileReader, AcceptsTheParsersAliasesAndTakesTheVariantFromProtocolOrVariant) {
  const AliasCase cases[] = {
      {"variant text wins over protocol",
       [](json& j) {
         // The two keys disagree on purpose; with agreeing values the case could not show which of
         // them was used.
         j["identity"]["protocol"] = "ZEVA-LA";
         j["identity"]["variant"] = "zeva-2.2";
       },
       [](const DeviceProfile& p) { return p.identity.variant == ProtocolVariant::zeva_2_2; }},
      {"protocol alone gives the variant", [](json& j) { j["identity"]["protocol"] = "ZEVA-LA"; },
       [](const DeviceProfile& p) { return p.identity.variant == ProtocolVariant::zeva_la; }},
      {"safety protocol", [](json& j) { j["identity"]["protocol"] = "ZEVA 2.0 for Safety"; },
       [](const DeviceProfile& p) {
         // The full protocol text must survive beside the enum, so it is checked as well as the
         // mapped variant.
         return p.identity.variant == ProtocolVariant::zeva_for_safety &&
                p.identity.protocol == "ZEVA 2.0 for Safety";
       }},
      {"a non-string variant is ignored",
       [](json& j) {
         // A number in variant falls back to the protocol. This differs from other optional text
         // such as serial, where a number is a type error.
         j["identity"]["protocol"] = "ZEVA 2.2";
         j["identity"]["variant"] = 4;
       },
       [](const DeviceProfile& p) { return p.identity.variant == ProtocolVariant::zeva_2_2; }},
      {"an unrecognised variant text is unknown",
       [](json& j) { j["identity"]["variant"] = "zeva 9"; },
       [](const DeviceProfile& p) { return p.identity.variant == ProtocolVariant::unknown; }},
      {"direction spelt out", [](json& j) { j["timing"]["motor_direction"] = "Counter-Clockwise"; },
       [](const DeviceProfile& p) { return p.timing.motor_direction == MotorDirection::ccw; }},
      {"direction cw", [](json& j) { j["timing"]["motor_direction"] = "Clockwise"; },
       [](const DeviceProfile& p) { return p.timing.motor_direction == MotorDirection::cw; }},
      {"principle alias", [](json& j) { j["measurement"]["principle"] = "ADC_ASIC"; },
       [](const DeviceProfile& p) { return p.measurement.principle == MeasurementPrinciple::adc; }},
      {"principle generic alias", [](json& j) { j["measurement"]["principle"] = "auto"; },
       [](const DeviceProfile& p) {
         return p.measurement.principle == MeasurementPrinciple::generic;
       }},
  };
  // The JSON is built anew for each case, so one case's edit cannot leak into the next.
  for (const auto& c : cases) {
    json j = minimal_profile_json();
    c.change(j);
    const auto r = parse_profile_json(j.dump());
    // This has to be a fatal check, because the next line dereferences the result.
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
    EXPECT_TRUE(c.holds(*r)) << c.what;
  }
}

// Number keys are lenient about the JSON type as long as the value fits: 540.0 reads as 540, true
// as 1 and false as 0. Durations are the exception, and a later test expects a boolean there to be
// refused.
TEST(ProfileReader, AcceptsIntegralFloatsAndBooleansWhereANumberIsExpected) {
  json j = minimal_profile_json();
  // The dump writes 540.0 with its decimal point, so after reparsing the reader really meets a
  // float and not an integer.
  j["geometry"]["front_step"] = 540.0;
  j["range"]["max_mm"] = 10000.0;
  j["beam"]["sub_ray_count"] = true;
  j["multipath"]["max_bounces"] = false;
  j["amcw"]["min_return_intensity"] = true;
  // Negative zero is not below zero, so a check for negative values must let it pass; read_ok
  // would report a refusal.
  j["noise"]["accuracy_max_mm"] = -0.0;
  // Exactly the upper limit; 60001 is refused in a later test.
  j["timing"]["response_delay_ms"] = 60000;
  // The finest resolution allowed, 360 / 65535, about 0.005493 degrees. The bound is inclusive, so
  // the limit itself must not be lost to rounding between double and float.
  j["geometry"]["angular_resolution_deg"] = 360.0 / 65535.0;
  const DeviceProfile p = read_ok(j);
  EXPECT_EQ(p.geometry.front_step, 540);
  EXPECT_EQ(p.range.max_mm, 10000u);
  EXPECT_EQ(p.beam.sub_ray_count, 1);
  EXPECT_EQ(p.multipath.max_bounces, 0);
  EXPECT_EQ(p.amcw.min_return_intensity, 1.0f);
  EXPECT_EQ(p.timing.response_delay, milliseconds{60000});
  EXPECT_EQ(p.geometry.angular_resolution_deg, kMinAngularResolutionDeg);
}

// One refused input. The message is a std::string because some tables put it together at run time
// from section and key names.
struct ErrorCase {
  const char* what;
  std::function<void(json&)> change;
  std::string message;
};

// Runs each case on its own copy of the minimal profile and expects code 1 with exactly the given
// message. A failing case does not stop the table. Where a case contains two faults, the expected
// message also fixes which of them is reported first.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    json j = minimal_profile_json();
    c.change(j);
    const auto r = parse_profile_json(j.dump());
    if (r.ok()) {
      // A result that read without error has no error to inspect, so the case is recorded as
      // failed and the loop moves on.
      ADD_FAILURE() << c.what << ": read without error";
      continue;
    }
    EXPECT_EQ(r.error().code, 1) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
  }
}

// The tables are generated: each section is once removed and once replaced by an empty array, and
// each required key is erased in turn. A new required section or key should be added to these
// lists to be covered.
TEST(ProfileReader, MissingOrMistypedSectionsAndRequiredKeysAreNamed) {
  std::vector<ErrorCase> cases;
  // The body section is left out because it may be absent; its wrong type is handled by a separate
  // case below.
  for (const char* section :
       {"identity", "measurement", "geometry", "range", "timing", "capabilities", "network", "beam",
        "angular_error", "noise", "amcw", "multipath", "crosstalk", "intensity"}) {
    // The lambdas run later, inside expect_errors, so they capture the name by value as a string
    // of their own.
    const std::string s = section;
    cases.push_back(
        {section, [s](json& j) { j.erase(s); }, s + " section is required and must be an object"});
    // An array is valid JSON but not an object, so it must give the same message as a missing
    // section.
    cases.push_back({section, [s](json& j) { j[s] = json::array(); },
                     s + " section is required and must be an object"});
  }
  // Erasing the pair {"beam", "fast_divergence_mrad"}, for example, must give
  // "beam.fast_divergence_mrad is required". Keys with a default, such as timing.scan_cycle_ms, do
  // not belong here.
  const std::pair<const char*, const char*> required[] = {
      {"identity", "model"},
      {"identity", "vendor"},
      {"identity", "product"},
      {"identity", "firmware"},
      {"identity", "protocol"},
      {"measurement", "principle"},
      {"geometry", "first_step"},
      {"geometry", "last_step"},
      {"geometry", "front_step"},
      {"geometry", "angular_resolution_deg"},
      {"range", "min_mm"},
      {"range", "max_mm"},
      {"range", "detection_max_mm"},
      {"timing", "scan_rpm"},
      {"timing", "motor_direction"},
      {"timing", "response_delay_ms"},
      {"capabilities", "intensity"},
      {"capabilities", "multiecho"},
      {"network", "default_port"},
      {"beam", "fast_divergence_mrad"},
      {"beam", "slow_divergence_mrad"},
  };
  for (const auto& [section, key] : required) {
    // Copies under plain names are needed because lambdas cannot capture structured bindings
    // before C++20.
    const std::string s = section, k = key;
    cases.push_back({key, [s, k](json& j) { j[s].erase(k); }, s + "." + k + " is required"});
  }
  // Its message lacks "is required and", since leaving the body out is allowed.
  cases.push_back({"body present but not an object", [](json& j) { j["body"] = 5; },
                   "body section must be an object"});
  expect_errors(cases);

  // These are valid JSON texts whose root is no usable object. They are reported as the first
  // missing section instead of failing on the lookup; the string "identity" must not pass for the
  // section of that name.
  for (const char* text : {"[]", "42", "null", "\"identity\""}) {
    const auto r = parse_profile_json(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message, "identity section is required and must be an object") << text;
  }
}

// For a required key the reader puts the path before the library's text; for an optional key the
// text stands alone, so the message does not say which key was wrong. A null in a required key
// counts as present with the wrong type, not as missing.
TEST(ProfileReader, WrongJsonTypesCarryTheLibraryMessagePrefixedOnlyForRequiredKeys) {
  expect_errors({
      {"required number as text", [](json& j) { j["geometry"]["first_step"] = "ten"; },
       std::string("geometry.first_step: ") + kTypeNumberString},
      {"required text as number", [](json& j) { j["identity"]["model"] = 5; },
       "identity.model: [json.exception.type_error.302] type must be string, but is number"},
      {"required boolean as text", [](json& j) { j["capabilities"]["intensity"] = "yes"; },
       "capabilities.intensity: [json.exception.type_error.302] type must be boolean, but is "
       "string"},
      {"required number as null", [](json& j) { j["range"]["min_mm"] = nullptr; },
       "range.min_mm: [json.exception.type_error.302] type must be number, but is null"},
      {"required duration as boolean", [](json& j) { j["timing"]["response_delay_ms"] = true; },
       std::string("timing.response_delay_ms: ") + kTypeNumberBool},
      {"optional duration as boolean", [](json& j) { j["timing"]["scan_cycle_ms"] = false; },
       kTypeNumberBool},
      {"optional number as text", [](json& j) { j["beam"]["sub_ray_count"] = "x"; },
       kTypeNumberString},
      {"optional text as number", [](json& j) { j["identity"]["serial"] = 7; },
       "[json.exception.type_error.302] type must be string, but is number"},
      {"optional boolean as number", [](json& j) { j["multipath"]["enabled"] = 1; },
       "[json.exception.type_error.302] type must be boolean, but is number"},
      {"optional body number as array",
       [](json& j) {
         // The nested braces build an object with a single member, {"width_mm": []}, so the
         // section itself is well formed and only the value inside is wrong.
         j["body"] = {{"width_mm", json::array()}};
       },
       "[json.exception.type_error.302] type must be number, but is array"},
  });
}

// These cases have the right JSON types but values the reader refuses. Several contain two faults,
// or one fault against a default, to fix the order of the checks and the use of defaults in them.
TEST(ProfileReader, ChecksWhileReadingUseTheFileKeysInTheirMessages) {
  // Some inputs sit just past a limit, such as 257 bytes against 256. The resolution 1e38 still
  // fits a float, whose maximum is about 3.4e38, but four steps of it would not, so it must fail
  // the 360 limit. The NUL case gives an explicit length, as a plain literal would end at the NUL.
  expect_errors({
      {"protocol in lower case", [](json& j) { j["identity"]["protocol"] = "zeva 2.0"; },
       "identity.protocol must be one of 'ZEVA 2.0', 'ZEVA 2.2', 'ZEVA-LA', 'ZEVA 2.0 for Safety'"},
      {"unknown principle", [](json& j) { j["measurement"]["principle"] = "lidar"; },
       "measurement.principle must be one of 'generic', 'amcw', 'tdc', or 'adc'"},
      {"last before first, front outside too",
       [](json& j) {
         // Both the last step (5 < 10) and the front step (3 < 10) are wrong; the last step has to
         // be reported, since the front check needs a valid interval.
         j["geometry"]["first_step"] = 10;
         j["geometry"]["last_step"] = 5;
         j["geometry"]["front_step"] = 3;
       },
       "geometry.last_step must be >= first_step"},
      {"front before first",
       [](json& j) {
         // First becomes 1 and front 0, so front falls one step short of the interval while last
         // stays valid.
         j["geometry"]["front_step"] = 0;
         j["geometry"]["first_step"] = 1;
       },
       "geometry.front_step must be in [first_step, last_step]"},
      {"front after last", [](json& j) { j["geometry"]["front_step"] = 1081; },
       "geometry.front_step must be in [first_step, last_step]"},
      {"resolution 0", [](json& j) { j["geometry"]["angular_resolution_deg"] = 0; },
       "geometry.angular_resolution_deg must be > 0"},
      {"resolution too fine", [](json& j) { j["geometry"]["angular_resolution_deg"] = 0.001; },
       "geometry.angular_resolution_deg must be >= 360/65535 (at most 65535 steps per "
       "revolution)"},
      {"resolution past a whole turn",
       [](json& j) { j["geometry"]["angular_resolution_deg"] = 360.5; },
       "geometry.angular_resolution_deg must be <= 360"},
      {"resolution whose step angles overflow",
       [](json& j) { j["geometry"]["angular_resolution_deg"] = 1e38; },
       "geometry.angular_resolution_deg must be <= 360"},
      {"line feed in the vendor", [](json& j) { j["identity"]["vendor"] = "Orvane\nVEND:x"; },
       "identity.vendor must not contain control characters"},
      {"NUL in the serial", [](json& j) { j["identity"]["serial"] = std::string("S\0", 2); },
       "identity.serial must not contain control characters"},
      {"escape in the model", [](json& j) { j["identity"]["model"] = "M\x1b[2J"; },
       "identity.model must not contain control characters"},
      {"2 MB product", [](json& j) { j["identity"]["product"] = std::string(2 << 20, 'p'); },
       "identity.product must be <= 256 bytes"},
      {"257-byte firmware", [](json& j) { j["identity"]["firmware"] = std::string(257, 'f'); },
       "identity.firmware must be <= 256 bytes"},
      {"min equals max", [](json& j) { j["range"]["min_mm"] = 10000; },
       "range.min_mm must be < range.max_mm"},
      {"detection below max", [](json& j) { j["range"]["detection_max_mm"] = 9999; },
       "range.detection_max_mm must be >= range.max_mm"},
      {"rpm 0", [](json& j) { j["timing"]["scan_rpm"] = 0; }, "timing.scan_rpm must be > 0"},
      {"unknown direction", [](json& j) { j["timing"]["motor_direction"] = "left"; },
       "timing.motor_direction must be \"ccw\" or \"cw\""},
      {"negative response delay", [](json& j) { j["timing"]["response_delay_ms"] = -1; },
       "timing.response_delay_ms must be >= 0"},
      {"response delay past a minute", [](json& j) { j["timing"]["response_delay_ms"] = 60001; },
       "timing.response_delay_ms must be <= 60000"},
      {"scan cycle 0", [](json& j) { j["timing"]["scan_cycle_ms"] = 0; },
       "timing.scan_cycle_ms must be > 0"},
      {"processing 0", [](json& j) { j["timing"]["hp_processing_ms"] = 0; },
       "timing.hp_processing_ms must be > 0"},
      {"processing equals cycle",
       [](json& j) {
         // Equal values are refused because processing must be strictly shorter than the cycle.
         // The case after this one sets only the cycle to 4 and fails against the default
         // processing time of 5.
         j["timing"]["scan_cycle_ms"] = 5;
         j["timing"]["hp_processing_ms"] = 5;
       },
       "timing.hp_processing_ms must be < timing.scan_cycle_ms"},
      {"cycle below the default processing", [](json& j) { j["timing"]["scan_cycle_ms"] = 4; },
       "timing.hp_processing_ms must be < timing.scan_cycle_ms"},
      {"negative grace", [](json& j) { j["timing"]["shutdown_grace_ms"] = -1; },
       "timing.shutdown_grace_ms must be >= 0"},
      {"negative boot delay", [](json& j) { j["timing"]["boot_banner_delay_ms"] = -1; },
       "timing.boot_banner_delay_ms must be >= 0"},
      {"port 0", [](json& j) { j["network"]["default_port"] = 0; },
       "network.default_port must be > 0"},
      {"fast divergence 0, slow too",
       [](json& j) {
         // With both divergences at zero the fast one is named, so it is checked first.
         j["beam"]["fast_divergence_mrad"] = 0;
         j["beam"]["slow_divergence_mrad"] = 0;
       },
       "beam.fast_divergence_mrad must be > 0"},
      {"slow divergence negative", [](json& j) { j["beam"]["slow_divergence_mrad"] = -1; },
       "beam.slow_divergence_mrad must be > 0"},
      {"wobble tolerance negative", [](json& j) { j["beam"]["wobble_alpha_tolerance_deg"] = -0.1; },
       "beam.wobble_alpha_tolerance_deg must be finite and >= 0"},
      {"body height 0",
       [](json& j) {
         // Only the height is given and the other two keep their defaults; the shared message
         // names all three dimensions whichever is wrong.
         j["body"] = {{"height_mm", 0}};
       },
       "body.{width,depth,height}_mm must be finite and > 0"},
      {"body width negative",
       [](json& j) {
         // A negative size gets the same message as zero.
         j["body"] = {{"width_mm", -5}};
       },
       "body.{width,depth,height}_mm must be finite and > 0"},
      // Past the reader's own checks, the profile's validation speaks.
      {"min range 5", [](json& j) { j["range"]["min_mm"] = 5; },
       "profile.range.min_mm must be >= 10 (physical sensor minimum)"},
      {"last step 10000", [](json& j) { j["geometry"]["last_step"] = 10000; },
       "profile.geometry.last_step must be <= 9999 (ZEVA echo width)"},
      {"no sub-rays", [](json& j) { j["beam"]["sub_ray_count"] = 0; },
       "profile.beam.sub_ray_count must be >= 1"},
      {"too many sub-rays", [](json& j) { j["beam"]["sub_ray_count"] = 100000000; },
       "profile.beam.sub_ray_count must be <= 4096"},
      // A small file whose steps and sub-rays each pass alone would take gigabytes to scan.
      {"too many sub-rays for its steps",
       [](json& j) {
         // Steps 0 to 9999 make 10000 steps, and 4096 sub-rays each give 40960000, far above
         // 1048576. Both numbers sit exactly at their own limits, so only the product check can
         // refuse them. The assignment replaces the whole section, hence the four required keys;
         // 0.036 degrees x 10000 is one full turn.
         j["geometry"] = {{"first_step", 0},
                          {"last_step", 9999},
                          {"front_step", 5000},
                          {"angular_resolution_deg", 0.036}};
         j["beam"]["sub_ray_count"] = 4096;
       },
       "profile.beam.sub_ray_count x steps (profile.geometry.last_step - first_step + 1) must be "
       "<= 1048576 sub-rays per scan: 4096 x 10000"},
      {"reflectivity above 1", [](json& j) { j["multipath"]["reflectivity_threshold"] = 1.5; },
       "profile.multipath.reflectivity_threshold must be in [0, 1]"},
  });
}

// Values are checked in their wide JSON form, since narrowing first could turn them into plausible
// ones: 70000 would wrap to step 4464 and 75535 to port 9999 in 16 bits, and 4294967296 to 0 in 32
// bits.
TEST(ProfileReader, NumbersAreRangeCheckedBeforeNarrowing) {
  // The same limits are tried with integers and floats, as the library stores them differently.
  // 18446744073709551615 read as a signed 64-bit number would be -1, yet must be reported as too
  // large. For floats, 1e39 is a valid double but past single precision, and would otherwise
  // become infinity.
  expect_errors({
      {"16-bit step", [](json& j) { j["geometry"]["last_step"] = 70000; },
       "geometry.last_step must be <= 65535"},
      {"negative step", [](json& j) { j["geometry"]["first_step"] = -1; },
       "geometry.first_step must be >= 0"},
      {"fractional step", [](json& j) { j["geometry"]["first_step"] = 1.5; },
       "geometry.first_step must be an integer"},
      {"16-bit rpm", [](json& j) { j["timing"]["scan_rpm"] = 65536; },
       "timing.scan_rpm must be <= 65535"},
      {"16-bit port", [](json& j) { j["network"]["default_port"] = 75535; },
       "network.default_port must be <= 65535"},
      {"port as large float", [](json& j) { j["network"]["default_port"] = 65536.0; },
       "network.default_port must be <= 65535"},
      {"32-bit range", [](json& j) { j["range"]["detection_max_mm"] = 4294967296; },
       "range.detection_max_mm must be <= 4294967295"},
      {"negative range as float", [](json& j) { j["range"]["min_mm"] = -1e30; },
       "range.min_mm must be >= 0"},
      {"largest unsigned JSON integer",
       [](json& j) { j["range"]["max_mm"] = 18446744073709551615u; },
       "range.max_mm must be <= 4294967295"},
      {"32-bit signed count", [](json& j) { j["beam"]["sub_ray_count"] = 2147483648; },
       "beam.sub_ray_count must be <= 2147483647"},
      {"32-bit signed count below", [](json& j) { j["multipath"]["max_bounces"] = -2147483649; },
       "multipath.max_bounces must be >= -2147483648"},
      {"fractional count", [](json& j) { j["multipath"]["max_bounces"] = 0.5; },
       "multipath.max_bounces must be an integer"},
      {"64-bit duration as float", [](json& j) { j["timing"]["shutdown_grace_ms"] = 1e19; },
       "timing.shutdown_grace_ms must be <= 9223372036854775807"},
      {"64-bit duration as unsigned",
       [](json& j) { j["timing"]["boot_banner_delay_ms"] = 18446744073709551615u; },
       "timing.boot_banner_delay_ms must be <= 9223372036854775807"},
      {"fractional duration", [](json& j) { j["timing"]["scan_cycle_ms"] = 25.5; },
       "timing.scan_cycle_ms must be an integer"},
      {"float beyond single precision", [](json& j) { j["beam"]["wavelength_nm"] = 1e39; },
       "beam.wavelength_nm must be within float range"},
      {"negative float beyond single precision", [](json& j) { j["intensity"]["scale"] = -1e300; },
       "intensity.scale must be within float range"},
  });
}

// The library's text is passed on unchanged, including the position: "{" ends at column 2, empty
// input at column 1. The third text is well formed, but 1e400 exceeds a double, so parsing fails
// before anyone notices that identity is no object.
TEST(ProfileReader, SyntaxErrorsCarryTheLibraryMessage) {
  const std::pair<const char*, const char*> cases[] = {
      {"{",
       "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while "
       "parsing object key - unexpected end of input; expected string literal"},
      {"",
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"{\"identity\": 1e400}",
       "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
  };
  for (const auto& [text, message] : cases) {
    const auto r = parse_profile_json(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().code, 1) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

// The limit of 256 levels must be applied before deep input can cost stack: code that recursed
// once per level would have to go 100000 calls deep.
TEST(ProfileReader, DeeplyNestedInputIsAnErrorNotACrash) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // One text nests from the root, the other inside a key the reader wants. Both close all their
  // brackets, so depth is the one thing wrong with them as JSON.
  for (const std::string& text : {deep, R"({"identity": {"model": )" + deep + "}}"}) {
    const auto r = parse_profile_json(text);
    ASSERT_FALSE(r.ok());
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces. Comparing the whole Error covers code and message together.
    EXPECT_EQ(r.error(), (kv::core::Error{1, "JSON text nests deeper than 256 levels"}));
  }
}

// Gives a test its own folder under the system's temporary directory. The process id and test name
// in the folder name keep parallel runs apart, and TearDown removes the folder even when an ASSERT
// ended the test early.
class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kv_profile_reader_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that died may have left a folder of the same name; its
    // files must not be found by this one.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Puts text into the test folder and returns the path. Binary mode keeps the bytes as given, and
  // the temporary stream is closed at the end of its statement, so the file is complete before a
  // caller loads it.
  std::filesystem::path write(const std::string& name, const std::string& text) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  std::filesystem::path dir_;
};

TEST_F(ProfileFileTest, ReadsAFileAndReportsUnopenableOnesWithCode3) {
  // Indented output, unlike the compact dumps used elsewhere, so reading multi-line JSON is
  // covered too.
  const auto good = write("good.json", minimal_profile_json().dump(2));
  const auto loaded = load_profile_file(good);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(loaded->identity.model, "MSR-1A");

  // Nothing exists at this path, so the message ends after the name, without the reason that the
  // refused paths below get.
  const auto missing = dir_ / "missing.json";
  const auto r = load_profile_file(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, 3);
  EXPECT_EQ(r.error().message, "could not open '" + missing.string() + "'");

  // A folder is not a file, whatever it is called; nor is anything else that is no regular file
  // of sane size: a FIFO without a writer would block the reader, /dev/zero never ends, a huge
  // file would be read into memory whole. Each is there, so the message says why it was refused.
  std::filesystem::create_directory(dir_ / "folder.json");
  const auto fifo = dir_ / "fifo.json";
  // Fatal, because without the FIFO the path would simply be missing and the loop below would
  // compare against the wrong message.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = write("huge.json", "{");
  // One byte over the limit: 64 x 1024 x 1024 + 1 = 67108865. The "{" written before would be a
  // syntax error with code 1, so code 3 shows that the size was judged first.
  std::filesystem::resize_file(huge, 64u * 1024u * 1024u + 1u);  // sparse: costs no disk
  const struct {
    std::filesystem::path path;
    const char* why;
  } refused[] = {
      {dir_ / "folder.json", "not a regular file"},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {huge, "larger than 64 MiB"},
  };
  // The expected text is built from the same path string, so the cases work whatever the temporary
  // directory is called.
  for (const auto& c : refused) {
    const auto special = load_profile_file(c.path);
    ASSERT_FALSE(special.ok()) << c.path;
    EXPECT_EQ(special.error(),
              (kv::core::Error{3, "could not open '" + c.path.string() + "': " + c.why}));
  }

  // A path is repeated in the message only up to 200 bytes.
  const std::string long_name(300, 'n');
  // A name of 300 characters is longer than the 255 bytes common file systems allow, so it cannot
  // be opened. The cut counts bytes of the path alone, not of the whole message, and an ellipsis
  // before the closing quote marks it.
  const auto long_path = load_profile_file(dir_ / long_name);
  ASSERT_FALSE(long_path.ok());
  EXPECT_EQ(long_path.error().message,
            "could not open '" + (dir_ / long_name).string().substr(0, 200) + "\xE2\x80\xA6'");

  // This file opens, so the failure is about content: code 1 and the parser's own message, without
  // the path. The identity section is there but empty, and model is the first key missed in it.
  const auto broken = load_profile_file(write("broken.json", "{\"identity\": {}}"));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().code, 1);
  EXPECT_EQ(broken.error().message, "identity.model is required");
}

}  // namespace
}  // namespace kv::devices::profile
