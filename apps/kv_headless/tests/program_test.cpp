// The built program, run as a child process.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "headless_test_support.h"
#include "kv/devices/profile_library.h"
#include "kv/headless/options.h"
#include "loopback_client.h"
#include "program_runner.h"
#include "test_support_temp_dir.h"

namespace kv::headless {
namespace {

using kv::headless::testing::free_loopback_port;
using kv::headless::testing::ProgramRun;
using kv::headless::testing::TcpClient;
using kv::headless::testing::TcpListener;
using kv::headless::testing::write_file;

// Start-up logs this once the port is open; the signal wait is registered by then.
const std::string kListening = "TcpServer listening on ";
const std::string kNoPipeline =
    "[warning] [kv] this build has no scan pipeline: clients get replies, but no scans are "
    "produced and the transformer chain is not applied";
const std::string kProfileLine =
    "[info] [kv] Using profile: MSR-1A (10000mm max range, 1081 steps)";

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
  const std::string port = std::to_string(free_loopback_port());
  ProgramRun run({"--host", "127.0.0.1", "--port", port, "--log-level", "INFO"});
  ASSERT_TRUE(run.wait_for_output(kListening)) << run.out() << run.err();
  run.send_signal(signal_number);
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_EQ(run.err(), "warning: unknown --log-level 'INFO'; falling back to 'info'\n");
  const std::string listening = "[info] [kv] TcpServer listening on 127.0.0.1:" + port;
  EXPECT_EQ(run.log_lines(),
            (std::vector<std::string>{
                "[info] [kv] Kavora headless 1.0.1", kProfileLine, kNoPipeline, listening,
                listening,
                "[info] [kv] received signal " + std::to_string(signal_number) + ", shutting down",
                "[info] [kv] kv_headless exited cleanly"}));
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, ProgramSignal, ::testing::Values(SIGINT, SIGTERM));

TEST(Program, BusyPortIsFatal) {
  TcpListener holder;
  ProgramRun run({"--host", "127.0.0.1", "--port", std::to_string(holder.port())});
  EXPECT_EQ(run.wait_exit(), 1);
  EXPECT_EQ(run.err(), "fatal: TcpServer bind: Address already in use\n");
}

// A client's short story against the served built-in profile. Scans need the scan pipeline, so
// this stops at the replies the device gives without one.
TEST(ProgramServing, AnswersZevaRequestsOverTcp) {
  const std::uint16_t port = free_loopback_port();
  ProgramRun run({"--device-name", "msr1a", "--host", "127.0.0.1", "--port", std::to_string(port)});
  ASSERT_TRUE(run.wait_for_output(kListening)) << run.out() << run.err();

  TcpClient client(port);
  ASSERT_TRUE(client.connected());
  client.send("VV\n");
  EXPECT_EQ(client.read_reply(),
            "VV\n00P\nVEND:Orvane Automatic Co., Ltd.;g\n"
            "PROD:VANTELO Sensor MSR-1A (Kavora emulator);a\nFIRM:1.0.0;E\nPROT:ZEVA 2.0;U\n"
            "SERI:KVX1A000001;i\n\n");
  client.send("PP\n");
  EXPECT_EQ(client.read_reply(),
            "PP\n00P\nMODL:MSR-1A;g\nDMIN:60;8\nDMAX:10000;E\nARES:1440;^\nAMIN:0;?\n"
            "AMAX:1080;Z\nAFRT:540;0\nSCAN:2400;U\n\n");
  client.send("II\n");
  const std::string ii = client.read_reply();
  const auto time_line = ii.find("TIME:");
  ASSERT_NE(time_line, std::string::npos) << ii;
  // The time stamp line changes from run to run; everything around it is fixed.
  EXPECT_EQ(ii.substr(0, time_line),
            "II\n00P\nMODL:MSR-1A;g\nLASR:ON;9\nSCSP:2400;i\nMESM:Measuring by Sensor;\\\n"
            "SBPS:Ethernet 100BASE-TX;F\n");
  EXPECT_EQ(ii.substr(ii.find('\n', time_line) + 1), "STAT:000;6\n\n");

  client.send("GD0000108001\n");
  EXPECT_EQ(client.read_reply(), "GD0000108001\n0Aa\n\n");
  client.send("BM\n");
  EXPECT_EQ(client.read_reply(), "BM\n00P\n\n");
  client.send("QT\n");
  EXPECT_EQ(client.read_reply(), "QT\n00P\n\n");

  run.send_signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
  // The client still connected is closed by the teardown, after the last line of the run.
  const auto lines = run.log_lines();
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines[lines.size() - 3], "[info] [kv] received signal 15, shutting down");
  EXPECT_EQ(lines[lines.size() - 2], "[info] [kv] kv_headless exited cleanly");
  EXPECT_EQ(lines.back().rfind("[info] [kv] session 1 closed from 127.0.0.1:", 0), 0U)
      << lines.back();
}

// What a run logged between its first line and its listening lines, and the port it served.
struct StartUp {
  std::vector<std::string> lines;
  std::uint16_t port = 0;
};

StartUp run_until_signal(const std::vector<std::string>& args) {
  ProgramRun run(args);
  EXPECT_TRUE(run.wait_for_output(kListening)) << run.out() << run.err();
  run.send_signal(SIGINT);
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_EQ(run.err(), "");
  auto lines = run.log_lines();
  if (lines.size() < 5U) {
    ADD_FAILURE() << run.out();
    return {};
  }
  EXPECT_EQ(lines.front(), "[info] [kv] Kavora headless 1.0.1");
  EXPECT_EQ(lines[lines.size() - 2], "[info] [kv] received signal 2, shutting down");
  EXPECT_EQ(lines.back(), "[info] [kv] kv_headless exited cleanly");
  // The server's own line and the program's, with the bound port.
  const std::string listening = lines[lines.size() - 3];
  EXPECT_EQ(lines[lines.size() - 4], listening);
  const std::string prefix = "[info] [kv] TcpServer listening on 127.0.0.1:";
  EXPECT_EQ(listening.rfind(prefix, 0), 0U) << listening;
  StartUp result;
  result.port = static_cast<std::uint16_t>(std::stoi(listening.substr(prefix.size())));
  result.lines.assign(lines.begin() + 1, lines.end() - 4);
  return result;
}

TEST(ProgramScenario, StartUpReportsTheScenarioAndTheChain) {
  kv::test::TempDir dir;
  const auto path = [&](const char* name) { return (dir.path() / name).string(); };
  const std::uint16_t scenario_port = free_loopback_port();
  const std::uint16_t option_port = free_loopback_port();
  write_file(dir.path() / "plain.json",
             R"({"sensor": {"profile": "MSR-1A"}, "network": {"host": "127.0.0.1", "port": )" +
                 std::to_string(scenario_port) + R"(},
                 "scene": {"walls": [{"a": [0, 1], "b": [1, 1]}, {"a": [1, 1], "b": [1, 2]}]}})");
  write_file(dir.path() / "full.json",
             R"({"sensor": {"profile": "msr1a", "seed": 42}, "motor": {"setpoint_rpm": 1200},
                 "network": {"host": "127.0.0.1", "port": 0},
                 "transformers": [{"type": "median", "params": {"window": 3}}, {"type": "lua"}]})");
  write_file(dir.path() / "brace.json", "{");
  write_file(dir.path() / "object.json", R"({"type": "median", "params": {"window": 3}})");

  const std::string lua_left_out =
      "[warning] [kv] lua[chain 0]: stage 1 of the transformer chain is a Lua script; this build "
      "has no Lua runtime, so the stage is left out";
  const std::string plain_summary = "[info] [kv] Scenario: 3 entities, rpm=600, seed=entropy";
  const std::string full_summary = "[info] [kv] Scenario: 1 entities, rpm=1200, seed=42";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;
    std::uint16_t port;  // 0: any port the system chose
  };
  const Case cases[] = {
      {"scenario port without --port",
       {"--scenario", path("plain.json")},
       {kProfileLine, plain_summary, kNoPipeline},
       scenario_port},
      {"--port wins over the scenario",
       {"--scenario", path("plain.json"), "--port", std::to_string(option_port)},
       {kProfileLine, plain_summary, kNoPipeline},
       option_port},
      {"scenario port 0 binds a free port; seed, motor and chain",
       {"--scenario", path("full.json")},
       {kProfileLine, full_summary, kNoPipeline, lua_left_out,
        "[info] [kv] installing transformer chain with 1 stage(s)"},
       0},
      {"config that cannot be opened replaces the scenario's chain",
       {"--scenario", path("full.json"), "--transformer-config", path("missing.json")},
       {kProfileLine, full_summary, kNoPipeline,
        "[warning] [kv] could not open --transformer-config '" + path("missing.json") +
            "'; no chain installed"},
       0},
      {"config that is not JSON",
       {"--host", "127.0.0.1", "--port", std::to_string(option_port), "--transformer-config",
        path("brace.json")},
       {kProfileLine, kNoPipeline,
        "[warning] [kv] --transformer-config parse error: [json.exception.parse_error.101] parse "
        "error at line 1, column 2: syntax error while parsing object key - unexpected end of "
        "input; expected string literal; no chain installed"},
       option_port},
      {"config holding an object builds no chain silently",
       {"--host", "127.0.0.1", "--port", std::to_string(option_port), "--transformer-config",
        path("object.json")},
       {kProfileLine, kNoPipeline},
       option_port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start_up = run_until_signal(c.args);
    EXPECT_EQ(start_up.lines, c.lines);
    if (c.port != 0) {
      EXPECT_EQ(start_up.port, c.port);
    } else {
      EXPECT_NE(start_up.port, 0);
    }
  }
}

}  // namespace
}  // namespace kv::headless
