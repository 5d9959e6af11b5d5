/*
 * Checks how command-line arguments become Options, and the texts and log levels derived from
 * them. Argument lists go through parse, which puts a program name in front and calls
 * parse_options; lists that must be refused go through parse_error, which turns the exception into
 * its message. Tables of cases then compare fields or messages exactly. The last three tests call
 * usage_text, log_level_from_name and exposure_notice directly, and no test depends on state left
 * by another.
 */
#include "kv/headless/options.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kv/headless/headless_app.h"

namespace kv::headless {
namespace {

// The inserted name fills the argv[0] slot, which parse_options does not treat as an option;
// without it the first real argument would land there.
Options parse(std::vector<const char*> args) {
  args.insert(args.begin(), "kv_headless");
  return parse_options(static_cast<int>(args.size()), args.data());
}

// Accepted input yields "<no error>", which matches no expected message, so a missing refusal
// fails the comparison. An exception not derived from std::invalid_argument passes through and
// fails the test by itself.
std::string parse_error(std::vector<const char*> args) {
  try {
    parse(std::move(args));
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(ParseOptions, NoArgumentsGiveTheDefaults) {
  const Options o = parse({});
  EXPECT_EQ(o.host, "0.0.0.0");
  EXPECT_EQ(o.port, 10940);
  EXPECT_FALSE(o.host_given);
  EXPECT_FALSE(o.port_given);
  EXPECT_EQ(o.log_level, "info");
  EXPECT_FALSE(o.log_frames);
  EXPECT_EQ(o.device_path, "");
  EXPECT_EQ(o.device_name, "msr1a");
  EXPECT_EQ(o.scenario_path, "");
  EXPECT_EQ(o.transformer_config_path, "");
  EXPECT_FALSE(o.list_devices);
  EXPECT_FALSE(o.help);
  EXPECT_FALSE(o.allow_unsafe_lua);
}

TEST(ParseOptions, EveryOptionLandsInItsField) {
  const Options o =
      parse({"--scenario", "s.json", "--host", "127.0.0.1", "--port", "2000", "--log-level",
             "debug", "--log", "--device", "d.json", "--device-name", "msr3a",
             "--transformer-config", "t.json", "--list-devices", "-h", "--allow-unsafe-lua"});
  EXPECT_EQ(o.scenario_path, "s.json");
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_TRUE(o.host_given);
  EXPECT_EQ(o.port, 2000);
  EXPECT_TRUE(o.port_given);
  EXPECT_EQ(o.log_level, "debug");
  EXPECT_TRUE(o.log_frames);
  EXPECT_EQ(o.device_path, "d.json");
  EXPECT_EQ(o.device_name, "msr3a");
  EXPECT_EQ(o.transformer_config_path, "t.json");
  EXPECT_TRUE(o.list_devices);
  EXPECT_TRUE(o.help);
  EXPECT_TRUE(o.allow_unsafe_lua);
}

// "--port" is consumed as the host's value, so the port keeps 10940 and port_given stays false; in
// the same way "-h" becomes the device name and does not ask for help.
TEST(ParseOptions, ValueOptionTakesTheNextArgumentWhateverItLooksLike) {
  const Options o = parse({"--host", "--port", "--device-name", "-h"});
  EXPECT_EQ(o.host, "--port");
  EXPECT_EQ(o.port, 10940);
  EXPECT_FALSE(o.port_given);
  EXPECT_EQ(o.device_name, "-h");
  EXPECT_FALSE(o.help);
}

TEST(ParseOptions, LaterValueOverwritesEarlierAndFlagsRepeatHarmlessly) {
  const Options o = parse({"--port", "1000", "--port", "2000", "--log", "--log", "--help", "-h"});
  EXPECT_EQ(o.port, 2000);
  EXPECT_TRUE(o.log_frames);
  EXPECT_TRUE(o.help);
}

// The given flags record that an option was present, which the values alone cannot show here
// because they equal the defaults. The usage text lets a scenario win only where host or port is
// unset.
TEST(ParseOptions, HostGivenEvenWhenItEqualsTheDefault) {
  const Options o = parse({"--host", "0.0.0.0", "--port", "10940"});
  EXPECT_TRUE(o.host_given);
  EXPECT_TRUE(o.port_given);
}

// A negative port sends the case to the error comparison; it cannot clash with an accepted value,
// since the range starts at 1.
struct PortCase {
  const char* text;
  int port;  // expected value, or -1 when the text is refused
  const char* error;
};

TEST(ParseOptions, PortFollowsIntegerConversionAndRange) {
  // Conversion comes before the range check, and the two fail with different messages. 2147483647
  // still fits a 32-bit int, so it is refused by range, while 2147483648 does not convert and is
  // reported as not an integer. Leading space, a plus sign and trailing text are tolerated:
  // "80abc" gives 80.
  const PortCase cases[] = {
      {"1", 1, ""},
      {"65535", 65535, ""},
      {"80abc", 80, ""},
      {" 8080", 8080, ""},
      {"+81", 81, ""},
      {"0", -1, "--port must be in [1, 65535]: 0"},
      {"65536", -1, "--port must be in [1, 65535]: 65536"},
      {"-1", -1, "--port must be in [1, 65535]: -1"},
      {"2147483647", -1, "--port must be in [1, 65535]: 2147483647"},
      {"abc", -1, "--port must be an integer: abc"},
      {"", -1, "--port must be an integer: "},
      {"99999999999", -1, "--port must be an integer: 99999999999"},
      {"2147483648", -1, "--port must be an integer: 2147483648"},
      {"-2147483649", -1, "--port must be an integer: -2147483649"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("port text '") + c.text + "'");
    if (c.port < 0) {
      EXPECT_EQ(parse_error({"--port", c.text}), c.error);
    } else {
      const Options o = parse({"--port", c.text});
      EXPECT_EQ(o.port, c.port);
      EXPECT_TRUE(o.port_given);
    }
  }
}

TEST(ParseOptions, ErrorsNameTheArgument) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
  };
  // Options match as whole arguments and by exact case, so "--port=80" is unknown rather than
  // split at the equals sign. "--help" does not end parsing: the "foo" after it is still refused.
  // A port is range-checked as it is read, so its error comes before the one for a later "bar".
  const Case cases[] = {
      {{"--port"}, "missing value for --port"},
      {{"--host"}, "missing value for --host"},
      {{"--log-level"}, "missing value for --log-level"},
      {{"--device"}, "missing value for --device"},
      {{"--device-name"}, "missing value for --device-name"},
      {{"--scenario"}, "missing value for --scenario"},
      {{"--transformer-config"}, "missing value for --transformer-config"},
      {{"foo"}, "unknown argument: foo"},
      {{"--help", "foo"}, "unknown argument: foo"},
      {{"--PORT", "1"}, "unknown argument: --PORT"},
      {{"-help"}, "unknown argument: -help"},
      {{"--port=80"}, "unknown argument: --port=80"},
      {{"--allow-unsafe-lua=1"}, "unknown argument: --allow-unsafe-lua=1"},
      {{"--allow-unsafe-stdlib"}, "unknown argument: --allow-unsafe-stdlib"},
      {{""}, "unknown argument: "},
      // Parsing stops at the first bad argument.
      {{"bar", "--port", "0"}, "unknown argument: bar"},
      {{"--port", "0", "bar"}, "--port must be in [1, 65535]: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(parse_error(c.args), c.error);
  }
}

// The comparison covers the whole text, so a change to the version, an option or the spacing in
// usage_text has to be made here too.
TEST(UsageText, IsTheVersionLineAndTheUsageBlock) {
  EXPECT_EQ(usage_text(),
            "kv_headless 1.0.1\n"
            "Usage: kv_headless [--scenario <path.json>]\n"
            "                   [--host <addr>] [--port <p>] [--log-level <lvl>]\n"
            "                   [--device <profile.json> | --device-name <name>]\n"
            "                   [--list-devices]\n"
            "  --scenario       path to a scenario JSON (scene + sensor + motor + net)\n"
            "  --host           listen address (default: 0.0.0.0; scenario wins if unset)\n"
            "  --port           listen port    (default: 10940; scenario wins if unset)\n"
            "  --log-level      trace|debug|info|warn|error|critical (default: info)\n"
            "  --log            log every RX/TX frame on the ZEVA TCP server\n"
            "                   with microsecond timing (for debugging Lookwell etc.)\n"
            "  --device         path to a DeviceProfile JSON file (ignored with --scenario)\n"
            "  --device-name    built-in profile name (ignored with --scenario)\n"
            "  --transformer-config <path.json>\n"
            "                   array of transformer specs to install on the chain.\n"
            "                   Overrides the scenario's `transformers` block if both are set.\n"
            "  --list-devices   print built-in profile names and exit\n"
            "  -h, --help       show this help\n"
            "  --allow-unsafe-lua  let Lua stages that ask for it use io, os, require and load\n");
}

TEST(LogLevelFromName, KnowsExactlyTheSixNames) {
  struct Case {
    const char* name;
    std::optional<spdlog::level::level_enum> level;
  };
  // Names match exactly, without folding case or trimming: "INFO" and "info " give nullopt. So do
  // "off", "warning" and "err", although spdlog itself has an off level and uses the other two
  // spellings.
  const Case cases[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
      {"error", spdlog::level::err},   {"critical", spdlog::level::critical},
      {"INFO", std::nullopt},          {"off", std::nullopt},
      {"warning", std::nullopt},       {"", std::nullopt},
      {"info ", std::nullopt},         {"err", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log_level_from_name(c.name), c.level);
  }
}

TEST(ExposureNotice, SpeaksForEveryAddressButLoopback) {
  const std::string all_interfaces =
      "the Zeva server listens on all interfaces without authentication: any host that can "
      "reach this machine can control the emulated scanner (use --host 127.0.0.1 to serve this "
      "machine only)";
  struct Case {
    const char* host;
    std::string notice;
  };
  const Case cases[] = {
      {"0.0.0.0", all_interfaces},
      {"::", all_interfaces},
      {"127.0.0.1", ""},
      {"127.1.2.3", ""},
      {"::1", ""},
      {"192.168.0.10",
       "the Zeva server listens on 192.168.0.10 without authentication: any host that can "
       "reach that address can control the emulated scanner"},
      {"bad\nhost",
       "the Zeva server listens on bad\\nhost without authentication: any host that can "
       "reach that address can control the emulated scanner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(exposure_notice(c.host), c.notice);
  }
}

}  // namespace
}  // namespace kv::headless
