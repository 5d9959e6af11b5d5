/*
 * Exercises the path from a scenario's JSON text to a Scenario value holding the device profile,
 * the motor and network settings, the transformers and a registry of wall and sensor entities.
 * Tests enter at three depths: a file on disk, a text with a base folder, or a single helper for
 * one material, point or profile name. Refusals are compared by their whole message, so rewording
 * one in the parser means changing it here too. Content errors carry code 1 and I/O errors code 3,
 * and the tests keep the two apart. The profiles folder is set through a free function, so the
 * fixture has to point it at a fresh folder before a test and reset it afterwards.
 */
#include "kv/headless/scenario.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "headless_test_support.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/devices/profile_library.h"
#include "test_support_temp_dir.h"

namespace kv::headless {
namespace {

using kv::headless::testing::last_log_line;
using kv::headless::testing::log_count;
using kv::headless::testing::write_file;
using nlohmann::json;

// Every test runs with an empty profiles folder of its own, so that only the built-in models
// and the files a test writes are found by name.
class ScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(profiles_dir());
    kv::devices::profile::set_profiles_dir_for_testing(profiles_dir());
  }
  // The setting lives outside the fixture, so it would outlast the test if it were not replaced
  // here. TearDown runs before dir_ is destroyed, so the override is dropped while the path still
  // belongs to this test.
  void TearDown() override { kv::devices::profile::set_profiles_dir_for_testing({}); }

  // A subfolder rather than dir_ itself, because dir_ is also the base for relative profile paths.
  // Keeping them apart lets a test tell a profile found by name in the library from one found next
  // to the scenario.
  std::filesystem::path profiles_dir() const { return dir_.path() / "lib"; }

  // Parses the text as if it were a file lying in dir_, so a relative sensor.profile is looked up
  // there: "broken.json" means dir_/broken.json.
  kv::core::Result<Scenario> parse(const std::string& text) {
    return parse_scenario_text(text, dir_.path());
  }

  // A profile file with its own model name.
  std::string custom_profile_text(const std::string& model) {
    return kv::headless::testing::profile_file_text(model);
  }

  kv::test::TempDir dir_;
};

// Completes a document whose sensor block is valid, so that a refusal can only come from the part
// under test. The rest must begin with a comma, because it is pasted straight after the closed
// sensor object: `, "motor": 5` gives {"sensor": {"profile": "msr1a"}, "motor": 5}.
std::string with_sensor(const std::string& rest) {
  return R"({"sensor": {"profile": "msr1a"})" + rest + "}";
}

// The range of a single-precision field, as the messages print it.
const std::string kFloatRange = "[-3.4028234663852886e+38, 3.4028234663852886e+38]";

// The prefix tells how far the text got. "scenario JSON parse error: " means the JSON library
// rejected the text itself, while "scenario: " means the JSON was well formed but its content was
// refused, either by the scenario's own checks or by a library type error passed on.
TEST_F(ScenarioTest, BadContentYieldsOneMessage) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Only syntax errors share this prefix; number overflow has the library's id 406 and is spelled
  // out in its cases.
  const std::string json_error = "scenario JSON parse error: [json.exception.parse_error.101] ";
  // The seed must be stored as an integer, not merely have a whole value: 1.0 is refused as a
  // float, and 18446744073709551616 is 2^64, one too large for 64 bits, so the library reads it as
  // a double and it is refused as well. Comments are not accepted either: the trailing "// note"
  // fails at column 34, its first slash. Where a wall coordinate is out of range, the message
  // gives the element index but not which wall it was, hence "walls[]".
  const Case cases[] = {
      {"", json_error + "parse error at line 1, column 1: syntax error while parsing value - "
                        "unexpected end of input; expected '[', '{', or a literal"},
      {R"({"sensor": {"profile": "msr1a"}} // note)",
       json_error + "parse error at line 1, column 34: syntax error while parsing value - "
                    "invalid literal; last read: '\"msr1a\"}} /'; expected end of input"},
      // A number beyond double range is malformed content too, wherever it stands.
      {R"({"motor":{"setpoint_rpm":1e400}})",
       "scenario JSON parse error: [json.exception.out_of_range.406] number overflow parsing "
       "'1e400'"},
      {R"({"sensor": {"profile": "msr1a", "pose": {"x": -2e308}}})",
       "scenario JSON parse error: [json.exception.out_of_range.406] number overflow parsing "
       "'-2e308'"},
      {"[]", "scenario: sensor block is required"},
      {R"([{"sensor": {"profile": "msr1a"}}])", "scenario: sensor block is required"},
      {"{}", "scenario: sensor block is required"},
      {R"({"Sensor": {"profile": "msr1a"}})", "scenario: sensor block is required"},
      {R"({"sensor": {}})", "scenario: sensor.profile is required"},
      {R"({"sensor": "msr1a"})", "scenario: sensor.profile is required"},
      {R"({"sensor": {"profile": 1}})", "scenario: sensor.profile must be a string"},
      {R"({"sensor": {"profile": null}})", "scenario: sensor.profile must be a string"},
      {R"({"sensor": {"profile": "msr1a", "seed": -1}})",
       "scenario: sensor.seed must be a non-negative integer"},
      {R"({"sensor": {"profile": "msr1a", "seed": 1.5}})",
       "scenario: sensor.seed must be a non-negative integer"},
      {R"({"sensor": {"profile": "msr1a", "seed": 1.0}})",
       "scenario: sensor.seed must be a non-negative integer"},
      {R"({"sensor": {"profile": "msr1a", "seed": "7"}})",
       "scenario: sensor.seed must be a non-negative integer"},
      {R"({"sensor": {"profile": "msr1a", "seed": true}})",
       "scenario: sensor.seed must be a non-negative integer"},
      {R"({"sensor": {"profile": "msr1a", "seed": 18446744073709551616}})",
       "scenario: sensor.seed must be a non-negative integer"},
      {R"({"sensor": {"profile": "msr1a", "pose": 5}})",
       "scenario: [json.exception.type_error.306] cannot use value() with number"},
      {R"({"sensor": {"profile": "msr1a", "pose": {"x": "1"}}})",
       "scenario: [json.exception.type_error.302] type must be number, but is string"},
      // A sensor outside the scene's coordinate bounds would hand the ray tracer an origin it
      // cannot take; beyond single precision the value would not even convert.
      {R"({"sensor": {"profile": "msr1a", "pose": {"x": 1e20, "y": 0, "theta_deg": 0}}})",
       "scenario: sensor.pose.x must be in [-100000, 100000]: 1e+20"},
      {R"({"sensor": {"profile": "msr1a", "pose": {"x": 1, "y": -100000.5}}})",
       "scenario: sensor.pose.y must be in [-100000, 100000]: -100000.5"},
      {R"({"sensor": {"profile": "msr1a", "pose": {"y": 1e39}}})",
       "scenario: sensor.pose.y must be in [-100000, 100000]: 1e+39"},
      // A heading beyond single precision would turn infinite and blind the sensor.
      {R"({"sensor": {"profile": "msr1a", "pose": {"x": 0, "y": 0, "theta_deg": 1e39}}})",
       "scenario: sensor.pose.theta_deg must be in " + kFloatRange + ": 1e+39"},
      {R"({"sensor": {"profile": "msr1a", "pose": {"theta_deg": 3.5e38}}})",
       "scenario: sensor.pose.theta_deg must be in " + kFloatRange + ": 3.5e+38"},
      {R"({"sensor": {"profile": "msr1a", "pose": {"theta_deg": 1e300}}})",
       "scenario: sensor.pose.theta_deg must be in " + kFloatRange + ": 1e+300"},
      {R"({"sensor": {"profile": "msr1a", "pose": {"theta_deg": -1e300}}})",
       "scenario: sensor.pose.theta_deg must be in " + kFloatRange + ": -1e+300"},
      // The shortest text of the largest float reads as a double just above it.
      {R"({"sensor": {"profile": "msr1a", "pose": {"theta_deg": 3.4028235e38}}})",
       "scenario: sensor.pose.theta_deg must be in " + kFloatRange + ": 3.4028235e+38"},
      // So would a material's number, and the wall would vanish from the scan.
      {with_sensor(R"(, "materials": {"m": {"reflectivity": 3.5e38}})"),
       "scenario: materials.m.reflectivity must be in " + kFloatRange + ": 3.5e+38"},
      {with_sensor(R"(, "materials": {"m": {"roughness": -1e39}})"),
       "scenario: materials.m.roughness must be in " + kFloatRange + ": -1e+39"},
      {with_sensor(R"(, "materials": {"m": {"absorption": 1e300}})"),
       "scenario: materials.m.absorption must be in " + kFloatRange + ": 1e+300"},
      {with_sensor(R"(, "materials": {"m": {"transmittance": 1e39}})"),
       "scenario: materials.m.transmittance must be in " + kFloatRange + ": 1e+39"},
      {with_sensor(
           R"(, "materials": {"m": {"scatter_mode": "retroreflective", "retro_gain": 1e39}})"),
       "scenario: materials.m.retro_gain must be in " + kFloatRange + ": 1e+39"},
      {with_sensor(R"(, "materials": {"ok": {}, "glass": {"retro_cutoff_deg": -3.5e38}})"),
       "scenario: materials.glass.retro_cutoff_deg must be in " + kFloatRange + ": -3.5e+38"},
      // A wall that reaches beyond the scene's bounds is left out of the scan without a word:
      // the sensor would read nothing where the file says a wall stands.
      {with_sensor(R"(, "scene": {"walls": [{"a": [-1e38, 2], "b": [1e38, 2]}]})"),
       "scenario: scene.walls[].a[0] must be in [-100000, 100000]: -1e+38"},
      {with_sensor(R"(, "scene": {"walls": [{"a": [-10, 2], "b": [10, 100000.5]}]})"),
       "scenario: scene.walls[].b[1] must be in [-100000, 100000]: 100000.5"},
      {with_sensor(R"(, "scene": {"walls": [{"a": [1e39, 0], "b": [1, 1]}]})"),
       "scenario: scene.walls[].a[0] must be in [-100000, 100000]: 1e+39"},
      {with_sensor(R"(, "scene": {"walls": [{"a": [0, 0], "b": [1, -3.5e38]}]})"),
       "scenario: scene.walls[].b[1] must be in [-100000, 100000]: -3.5e+38"},
      {with_sensor(R"(, "scene": {"walls": {}})"), "scenario: scene.walls must be an array"},
      {with_sensor(R"(, "scene": {"walls": [1]})"), "scenario: scene.walls[] must contain objects"},
      {with_sensor(R"(, "scene": {"walls": [{"a": [0, 0, 0], "b": [1, 1]}]})"),
       "scenario: scene.walls[].a must be a [x, y] array"},
      {with_sensor(R"(, "scene": {"walls": [{"a": {"x": 0}, "b": [1, 1]}]})"),
       "scenario: scene.walls[].a must be a [x, y] array"},
      {with_sensor(R"(, "scene": {"walls": [{"a": [1, true], "b": [1, 1]}]})"),
       "scenario: scene.walls[].a elements must be numbers"},
      {with_sensor(R"(, "scene": {"walls": [{"a": [1, 2], "b": ["1", 1]}]})"),
       "scenario: scene.walls[].b elements must be numbers"},
      {with_sensor(R"(, "scene": {"walls": [{"a": [1, 2]}]})"),
       "scenario: [json.exception.out_of_range.403] key 'b' not found"},
      {with_sensor(R"(, "scene": {"walls": [{"a": [1, 2], "b": [3, 4], "material": 5}]})"),
       "scenario: scene.walls[].material must be a string"},
      {with_sensor(R"(, "scene": {"walls": [{"a": [1, 2], "b": [3, 4], "material": "steel"}]})"),
       "scenario: scene.walls references undefined material 'steel'"},
      // A "materials" array is ignored, so the name it seems to define is undefined.
      {with_sensor(R"(, "materials": [{"steel": {}}],
                      "scene": {"walls": [{"a": [1, 2], "b": [3, 4], "material": "steel"}]})"),
       "scenario: scene.walls references undefined material 'steel'"},
      {with_sensor(R"(, "materials": {"steel": 5})"),
       "scenario: [json.exception.type_error.306] cannot use value() with number"},
      {with_sensor(R"(, "materials": {"steel": {"roughness": "high"}})"),
       "scenario: [json.exception.type_error.302] type must be number, but is string"},
      {with_sensor(R"(, "motor": 5)"),
       "scenario: [json.exception.type_error.306] cannot use value() with number"},
      {with_sensor(R"(, "motor": {"setpoint_rpm": "fast"})"),
       "scenario: [json.exception.type_error.302] type must be number, but is string"},
      {with_sensor(R"(, "motor": {"setpoint_rpm": null})"),
       "scenario: [json.exception.type_error.302] type must be number, but is null"},
      {with_sensor(R"(, "network": [])"),
       "scenario: [json.exception.type_error.306] cannot use value() with array"},
      {with_sensor(R"(, "network": {"port": "80"})"),
       "scenario: [json.exception.type_error.302] type must be number, but is string"},
      {with_sensor(R"(, "network": {"host": 127})"),
       "scenario: [json.exception.type_error.302] type must be string, but is number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = parse(c.text);
    // ASSERT rather than EXPECT, because error() below is only meaningful on a failed result. It
    // leaves the whole test, so cases after the first accepted one are not run; the trace names
    // the text that stopped it.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, 1);
    EXPECT_EQ(result.error().message, c.message);
  }
}

// A wrapped number would serve on a port, or spin at a speed, that nobody asked for.
TEST_F(ScenarioTest, SixteenBitNumbersAreRangeCheckedBeforeNarrowing) {
  struct Case {
    const char* value;
    int expected;  // -1: refused with the range message
  };
  // The range is checked on the number as written, and only then is the fraction cut off: 20000.9
  // becomes 20000, but 65536.5 is refused. The refused values include ones that would look
  // plausible after wrapping to 16 bits: 70000 would become 4464, 65536 would become 0, and both
  // -1 and 18446744073709551615 would become 65535.
  const Case cases[] = {
      {"0", 0},
      {"65535", 65535},
      {"20000.9", 20000},
      {"true", 1},
      {"false", 0},
      {"70000", -1},
      {"65536", -1},
      {"-1", -1},
      {"65536.5", -1},
      {"1e30", -1},
      {"-1e30", -1},
      {"-2.5", -1},
      {"18446744073709551615", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string v = c.value;
    // The same value goes into both fields, so one table covers both checks. The network block is
    // written first here, yet the refusal below names the motor.
    const auto result = parse(with_sensor(R"(, "network": {"port": )" + v +
                                          R"(}, "motor": {"setpoint_rpm": )" + v + "}"));
    if (c.expected < 0) {
      ASSERT_FALSE(result.ok());
      // Read in file order: the motor block comes before the network block.
      EXPECT_EQ(result.error().message,
                "scenario: motor.setpoint_rpm must be in [0, 65535]: " + json::parse(v).dump());
      // The motor's refusal ends the parse before the port is reported, so the port's own message
      // can only be seen in a text without a motor block.
      const auto port_only = parse(with_sensor(R"(, "network": {"port": )" + v + "}"));
      ASSERT_FALSE(port_only.ok());
      // The message prints the number as the library writes it, not as the file spelled it: "1e30"
      // comes back as 1e+30. Building the expectation with the same parse and dump keeps the two
      // in step.
      EXPECT_EQ(port_only.error().message,
                "scenario: network.port must be in [0, 65535]: " + json::parse(v).dump());
    } else {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(result->network_port, c.expected);
      EXPECT_EQ(result->motor_setpoint_rpm, c.expected);
    }
  }
}

// Pins the values a user gets without asking. The seed stays unset rather than becoming 0, since 0
// is a seed a file may ask for, as the full file below does.
TEST_F(ScenarioTest, MinimalFileKeepsTheDefaults) {
  const auto result = parse(R"({"sensor": {"profile": "msr1a"}})");
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // good result.
  ASSERT_TRUE(result.ok()) << result.error().message;
  const Scenario& s = *result;
  EXPECT_EQ(s.profile, kv::devices::profile::builtin_msr1a());
  EXPECT_FALSE(s.seed.has_value());
  EXPECT_EQ(s.motor_setpoint_rpm, 600);
  EXPECT_EQ(s.network_port, 10940);
  EXPECT_EQ(s.network_host, "0.0.0.0");
  EXPECT_TRUE(s.transformers.empty());

  // With no walls the sensor is the only entity and therefore has id 0. Its component carries the
  // model name from the loaded profile, not the spelling used in the file.
  ASSERT_EQ(s.registry.entities().size(), 1U);
  EXPECT_EQ(s.registry.get<kv::scene::Transform2D>(0), (kv::scene::Transform2D{0, 0, 0, 1, 1}));
  EXPECT_EQ(s.registry.get<kv::scene::LidarSensor>(0),
            (kv::scene::LidarSensor{s.profile.identity.model, std::nullopt, std::nullopt}));
}

// The values differ from the defaults, so a block that was skipped would show. Seed 0 and port 0
// check that a zero is taken as given and not mistaken for a missing key.
TEST_F(ScenarioTest, FullFileIsReadWhole) {
  const auto result = parse(R"({
    "comment": "keys nobody reads are ignored",
    "sensor": {"profile": "msr3a", "seed": 0, "pose": {"x": 1.5, "y": -2, "theta_deg": 90}},
    "motor": {"setpoint_rpm": 1200},
    "network": {"port": 0, "host": "127.0.0.1"},
    "transformers": [{"type": "median", "params": {"window": 3}}, {"type": "lua"}, 7]
  })");
  ASSERT_TRUE(result.ok()) << result.error().message;
  const Scenario& s = *result;
  EXPECT_EQ(s.profile, kv::devices::profile::builtin_msr3a());
  EXPECT_EQ(s.seed, 0U);
  EXPECT_EQ(s.motor_setpoint_rpm, 1200);
  EXPECT_EQ(s.network_port, 0);
  EXPECT_EQ(s.network_host, "127.0.0.1");
  // Transformer entries are carried over as raw JSON in file order, without being judged: the
  // entry without params and even the bare 7 survive parsing, so whoever consumes the list has to
  // cope with them.
  ASSERT_EQ(s.transformers.size(), 3U);
  EXPECT_EQ(s.transformers[0], json::parse(R"({"type": "median", "params": {"window": 3}})"));
  EXPECT_EQ(s.transformers[1], json::parse(R"({"type": "lua"})"));
  EXPECT_EQ(s.transformers[2], json(7));
  // The file gives the heading in degrees and the component holds radians: 90 becomes about
  // 1.5708. The comparison is exact, so the expectation has to use the same single-precision
  // factor as the parser.
  EXPECT_EQ(s.registry.get<kv::scene::Transform2D>(0),
            (kv::scene::Transform2D{1.5F, -2.0F, 90 * 0.017453292F, 1, 1}));
  EXPECT_EQ(scenario_sensor_pose(s), s.registry.get<kv::scene::Transform2D>(0));
  // Named rather than a temporary inside the macro: GCC 12 at -O2 otherwise takes the
  // temporary's string members for uninitialised when it is destroyed.
  const Scenario without_sensor;
  // A registry without a sensor entity gives no pose, which callers can tell apart from a sensor
  // standing at the origin.
  EXPECT_EQ(scenario_sensor_pose(without_sensor), std::nullopt);
}

// At the scene's bounds, true and false as 1 and 0, and the largest headings single precision
// holds (finite, if meaningless).
TEST_F(ScenarioTest, PoseNumbersWithinTheirBoundsAreAccepted) {
  struct Case {
    const char* pose;
    float x, y, theta_deg;
  };
  // Both coordinate bounds are inclusive. The last two cases leave out x and y, which then read as
  // 0. Headings near the float limit stay finite because the conversion to radians makes them
  // smaller: 3e38 degrees becomes about 5.2e36.
  const Case cases[] = {
      {R"({"x": 100000, "y": -100000, "theta_deg": 1e6})", 100000.0F, -100000.0F, 1e6F},
      {R"({"x": true, "y": false, "theta_deg": true})", 1.0F, 0.0F, 1.0F},
      {R"({"theta_deg": 3e38})", 0.0F, 0.0F, 3e38F},
      {R"({"theta_deg": -3.4028234e38})", 0.0F, 0.0F, -3.4028234e38F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pose);
    const auto result =
        parse(R"({"sensor": {"profile": "msr1a", "pose": )" + std::string(c.pose) + "}}");
    ASSERT_TRUE(result.ok()) << result.error().message;
    const auto pose = scenario_sensor_pose(*result);
    ASSERT_TRUE(pose.has_value());
    EXPECT_EQ(pose->x, c.x);
    EXPECT_EQ(pose->y, c.y);
    EXPECT_EQ(pose->rotation, c.theta_deg * 0.017453292F);
    EXPECT_TRUE(std::isfinite(pose->rotation));
  }
}

// Each range message prints its bound so that the bound, written back into the file, is
// accepted: "3.4028235e+38", the largest float's shortest text, reads as a larger double.
TEST_F(ScenarioTest, TheBoundARangeMessagePrintsIsAccepted) {
  // V marks where the number goes. Only the first capital V is replaced, so a new template must
  // not contain another one before it.
  const std::string fields[] = {
      R"({"sensor": {"profile": "msr1a", "pose": {"x": V}}})",
      R"({"sensor": {"profile": "msr1a", "pose": {"y": V}}})",
      R"({"sensor": {"profile": "msr1a", "pose": {"theta_deg": V}}})",
      with_sensor(R"(, "materials": {"m": {"reflectivity": V}})"),
      with_sensor(R"(, "materials": {"m": {"roughness": V}})"),
      with_sensor(R"(, "materials": {"m": {"absorption": V}})"),
      with_sensor(R"(, "materials": {"m": {"transmittance": V}})"),
      with_sensor(R"(, "materials": {"m": {"retro_gain": V}})"),
      with_sensor(R"(, "materials": {"m": {"retro_cutoff_deg": V}})"),
      with_sensor(R"(, "scene": {"walls": [{"a": [V, 0], "b": [1, 1]}]})"),
      with_sensor(R"(, "scene": {"walls": [{"a": [0, 0], "b": [1, V]}]})"),
  };
  // Takes the template by value, so each substitution starts from the untouched text.
  const auto with = [](std::string text, const std::string& value) {
    return text.replace(text.find('V'), 1, value);
  };
  for (const auto& field : fields) {
    SCOPED_TRACE(field);
    // 3.5e38 lies outside both kinds of range, the scene's 100000 and the largest float, so one
    // value provokes the message for every field.
    const auto refused = parse(with(field, "3.5e38"));
    ASSERT_FALSE(refused.ok());
    const std::string& message = refused.error().message;
    // Searching for "[-" rather than "[" steps over the brackets in names such as
    // scene.walls[].a[0]. If it is not found, the second search starts at npos and fails as well,
    // so the one assertion below covers both.
    const auto from = message.find("[-");
    const auto to = message.find(", ", from);
    ASSERT_NE(to, std::string::npos) << message;
    // Skips the bracket and the minus sign to get the bound's magnitude: "[-100000, 100000]"
    // yields "100000".
    const std::string bound = message.substr(from + 2, to - from - 2);
    // Checks that the range is symmetric, which is what allows the loop below to build the lower
    // bound by putting a minus sign before the upper one. The 3 extra characters are the comma,
    // the space and the closing bracket.
    EXPECT_EQ(message.substr(to, bound.size() + 3), ", " + bound + "]") << message;
    for (const std::string& value : {bound, "-" + bound}) {
      const auto accepted = parse(with(field, value));
      EXPECT_TRUE(accepted.ok()) << value << ": " << accepted.error().message;
    }
  }
}

// The seed is 2^64 - 1, the largest accepted and one below the value refused among the bad
// contents. Materials, scene and transformers of the wrong JSON type count as absent, unlike motor
// and network, where a wrong type is an error.
TEST_F(ScenarioTest, LargestSeedAndIgnoredBlocks) {
  const auto result = parse(R"({"sensor": {"profile": "msr1a", "seed": 18446744073709551615},
                                "materials": 3, "scene": [1], "transformers": {"type": "median"}})");
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->seed, 18446744073709551615U);
  EXPECT_TRUE(result->transformers.empty());
  EXPECT_EQ(result->registry.entities().size(), 1U);
}

// Entity ids follow creation order: the walls take 0 to 2 in file order and the sensor comes last
// as 3. Code that looks up a sensor by id has to allow for the number of walls before it.
TEST_F(ScenarioTest, WallsBecomeEntitiesBeforeTheSensor) {
  const auto result = parse(with_sensor(R"(,
    "materials": {"black": {"reflectivity": 0.05}},
    "scene": {"walls": [{"a": [-1, 2], "b": [3, 4.5]},
                        {"a": [0, 0], "b": [1e3, -7], "material": "black"},
                        {"a": [5, 5], "b": [6, 6]}]})"));
  ASSERT_TRUE(result.ok()) << result.error().message;
  const auto& r = result->registry;
  ASSERT_EQ(r.entities().size(), 4U);

  const kv::scene::Vec2 ends[3][2] = {{{-1, 2}, {3, 4.5F}}, {{0, 0}, {1000, -7}}, {{5, 5}, {6, 6}}};
  for (kv::ecs::Entity wall = 0; wall < 3; ++wall) {
    SCOPED_TRACE(wall);
    // The end points are stored in the shape itself, so the wall's transform stays at its default;
    // moving them into the transform as well would shift the wall twice.
    EXPECT_EQ(r.get<kv::scene::Transform2D>(wall), kv::scene::Transform2D{});
    EXPECT_EQ(r.get<kv::scene::ShapeGeometry>(wall),
              kv::scene::ShapeGeometry::line(ends[wall][0], ends[wall][1]));
    EXPECT_TRUE(r.has<kv::scene::Obstacle>(wall));
    EXPECT_TRUE(r.has<kv::scene::Selectable>(wall));
    EXPECT_EQ(r.get<kv::scene::Renderable>(wall), (kv::scene::Renderable{0xFF808080U, 0}));
    EXPECT_FALSE(r.has<kv::scene::LidarSensor>(wall));
  }
  // Walls 0 and 2 name no material and get the default one. Wall 1 differs from it only in the
  // reflectivity its material sets, and it stands in the middle so that a material leaking to a
  // neighbour would show.
  EXPECT_EQ(r.get<kv::scene::SurfaceMaterial>(0), kv::scene::SurfaceMaterial{});
  kv::scene::SurfaceMaterial black;
  black.reflectivity = 0.05F;
  EXPECT_EQ(r.get<kv::scene::SurfaceMaterial>(1), black);
  EXPECT_EQ(r.get<kv::scene::SurfaceMaterial>(2), kv::scene::SurfaceMaterial{});

  // The sensor is neither an obstacle nor a shape.
  EXPECT_TRUE(r.has<kv::scene::LidarSensor>(3));
  EXPECT_FALSE(r.has<kv::scene::Obstacle>(3));
  EXPECT_FALSE(r.has<kv::scene::ShapeGeometry>(3));
}

// Keys that are missing keep the default material's values, so a file needs to state only what
// differs. The first case sets all the fields tested here, the later ones just a few or none.
TEST_F(ScenarioTest, MaterialsStartFromTheDefaultMaterial) {
  kv::scene::SurfaceMaterial everything;
  everything.reflectivity = 0.3F;
  everything.roughness = 0.25F;
  everything.absorption = 0.1F;
  everything.transmittance = 0.5F;
  everything.retro_gain = 2.0F;
  everything.retro_cutoff_deg = 30.0F;
  everything.scatter_mode = kv::scene::ScatterMode::retroreflective;
  everything.preset = "black_mat_10";

  kv::scene::SurfaceMaterial white_kent;  // the preset's own numbers are not copied
  white_kent.preset = "white_kent_90";
  kv::scene::SurfaceMaterial from_booleans;
  from_booleans.reflectivity = 1.0F;
  from_booleans.roughness = 0.0F;

  struct Case {
    const char* text;
    kv::scene::SurfaceMaterial expected;
  };
  // Numbers accept true and false as 1 and 0. The scatter mode is matched with its exact case, and
  // an unknown or non-string mode falls back to the default without an error; a non-string preset
  // is dropped in the same way.
  const Case cases[] = {
      {"{}", kv::scene::SurfaceMaterial{}},
      {R"({"reflectivity": 0.3, "roughness": 0.25, "absorption": 0.1, "transmittance": 0.5,
           "retro_gain": 2, "retro_cutoff_deg": 30, "scatter_mode": "retroreflective",
           "preset": "black_mat_10"})",
       everything},
      {R"({"preset": "white_kent_90"})", white_kent},
      {R"({"reflectivity": true, "roughness": false})", from_booleans},
      {R"({"scatter_mode": "Retroreflective"})", kv::scene::SurfaceMaterial{}},
      {R"({"scatter_mode": 1, "preset": 2})", kv::scene::SurfaceMaterial{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_material(json::parse(c.text), "materials.m"), c.expected);
  }
}

// An unknown preset costs only the preset name: the reflectivity beside it is still read. Matching
// is case-sensitive, so "White_Kent_90" is unknown although "white_kent_90" exists.
TEST_F(ScenarioTest, UnknownPresetIsLoggedAndLoadsAsCustom) {
  for (const std::string preset : {"White_Kent_90", "", "chalk\nline"}) {
    SCOPED_TRACE(preset);
    const auto before = log_count();
    const auto material =
        parse_material(json{{"preset", preset}, {"reflectivity", 0.4}}, "materials.m");
    EXPECT_EQ(material.preset, "");
    EXPECT_FLOAT_EQ(material.reflectivity, 0.4F);
    EXPECT_EQ(log_count(), before + 1);
    // The line break inside the preset has to come out as a backslash and an n, so that text from
    // a file cannot split one log entry into two.
    EXPECT_EQ(last_log_line(),
              "[warning] [kv] unknown material preset '" +
                  (preset == "chalk\nline" ? std::string("chalk\\nline") : preset) +
                  "'; loading as Custom");
  }
}

// Separators and case are ignored on the way to a built-in model, wherever they stand: "M-s_R1a"
// reduces to "msr1a". The table holds the builder functions, and the whole profile is compared,
// not just the model name.
TEST_F(ScenarioTest, ProfileNamesAreNormalisedToTheBuiltInModels) {
  struct Case {
    const char* text;
    kv::devices::DeviceProfile (*builtin)();
  };
  const Case cases[] = {
      {"msr1a", kv::devices::profile::builtin_msr1a},
      {"MSR-1A", kv::devices::profile::builtin_msr1a},
      {"msr_1a", kv::devices::profile::builtin_msr1a},
      {"M-s_R1a", kv::devices::profile::builtin_msr1a},
      {"MSR3A", kv::devices::profile::builtin_msr3a},
      {"MWR-4C-XT", kv::devices::profile::builtin_mwr4c_xt},
      {"mwr4c_xt", kv::devices::profile::builtin_mwr4c_xt},
      {"mwr4cxt", kv::devices::profile::builtin_mwr4c_xt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(resolve_scenario_profile(json{{"profile", c.text}}, dir_.path()), c.builtin());
  }
}

// Slashes and dots are kept; only hyphens and underscores go. The last case is a two-byte UTF-8
// letter, whose bytes must pass through unchanged, since lowering them one at a time could break
// the character.
TEST(NormalizeProfileName, DropsSeparatorsAndLowersAsciiOnly) {
  EXPECT_EQ(normalize_profile_name("MSR-1A"), "msr1a");
  EXPECT_EQ(normalize_profile_name("mwr4c_xt"), "mwr4cxt");
  EXPECT_EQ(normalize_profile_name("__--"), "");
  EXPECT_EQ(normalize_profile_name("Dir/Custom.JSON"), "dir/custom.json");
  EXPECT_EQ(normalize_profile_name("\xC3\x84-X"), "\xC3\x84x");
}

// The request, the file's stem and the model inside it all normalise to "custom9", so the test
// shows that the profile is found but not which of the two names matched.
TEST_F(ScenarioTest, ProfileFromTheProfilesFolderByName) {
  write_file(profiles_dir() / "custom9.json", custom_profile_text("Custom-9"));
  const auto profile = resolve_scenario_profile(json{{"profile", "Custom_9"}}, dir_.path());
  EXPECT_EQ(profile.identity.model, "Custom-9");
}

// The base is the folder of the scenario file, here d, and not the working directory, so a
// scenario and its profiles can be moved together. An absolute path ignores that base.
TEST_F(ScenarioTest, ProfilePathIsResolvedAgainstTheScenarioFolder) {
  write_file(dir_.path() / "d" / "profiles" / "custom.json", custom_profile_text("Relative"));
  write_file(dir_.path() / "abs.json", custom_profile_text("Absolute"));
  write_file(dir_.path() / "d" / "s.json",
             R"({"sensor": {"profile": "profiles/custom.json"},
                 "scene": {"walls": [{"a": [0, 0], "b": [1, 0]}]}})");
  write_file(dir_.path() / "d" / "t.json",
             R"({"sensor": {"profile": ")" + (dir_.path() / "abs.json").string() + R"("}})");

  const auto relative = load_scenario_file(dir_.path() / "d" / "s.json");
  ASSERT_TRUE(relative.ok()) << relative.error().message;
  EXPECT_EQ(relative->profile.identity.model, "Relative");
  // The one wall in this file takes id 0, which leaves 1 for the sensor.
  EXPECT_EQ(relative->registry.get<kv::scene::LidarSensor>(1).device_profile, "Relative");

  const auto absolute = load_scenario_file(dir_.path() / "d" / "t.json");
  ASSERT_TRUE(absolute.ok()) << absolute.error().message;
  EXPECT_EQ(absolute->profile.identity.model, "Absolute");
}

// A name that matches no built-in model is tried as a file, and the message joins both outcomes.
// The path is used as written, with no extension added: "nosuch" is looked for as dir_/nosuch.
TEST_F(ScenarioTest, UnresolvableProfileCarriesTheFileLoadersReason) {
  const auto missing = parse(R"({"sensor": {"profile": "nosuch"}})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "scenario: could not resolve sensor.profile 'nosuch': not a built-in name and file "
            "load failed: could not open '" +
                (dir_.path() / "nosuch").string() + "'");

  // This file opens and is valid JSON, so the reason passed on comes from reading the profile's
  // content instead of from opening it.
  write_file(dir_.path() / "broken.json", "{}");
  const auto broken = parse(R"({"sensor": {"profile": "broken.json"}})");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message,
            "scenario: could not resolve sensor.profile 'broken.json': not a built-in name and "
            "file load failed: identity section is required and must be an object");
}

TEST_F(ScenarioTest, FileThatCannotBeReadIsAnIoError) {
  const auto missing = load_scenario_file(dir_.path() / "absent.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            (kv::core::Error{3, "could not open scenario file '" +
                                    (dir_.path() / "absent.json").string() + "'"}));

  // Paths that open but are no regular file of sane size: reading them could block (a FIFO
  // without a writer), never end (/dev/zero) or exhaust memory.
  const auto fifo = dir_.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = dir_.path() / "huge.json";
  write_file(huge, "{");
  // One byte over the limit, 67108865 in all, so the test sits right at the boundary.
  std::filesystem::resize_file(huge, 64u * 1024u * 1024u + 1u);  // sparse: costs no disk
  const struct {
    std::filesystem::path path;
    const char* why;
  } refused[] = {
      {dir_.path(), "not a regular file"},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {huge, "larger than 64 MiB"},
  };
  for (const auto& c : refused) {
    // These paths exist, so they report "error reading" with a reason, where the absent file above
    // reports "could not open". Both share code 3.
    const auto result = load_scenario_file(c.path);
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.error(), (kv::core::Error{3, "error reading scenario file '" +
                                                      c.path.string() + "': " + c.why}));
  }
}

// The library quotes the token it stopped at; a file that is one long unterminated string must
// not become a message of the same size.
TEST_F(ScenarioTest, ParseErrorsQuoteAtMostTwoHundredBytesOfTheFile) {
  const std::string text = R"({"sensor": {"profile": ")" + std::string(1'000'000, 'a');
  std::string library;
  try {
    const json ignored = json::parse(text);
  } catch (const json::exception& e) {
    library = e.what();
  }
  // Guards the premise: if the library stopped quoting the whole token, its message would already
  // be short and the check below would no longer prove that anything is cut.
  ASSERT_GT(library.size(), 1'000'000U);
  // An empty base folder will do, because the text fails to parse before a profile path could be
  // resolved.
  const auto result = parse_scenario_text(text, {});
  ASSERT_FALSE(result.ok());
  // The cut is followed by the three UTF-8 bytes of an ellipsis, so a million-byte token ends up
  // in a message of 27 + 200 + 3 = 230 bytes.
  EXPECT_EQ(result.error().message,
            "scenario JSON parse error: " + library.substr(0, 200) + "\xE2\x80\xA6");
}

// The file itself can be read, so this is a content error with code 1 and the same message that
// parsing an empty text gives.
TEST_F(ScenarioTest, EmptyFileIsAParseError) {
  write_file(dir_.path() / "empty.json", "");
  const auto result = load_scenario_file(dir_.path() / "empty.json");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, 1);
  EXPECT_EQ(result.error().message,
            "scenario JSON parse error: [json.exception.parse_error.101] parse error at line 1, "
            "column 1: syntax error while parsing value - unexpected end of input; expected '[', "
            "'{', or a literal");
}

TEST(ReadXy, AcceptsAnyTwoNumbersWithinTheScenesBounds) {
  EXPECT_EQ(read_xy(json::parse("[1, -2.5]"), "p"), (kv::core::Vec2{1.0F, -2.5F}));
  EXPECT_EQ(read_xy(json::parse("[-100000, 100000]"), "p"), (kv::core::Vec2{-1e5F, 1e5F}));
  EXPECT_EQ(read_xy(json::parse("[3, 1e-30]"), "p").y, 1e-30F);
  // The object has two members, so counting elements alone would let it through; the value has to
  // be an array as well.
  for (const char* bad : {"[]", "[1]", "[1, 2, 3]", "5", "{\"x\": 1, \"y\": 2}", "null"}) {
    SCOPED_TRACE(bad);
    // The type matters too: the JSON library's own exceptions do not derive from
    // std::runtime_error, so one escaping from read_xy would fail here.
    EXPECT_THROW(
        {
          try {
            read_xy(json::parse(bad), "p.q");
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "p.q must be a [x, y] array");
            // EXPECT_THROW sees only the exception's type, so the message is checked inside and
            // the exception is then thrown on; without this the outer check would report that
            // nothing was thrown.
            throw;
          }
        },
        std::runtime_error);
  }
}

}  // namespace
}  // namespace kv::headless
