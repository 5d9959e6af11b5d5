/*
 * Checks how the command line becomes startup options, which texts its errors carry, and how the
 * options then combine with the settings file into the server's settings. Options that were not
 * given stay unset through parsing, so the later step can let the file's value stand. The settings
 * test points the process-wide application data folder at a temporary one and must put it back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kv/core/app_data.h"
#include "shell/editor_startup.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

StartupOptions parse(std::vector<std::string> args) {
  args.insert(args.begin(), "kv_editor");
  std::vector<const char*> argv;
  // The pointers borrow from `args`, so they are taken only after the insert above, which may move
  // the strings.
  for (const auto& a : args) argv.push_back(a.c_str());
  return parse_startup_options(static_cast<int>(argv.size()), argv.data());
}

// Gives the exception's text, or "no failure" when parsing succeeds, so a missing error shows up
// as a plain text mismatch.
std::string failure(std::vector<std::string> args) {
  try {
    parse(std::move(args));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

TEST(StartupOptions, DefaultsAndEveryOption) {
  const auto none = parse({});
  EXPECT_FALSE(none.host || none.port || none.log_frames || none.workspace);
  EXPECT_EQ(none.log_level, "info");
  EXPECT_EQ(none.device_name, "msr1a");

  // The port's text is read leniently: the leading space and plus are skipped and reading stops at
  // the x, leaving 2000.
  const auto all = parse({"--host", "127.0.0.1", "--port", " +2000x", "--log", "--log-level",
                          "debug", "--device", "-p.json", "--device-name", "mwr4c_xt",
                          "--list-devices", "-h", "--workspace", "proxy", "plan.lmx"});
  EXPECT_EQ(all.host, "127.0.0.1");
  EXPECT_EQ(all.port, 2000);
  EXPECT_EQ(all.log_frames, true);
  EXPECT_EQ(all.log_level, "debug");
  EXPECT_EQ(all.device_path, "-p.json");  // a value is taken whatever it looks like
  EXPECT_EQ(all.device_name, "mwr4c_xt");
  EXPECT_TRUE(all.list_devices);
  EXPECT_TRUE(all.help);
  EXPECT_EQ(all.workspace, kv::runtime::ModeId::Proxy);
  EXPECT_EQ(all.file_path, "plan.lmx");

  // The last --workspace wins even when its name is unknown: names are case-sensitive, so
  // "Gateway" clears the earlier choice without an error.
  EXPECT_EQ(parse({"--workspace", "gateway", "--workspace", "Gateway"}).workspace, std::nullopt);
  // An empty argument is skipped; counted as a path, it would make plan.lmx the second one and
  // fail.
  EXPECT_EQ(parse({"", "plan.lmx"}).file_path, "plan.lmx");
  EXPECT_EQ(parse({"--port", "0"}).port, 0);
  EXPECT_EQ(parse({"--port", "65535"}).port, 65535);
}

TEST(StartupOptions, BadCommandLines) {
  EXPECT_EQ(failure({"--port"}), "missing value for --port");
  // --help does not end the parsing, so mistakes after it are still reported.
  EXPECT_EQ(failure({"--help", "--host"}), "missing value for --host");
  EXPECT_EQ(failure({"--port", "abc"}), "invalid stoi argument");
  // Too large for an int, so the conversion fails before the port's range is looked at; 70000
  // converts and fails the range check instead.
  EXPECT_EQ(failure({"--port", "99999999999"}), "stoi argument out of range");
  EXPECT_EQ(failure({"--port", "70000"}), "port out of range (0 to 65535): 70000");
  EXPECT_EQ(failure({"--port", "-1"}), "port out of range (0 to 65535): -1");
  EXPECT_EQ(failure({"--help", "--bogus"}), "unknown argument: --bogus");
  EXPECT_EQ(failure({"a.lmx", "b.lwr"}), "multiple file paths given; expected at most one: b.lwr");
}

TEST(StartupOptions, UsageText) {
  EXPECT_EQ(usage_text(),
            "kv_editor 1.0.1\nUsage: kv_editor [--host <addr>] [--port <p>] [--log-level <lvl>] "
            "[--log]\n                 [--device <profile.json> | --device-name <name>]\n"
            "                 [--list-devices] [--workspace simulation|replay|gateway|proxy]\n"
            "                 [<project.lmx | recording.lwr>]\n");
}

TEST(StartupOptions, ConfigDefaults) {
  const EditorConfig config;
  EXPECT_EQ(config.window_width, 1280);
  EXPECT_EQ(config.window_height, 720);
  EXPECT_EQ(config.server.host, "0.0.0.0");
  EXPECT_EQ(config.server.port, 10940);
  EXPECT_EQ(config.server.port_fallback_count, 0);
  EXPECT_EQ(config.identity.app_data_folder, "Orvane/LumaroStudio");
  EXPECT_EQ(config.capabilities.default_workspace(), kv::runtime::ModeId::Gateway);
  EXPECT_EQ(config.capabilities.modes.size(), 4U);
}

}  // namespace
}  // namespace kv::editor

namespace kv::editor {
namespace {

TEST(StartupServerSettings, FileOverConfigurationThenTheOptions) {
  kv::test::TempDir dir;
  kv::core::set_app_data_folder(dir.path());
  StartupOptions none;
  const auto defaults = startup_server_settings(none);
  EXPECT_EQ(defaults.host, "127.0.0.1");  // the file's default replaces the configuration's
  EXPECT_EQ(defaults.port, 10940);
  EXPECT_FALSE(defaults.wire_trace);

  // The temporary stream closes at the end of this statement, so the file is complete before the
  // settings are read again.
  std::ofstream(dir.path() / "zeva_server.json")
      << R"({"version": 1, "host": "::1", "port": 1234, "max_frame_bytes": 100})";
  StartupOptions options;
  options.port = 2000;
  options.log_frames = true;
  const auto s = startup_server_settings(options);
  EXPECT_EQ(s.host, "::1");
  // The option's 2000 beats the file's 1234, while the host, not given as an option yet, comes
  // from the file.
  EXPECT_EQ(s.port, 2000);
  EXPECT_EQ(s.max_frame_bytes, 100U);
  // The file has no key for this one, so the default holds.
  EXPECT_EQ(s.max_write_queue_bytes, 1048576U);
  EXPECT_TRUE(s.wire_trace);
  EXPECT_EQ(s.port_fallback_count, 0);
  options.host = "127.0.0.1";
  EXPECT_EQ(startup_server_settings(options).host, "127.0.0.1");
  // Later tests in the process would otherwise look in a deleted folder. The checks above are
  // EXPECTs, which carry on after a failure, so this line is still reached.
  kv::core::set_app_data_folder({});
}

}  // namespace
}  // namespace kv::editor
