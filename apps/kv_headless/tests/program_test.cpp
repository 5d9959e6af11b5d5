// The built program, run as a child process.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "headless_test_support.h"
#include "kv/devices/profile_library.h"
#include "kv/headless/options.h"
#include "program_runner.h"
#include "test_support_temp_dir.h"

namespace kv::headless {
namespace {

using kv::headless::testing::ProgramRun;
using kv::headless::testing::write_file;

// The last line start-up logs before it waits for a signal.
const std::string kReadyLine = "no scans are produced";

TEST(Program, HelpPrintsTheUsageTextOnly) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--list-devices", "--help"},
        {"--help", "--port", "1"}}) {
    SCOPED_TRACE(args.front());
    ProgramRun run(args);
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_EQ(run.out(), usage_text());
    EXPECT_EQ(run.err(), "");
  }
}

TEST(Program, ListDevicesPrintsOneNamePerLine) {
  ProgramRun run({"--list-devices"});
  EXPECT_EQ(run.wait_exit(), 0);
  // The test binary sits beside the program, so both see the same profiles folder.
  std::string expected;
  for (const auto& name : kv::devices::profile::list_profile_names()) {
    expected += name + "\n";
  }
  EXPECT_EQ(expected.rfind("msr1a\n", 0), 0U);
  EXPECT_EQ(run.out(), expected);
  EXPECT_EQ(run.err(), "");
}

TEST(Program, OptionErrorsAreFatal) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"--port", "65536"}, "fatal: --port must be in [1, 65535]: 65536\n"},
      {{"--port", "99999999999"}, "fatal: --port must be an integer: 99999999999\n"},
      {{"--port"}, "fatal: missing value for --port\n"},
      {{"foo"}, "fatal: unknown argument: foo\n"},
      {{"--help", "foo"}, "fatal: unknown argument: foo\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    ProgramRun run(c.args);
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_EQ(run.err(), c.err);
    EXPECT_EQ(run.out(), "");
  }
}

TEST(Program, LoadFailuresExitWithOne) {
  kv::test::TempDir dir;
  write_file(dir.path() / "bad.json", R"({"sensor": {}})");
  const std::string missing = (dir.path() / "missing.json").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--device-name", "x"}, "no profile named 'x'\n"},
      {{"--device", missing}, "failed to load device profile: could not open '" + missing + "'\n"},
      {{"--scenario", missing},
       "failed to load scenario: could not open scenario file '" + missing + "'\n"},
      {{"--scenario", (dir.path() / "bad.json").string(), "--device-name", "msr3a"},
       "failed to load scenario: scenario: sensor.profile is required\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    ProgramRun run(c.args);
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_EQ(run.err(), c.err);
    ASSERT_FALSE(run.log_lines().empty());
    EXPECT_EQ(run.log_lines().front(), "[info] [kv] Kavora headless 1.0.1");
  }
}

class ProgramSignal : public ::testing::TestWithParam<int> {};

TEST_P(ProgramSignal, EndsTheProgramCleanly) {
  const int signal_number = GetParam();
  ProgramRun run({"--host", "127.0.0.1", "--port", "1", "--log-level", "INFO"});
  ASSERT_TRUE(run.wait_for_output(kReadyLine)) << run.out() << run.err();
  run.send_signal(signal_number);
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_EQ(run.err(), "warning: unknown --log-level 'INFO'; falling back to 'info'\n");
  const auto lines = run.log_lines();
  ASSERT_GE(lines.size(), 4U) << run.out();
  EXPECT_EQ(lines[0], "[info] [kv] Kavora headless 1.0.1");
  EXPECT_EQ(lines[1], "[info] [kv] Using profile: MSR-1A (10000mm max range, 1081 steps)");
  EXPECT_EQ(lines[lines.size() - 2],
            "[info] [kv] received signal " + std::to_string(signal_number) + ", shutting down");
  EXPECT_EQ(lines.back(), "[info] [kv] kv_headless exited cleanly");
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, ProgramSignal, ::testing::Values(SIGINT, SIGTERM));

}  // namespace
}  // namespace kv::headless
