// The built program, run as a child process.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "headless_test_support.h"
#include "kv/devices/profile_library.h"
#include "kv/headless/options.h"
#include "loopback_client.h"
#include "program_runner.h"
#include "test_support_temp_dir.h"

namespace kv::headless {
namespace {

using kv::headless::testing::decode_time_stamp;
using kv::headless::testing::free_loopback_port;
using kv::headless::testing::profile_file_text;
using kv::headless::testing::ProgramRun;
using kv::headless::testing::reply_lines;
using kv::headless::testing::scan_reply;
using kv::headless::testing::TcpClient;
using kv::headless::testing::TcpListener;
using kv::headless::testing::write_file;

// Start-up logs this once the port is open; the signal wait is registered by then.
const std::string kProgramListening = "TcpServer listening on ";
const std::string kProfileLine =
    "[info] [kv] Using profile: MSR-1A (10000mm max range, 1081 steps)";

TEST(Program, HelpPrintsTheUsageTextOnly) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"-h"},
                                               {"--list-devices", "--help"},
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

TEST(Program, StartUpFailuresExitWithOne) {
  kv::test::TempDir dir;
  write_file(dir.path() / "bad.json", R"({"sensor": {}})");
  write_file(dir.path() / "named_host.json",
             R"({"sensor": {"profile": "msr1a"}, "network": {"host": "localhost", "port": 0}})");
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
      {{"--host", "localhost", "--port", "1"},
       "fatal: listen address must be a numeric IPv4 or IPv6 address: 'localhost'\n"},
      {{"--scenario", (dir.path() / "named_host.json").string()},
       "fatal: listen address must be a numeric IPv4 or IPv6 address: 'localhost'\n"},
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

// What a user or a hostile file can hand the program at start-up: special files, values that
// would crash the server later, numbers beyond double range and huge values. Each one ends
// start-up with its load-failure line, promptly and with a bounded message.
TEST(Program, HostileInputFilesFailStartUpCleanly) {
  kv::test::TempDir dir;
  const auto path = [&](const std::string& name) { return (dir.path() / name).string(); };
  const std::string fifo = path("fifo.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string huge_resolution = profile_file_text("Huge");
  huge_resolution.replace(huge_resolution.find("0.375"), 5, "1e38");
  write_file(path("huge_resolution.json"), huge_resolution);
  std::string vendor_lf = profile_file_text("Split");
  vendor_lf.replace(vendor_lf.find("\"Test\""), 6, R"("Orvane\nVEND:forged")");
  write_file(path("vendor_lf.json"), vendor_lf);
  write_file(path("overflow.json"), R"({"motor":{"setpoint_rpm":1e400}})");
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  write_file(path("deep.json"),
             R"({"sensor": {"profile": "msr1a"}, "transformers": )" + deep + "}");
  const std::string long_name(5'000'000, 'p');
  write_file(path("long_profile.json"), R"({"sensor": {"profile": ")" + long_name + R"("}})");
  const std::string ellipsis = "\xE2\x80\xA6";
  write_file(path("far_pose.json"),
             R"({"sensor": {"profile": "msr1a", "pose": {"x": 1e20, "y": 0, "theta_deg": 0}},
                 "scene": {"walls": [{"a": [-5, -5], "b": [5, -5]}, {"a": [5, -5], "b": [5, 5]},
                                     {"a": [5, 5], "b": [-5, 5]}, {"a": [-5, 5], "b": [-5, -5]}]}})");
  // Readable, but far past what a profile may be: the reason is in the message, so it does not
  // read like a missing file.
  write_file(path("huge.json"), "{");
  std::filesystem::resize_file(path("huge.json"), 200u * 1000u * 1000u);  // sparse: costs no disk
  // A wall the ray cast would leave out of every scan without a word.
  write_file(path("far_wall.json"),
             R"({"sensor": {"profile": "msr1a"},
                 "scene": {"walls": [{"a": [-1e38, 2], "b": [1e38, 2]}]}})");
  write_file(path("huge_heading.json"),
             R"({"sensor": {"profile": "msr1a", "pose": {"x": 0, "y": 0, "theta_deg": 1e39}}})");
  // As a float the reflectivity would be infinite, and the wall would vanish from the scans.
  write_file(path("blinding_material.json"),
             R"({"sensor": {"profile": "msr1a"}, "materials": {"m": {"reflectivity": 3.5e38}},
                 "scene": {"walls": [{"a": [5, -5], "b": [5, 5], "material": "m"}]}})");
  // Every value within its own bound; the steps times the sub-rays would take gigabytes.
  std::string dense = profile_file_text("Dense");
  const auto replace = [&dense](const std::string& from, const std::string& to) {
    dense.replace(dense.find(from), from.size(), to);
  };
  replace(R"("last_step": 720, "front_step": 360)", R"("last_step": 9999, "front_step": 5000)");
  replace("0.375", "0.036");
  replace(R"("slow_divergence_mrad": 2)", R"("slow_divergence_mrad": 2, "sub_ray_count": 4096)");
  write_file(path("dense.json"), dense);

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--scenario", fifo},
       "failed to load scenario: error reading scenario file '" + fifo + "': not a regular file\n"},
      {{"--device", fifo},
       "failed to load device profile: could not open '" + fifo + "': not a regular file\n"},
      {{"--scenario", "/dev/zero"},
       "failed to load scenario: error reading scenario file '/dev/zero': not a regular file\n"},
      {{"--device", "/dev/zero"},
       "failed to load device profile: could not open '/dev/zero': not a regular file\n"},
      {{"--device", dir.path().string()},
       "failed to load device profile: could not open '" + dir.path().string() +
           "': not a regular file\n"},
      {{"--device", path("huge.json")},
       "failed to load device profile: could not open '" + path("huge.json") +
           "': larger than 64 MiB\n"},
      {{"--device", path("missing.json")},
       "failed to load device profile: could not open '" + path("missing.json") + "'\n"},
      {{"--scenario", path("far_wall.json")},
       "failed to load scenario: scenario: scene.walls[].a[0] must be in [-100000, 100000]: "
       "-1e+38\n"},
      {{"--device", path("huge_resolution.json")},
       "failed to load device profile: geometry.angular_resolution_deg must be <= 360\n"},
      {{"--device", path("vendor_lf.json")},
       "failed to load device profile: identity.vendor must not contain control characters\n"},
      {{"--scenario", path("overflow.json")},
       "failed to load scenario: scenario JSON parse error: [json.exception.out_of_range.406] "
       "number overflow parsing '1e400'\n"},
      {{"--scenario", path("deep.json")},
       "failed to load scenario: scenario JSON parse error: JSON text nests deeper than 256 "
       "levels\n"},
      {{"--scenario", path("long_profile.json")},
       "failed to load scenario: scenario: could not resolve sensor.profile '" +
           long_name.substr(0, 200) + ellipsis +
           "': not a built-in name and file load failed: could not open '" +
           (dir.path() / long_name).string().substr(0, 200) + ellipsis + "'\n"},
      {{"--scenario", path("far_pose.json")},
       "failed to load scenario: scenario: sensor.pose.x must be in [-100000, 100000]: 1e+20\n"},
      {{"--device", path("dense.json")},
       "failed to load device profile: profile.beam.sub_ray_count x steps "
       "(profile.geometry.last_step - first_step + 1) must be <= 1048576 sub-rays per scan: 4096 "
       "x 10000\n"},
      {{"--scenario", path("huge_heading.json")},
       "failed to load scenario: scenario: sensor.pose.theta_deg must be in "
       "[-3.4028234663852886e+38, 3.4028234663852886e+38]: 1e+39\n"},
      {{"--scenario", path("blinding_material.json")},
       "failed to load scenario: scenario: materials.m.reflectivity must be in "
       "[-3.4028234663852886e+38, 3.4028234663852886e+38]: 3.5e+38\n"},
      // One argument may be at most 128 KiB long.
      {{"--device-name", long_name.substr(0, 100'000)},
       "no profile named '" + long_name.substr(0, 200) + ellipsis + "'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.substr(0, 120));
    ProgramRun run(c.args);
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_EQ(run.err(), c.err);
  }
}

class ProgramSignal : public ::testing::TestWithParam<int> {};

TEST_P(ProgramSignal, EndsTheProgramCleanly) {
  const int signal_number = GetParam();
  const std::string port = std::to_string(free_loopback_port());
  ProgramRun run({"--host", "127.0.0.1", "--port", port, "--log-level", "INFO"});
  ASSERT_TRUE(run.wait_for_output(kProgramListening)) << run.out() << run.err();
  run.send_signal(signal_number);
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_EQ(run.err(), "warning: unknown --log-level 'INFO'; falling back to 'info'\n");
  const std::string listening = "[info] [kv] TcpServer listening on 127.0.0.1:" + port;
  EXPECT_EQ(run.log_lines(),
            (std::vector<std::string>{
                "[info] [kv] Kavora headless 1.0.1", kProfileLine, listening, listening,
                "[info] [kv] received signal " + std::to_string(signal_number) + ", shutting down",
                "[info] [kv] kv_headless exited cleanly"}));
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, ProgramSignal, ::testing::Values(SIGINT, SIGTERM));

// Ctrl-C pressed again and again: the later ones land while the first is being acted on, and
// until the process is gone, and none may end it with the default action, halfway through its
// teardown or after it said it exited cleanly.
TEST(Program, ASecondSignalDuringTheShutdownIsNotFatal) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string port = std::to_string(free_loopback_port());
    ProgramRun run({"--host", "127.0.0.1", "--port", port});
    ASSERT_TRUE(run.wait_for_output(kProgramListening)) << run.out() << run.err();
    run.send_signal(SIGINT);
    ASSERT_TRUE(run.wait_for_output("shutting down")) << run.out() << run.err();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!run.has_ended() && std::chrono::steady_clock::now() < deadline) {
      run.send_signal(SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(run.wait_exit(), 0) << run.out() << run.err();
    const auto lines = run.log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[info] [kv] kv_headless exited cleanly");
  }
}

// A script stuck in its apply, with a budget that never runs out, must not keep the program
// from its shutdown: the stop request interrupts it, in the VM or in a library loop.
TEST(Program, StopRequestEndsAStuckScript) {
  const char* loops[] = {
      "while true do end",
      "while true do table.move({}, 1, math.maxinteger - 1, 2) end",
  };
  for (const char* loop : loops) {
    SCOPED_TRACE(loop);
    kv::test::TempDir dir;
    const std::string script = std::string("return {apply = function(self, frame) ") +
                               "print('stuck-in-apply') " + loop + " end}";
    const nlohmann::json chain = nlohmann::json::array(
        {{{"type", "lua"}, {"params", {{"script", script}, {"time_budget_ms", 2147483647}}}}});
    write_file(dir.path() / "chain.json", chain.dump());
    const std::string port = std::to_string(free_loopback_port());
    ProgramRun run({"--host", "127.0.0.1", "--port", port, "--transformer-config",
                    (dir.path() / "chain.json").string()});
    ASSERT_TRUE(run.wait_for_output("stuck-in-apply")) << run.out() << run.err();
    run.send_signal(SIGTERM);
    EXPECT_EQ(run.wait_exit(), 0) << run.out() << run.err();
    EXPECT_NE(run.out().find("kv_headless exited cleanly"), std::string::npos) << run.out();
  }
}

// The reader of the log going away (`| head -c 10`, `| grep -m1 listening`, a tee that ended)
// must not end the server: it goes on serving, says once on standard error that its log has
// stopped, and still shuts down cleanly.
TEST(Program, KeepsServingWhenTheReaderOfItsLogGoesAway) {
  const std::uint16_t port = free_loopback_port();
  // With every frame traced, each request writes to the closed output.
  ProgramRun run({"--host", "127.0.0.1", "--port", std::to_string(port), "--log"});
  ASSERT_TRUE(run.wait_for_output(kProgramListening)) << run.out() << run.err();
  run.close_output();

  TcpClient client(port);
  ASSERT_TRUE(client.connected());
  for (int i = 0; i < 3; ++i) {
    client.send("VV\n");
    EXPECT_EQ(client.read_reply(),
              "VV\n00P\nVEND:Orvane Automatic Co., Ltd.;g\n"
              "PROD:VANTELO Sensor MSR-1A (Kavora emulator);a\nFIRM:1.0.0;E\n"
              "PROT:ZEVA 2.0;U\nSERI:KVX1A000001;i\n\n")
        << i;
  }
  run.send_signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_EQ(run.err(), "warning: standard output is closed; the log is no longer written there\n");
}

TEST(Program, BusyPortIsFatal) {
  TcpListener holder;
  ProgramRun run({"--host", "127.0.0.1", "--port", std::to_string(holder.port())});
  EXPECT_EQ(run.wait_exit(), 1);
  EXPECT_EQ(run.err(), "fatal: TcpServer bind: Address already in use\n");
}

// A client's story against the served built-in profile: identity, laser, one scan, a stream.
TEST(ProgramServing, AnswersAndStreamsOverTcp) {
  const std::uint16_t port = free_loopback_port();
  ProgramRun run({"--device-name", "msr1a", "--host", "127.0.0.1", "--port", std::to_string(port)});
  ASSERT_TRUE(run.wait_for_output(kProgramListening)) << run.out() << run.err();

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

  // The laser starts off.
  client.send("GD0000108001\n");
  EXPECT_EQ(client.read_reply(), "GD0000108001\n0Aa\n\n");
  client.send("BM\n");
  EXPECT_EQ(client.read_reply(), "BM\n00P\n\n");

  // One scan of the 10 m room: 1081 steps of three characters, 64 data bytes a line.
  const auto gd = reply_lines(scan_reply(client, "GD0000108001\n"));
  ASSERT_GE(gd.size(), 4U);
  EXPECT_EQ(gd[0], "GD0000108001");
  EXPECT_EQ(gd[1], "00P");
  EXPECT_EQ(gd[2].size(), 5U);
  std::size_t data_bytes = 0;
  for (std::size_t i = 3; i < gd.size(); ++i) {
    data_bytes += gd[i].size() - 1;  // the last character of a line is its check sum
  }
  EXPECT_EQ(data_bytes, 1081U * 3U);

  // A counted stream of ten scans: each one echoes the count still to come, and its time stamp
  // lies at least one scan cycle (25 ms at 2400 rpm) after the one before.
  constexpr int kScans = 10;
  client.send("ME0000108001010\n");
  EXPECT_EQ(client.read_reply(), "ME0000108001010\n00P\n\n");
  std::uint32_t previous_stamp = 0;
  for (int i = 1; i <= kScans; ++i) {
    SCOPED_TRACE(i);
    const auto frame = reply_lines(client.read_reply());
    ASSERT_GE(frame.size(), 4U);
    char echo[32];
    std::snprintf(echo, sizeof echo, "ME00001080010%02d", kScans - i);
    EXPECT_EQ(frame[0], echo);
    const std::uint32_t stamp = decode_time_stamp(frame[2]);
    if (i > 1) {
      EXPECT_GE(stamp - previous_stamp, 24U);
    }
    previous_stamp = stamp;
  }

  // An endless stream read for 100 frames, then stopped with QT. Every frame is a "99" frame
  // whose time stamp moves on by whole scan cycles; how closely the server keeps to the cycle
  // is measured by the benchmark, since a sanitizer build on a busy machine computes late.
  client.send("ME0000108001000\n");
  EXPECT_EQ(client.read_reply(), "ME0000108001000\n00P\n\n");
  std::vector<std::uint32_t> stamps;
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    const auto frame = reply_lines(client.read_reply());
    ASSERT_GE(frame.size(), 4U);
    EXPECT_EQ(frame[0], "ME0000108001000");
    EXPECT_EQ(frame[1], "99b");
    stamps.push_back(decode_time_stamp(frame[2]));
  }
  for (std::size_t i = 1; i < stamps.size(); ++i) {
    const std::uint32_t gap = stamps[i] - stamps[i - 1];
    EXPECT_GE(gap, 24U) << "frame " << i;
    EXPECT_LE(gap, 2000U) << "frame " << i;
  }
  client.send("QT\n");
  std::string reply = client.read_reply();
  for (int i = 0; i < 20 && reply.rfind("QT\n", 0) != 0; ++i) reply = client.read_reply();
  EXPECT_EQ(reply, "QT\n00P\n\n");

  run.send_signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
  // The client still connected is closed by the teardown, before the last line of the run.
  const auto lines = run.log_lines();
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines[lines.size() - 3], "[info] [kv] received signal 15, shutting down");
  EXPECT_EQ(lines[lines.size() - 2].rfind("[info] [kv] session 1 closed from 127.0.0.1:", 0), 0U)
      << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(), "[info] [kv] kv_headless exited cleanly");
}

// The distance of every step in a GD reply: three 6-bit characters a step, data lines each
// ended by their check sum character.
std::vector<std::uint32_t> gd_distances(const std::vector<std::string>& lines) {
  std::string data;
  for (std::size_t i = 3; i < lines.size(); ++i) {
    data += lines[i].substr(0, lines[i].size() - 1);
  }
  std::vector<std::uint32_t> distances;
  for (std::size_t i = 0; i + 3 <= data.size(); i += 3) {
    distances.push_back((static_cast<std::uint32_t>(data[i] - 0x30) << 12) |
                        (static_cast<std::uint32_t>(data[i + 1] - 0x30) << 6) |
                        static_cast<std::uint32_t>(data[i + 2] - 0x30));
  }
  return distances;
}

// A scene too dense for its scan rate is served at a fraction of the rate; the log says so,
// with the rate served and the rotor's. Two thousand long walls crossing one another in a
// 100 m square take far longer to scan than the 25 ms turn of 2400 rpm.
TEST(ProgramServing, ScansThatFallBehindTheirCycleAreTold) {
  kv::test::TempDir dir;
  const std::uint16_t port = free_loopback_port();
  nlohmann::json walls = nlohmann::json::array();
  for (int i = 0; i < 2000; ++i) {
    const double y0 = -50.0 + static_cast<double>((i * 7919) % 1000) / 10.0;
    const double y1 = -50.0 + static_cast<double>((i * 104729) % 1000) / 10.0;
    walls.push_back({{"a", {-26.0, y0}}, {"b", {26.0, y1}}});
  }
  const nlohmann::json scenario = {{"sensor", {{"profile", "msr1a"}, {"seed", 7}}},
                                   {"motor", {{"setpoint_rpm", 2400}}},
                                   {"network", {{"host", "127.0.0.1"}, {"port", port}}},
                                   {"scene", {{"walls", walls}}}};
  write_file(dir.path() / "dense.json", scenario.dump());
  ProgramRun run({"--scenario", (dir.path() / "dense.json").string()});
  ASSERT_TRUE(run.wait_for_output(kProgramListening, std::chrono::seconds(120)))
      << run.out() << run.err();
  const std::string told = "[warning] [kv] scans fall behind their cycle: ";
  ASSERT_TRUE(run.wait_for_output(told, std::chrono::seconds(180))) << run.out() << run.err();
  run.send_signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
  const auto lines = run.log_lines();
  const auto line = std::find_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.rfind(told, 0) == 0; });
  ASSERT_NE(line, lines.end());
  // The rotor turns 40 times a second; far fewer scans are made.
  // A machine busy enough finishes no scan at all in the first stretch judged.
  const bool median =
      line->find(" scans/s served of 40 nominal (median scan ") != std::string::npos;
  const bool none = line->find(" scans/s served of 40 nominal (no scan finished in the last ") !=
                    std::string::npos;
  EXPECT_TRUE(median || none) << *line;
  EXPECT_NE(line->find(median ? " ms, turn 25 ms)" : " s, turn 25 ms)"), std::string::npos)
      << *line;
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.rfind(told, 0) == 0; }),
            1);
}

// The scenario's sensor pose places the simulated scanner: a wall 2 m ahead of the origin is
// 1 m ahead of a sensor standing at x = 1.
TEST(ProgramServing, ScenarioPosePlacesTheSensor) {
  kv::test::TempDir dir;
  struct Case {
    const char* pose;
    double front_mm;  // 0: nothing within range ahead
  };
  const Case cases[] = {
      {"", 2000.0},
      {R"(, "pose": {"x": 1, "y": 0, "theta_deg": 0})", 1000.0},
      {R"(, "pose": {"x": 1.5, "y": 0.25, "theta_deg": 0})", 500.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pose);
    const std::uint16_t port = free_loopback_port();
    write_file(dir.path() / "pose.json", R"({"sensor": {"profile": "msr1a", "seed": 7)" +
                                             std::string(c.pose) + R"(},
                   "network": {"host": "127.0.0.1", "port": )" +
                                             std::to_string(port) + R"(},
                   "scene": {"walls": [{"a": [2, -5], "b": [2, 5]}]}})");
    ProgramRun run({"--scenario", (dir.path() / "pose.json").string()});
    ASSERT_TRUE(run.wait_for_output(kProgramListening)) << run.out() << run.err();
    TcpClient client(port);
    client.send("BM\n");
    EXPECT_EQ(client.read_reply(), "BM\n00P\n\n");
    const auto distances = gd_distances(reply_lines(scan_reply(client, "GD0000108001\n")));
    ASSERT_EQ(distances.size(), 1081U);
    // Step 540 looks straight ahead.
    EXPECT_NEAR(static_cast<double>(distances[540]), c.front_mm, 60.0);
    run.send_signal(SIGTERM);
    EXPECT_EQ(run.wait_exit(), 0);
  }
}

// The threads the process has now (0 once it is gone).
std::size_t thread_count(pid_t pid) {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++count;
  }
  return count;
}

// Replies read until one starts with `prefix`; false when the connection closes or the time
// runs out first.
bool read_until_reply(TcpClient& client, const std::string& prefix) {
  for (;;) {
    const std::string reply = client.read_reply();
    if (reply.find("\n\n") == std::string::npos) return false;
    if (reply.rfind(prefix, 0) == 0) return true;
  }
}

// Many streams at every boundary, beside clients that keep starting, replacing and ending
// theirs, and clients that go away in the middle of one: a delivery thread ends only when the
// server stops, so the program never has fewer threads than it had once it served them all.
TEST(ProgramServing, ThreadsOutlastStreamsThatComeAndAreReplacedAndEnded) {
  constexpr int kStreamers = 12;
  constexpr int kReplacers = 4;
  constexpr int kLeavers = 2;
  constexpr int kFrames = 200;  // five seconds of the 40 Hz rotor
  const std::uint16_t port = free_loopback_port();
  ProgramRun run(
      {"--device-name", "mwr4c_xt", "--host", "127.0.0.1", "--port", std::to_string(port)});
  ASSERT_TRUE(run.wait_for_output(kProgramListening)) << run.out() << run.err();
  const std::string stream = "MD0000108001000\n";
  const std::string frame = "MD0000108001000\n99";

  std::vector<std::unique_ptr<TcpClient>> streamers;
  for (int i = 0; i < kStreamers; ++i) {
    streamers.push_back(std::make_unique<TcpClient>(port));
    ASSERT_TRUE(streamers.back()->connected());
    streamers.back()->send(stream);
  }
  // Every thread the served streams take has started once each has had its first frame.
  for (auto& client : streamers) ASSERT_TRUE(read_until_reply(*client, frame)) << run.out();
  const std::size_t threads = thread_count(run.pid());
  ASSERT_GT(threads, 0U);

  std::atomic<bool> done{false};
  std::atomic<std::size_t> fewest{threads};
  std::atomic<int> churned{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> workers;
  workers.emplace_back([&] {
    while (!done) {
      const std::size_t now = thread_count(run.pid());
      if (now < fewest) fewest = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int i = 0; i < kReplacers; ++i) {
    workers.emplace_back([&] {
      TcpClient client(port);
      while (!done) {
        // Started, replaced by a stream of another shape, then ended, each once it has sent.
        client.send(stream);
        bool ok = read_until_reply(client, frame);
        client.send("MD0000108002000\n");
        ok = ok && read_until_reply(client, "MD0000108002000\n99");
        client.send("QT\n");
        ok = ok && read_until_reply(client, "QT\n00P\n");
        if (!ok) {
          ++failed;
          return;
        }
        ++churned;
      }
    });
  }
  for (int i = 0; i < kLeavers; ++i) {
    workers.emplace_back([&] {
      while (!done) {
        TcpClient client(port);
        client.send(stream);
        if (!read_until_reply(client, frame)) {
          ++failed;
          return;
        }
      }
    });
  }
  // Each streamer reads on its own, so that none lags far enough to be closed as a client
  // that stopped reading.
  std::atomic<int> short_streams{0};
  std::vector<std::thread> readers;
  for (auto& client : streamers) {
    readers.emplace_back([&, &client = *client] {
      int read = 0;
      while (read < kFrames && read_until_reply(client, frame)) ++read;
      if (read < kFrames) ++short_streams;
    });
  }
  for (auto& reader : readers) reader.join();
  done = true;
  for (auto& worker : workers) worker.join();

  EXPECT_EQ(short_streams, 0) << "a stream stopped getting frames";
  EXPECT_EQ(failed, 0);
  EXPECT_GT(churned, 0);
  EXPECT_GE(fewest.load(), threads) << "a thread of the server ended while it served";
  run.send_signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
}

// The first reply to `request` from a new connection. A connection the server closes or resets
// without a reply (the port is going down or not up yet) is retried until the time runs out.
std::pair<std::unique_ptr<TcpClient>, std::string> first_reply(std::uint16_t port,
                                                               const std::string& request) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto client = std::make_unique<TcpClient>(port);
    if (client->connected()) {
      client->send(request);
      std::string reply = client->read_reply(std::chrono::seconds(2));
      if (!reply.empty()) return {std::move(client), std::move(reply)};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {nullptr, ""};
}

// RB twice reboots the emulated scanner: the port closes for the shutdown grace, then every
// frame gets the boot banner until the boot delay has passed, then service is normal again.
TEST(ProgramServing, RebootCycle) {
  kv::test::TempDir dir;
  const std::uint16_t port = free_loopback_port();
  const auto run = kv::headless::testing::serve_profile_file(
      dir.path() / "quick.json",
      profile_file_text("Quick", R"(, "shutdown_grace_ms": 200, "boot_banner_delay_ms": 1500)"),
      port);
  ASSERT_TRUE(run->wait_for_output(kProgramListening)) << run->out() << run->err();

  auto client = std::make_unique<TcpClient>(port);
  ASSERT_TRUE(client->connected());
  client->send("RB\n");
  EXPECT_EQ(client->read_reply(), "RB\n01Q\n\n");
  client->send("RB\n");
  EXPECT_EQ(client->read_reply(), "RB\n00P\n\n");
  EXPECT_EQ(client->read_reply(), "") << "the reboot closes the session";

  auto [booting, banner] = first_reply(port, "VV\n");
  ASSERT_NE(booting, nullptr);
  EXPECT_EQ(banner, "VV\n0L\n\n");
  // Running again drops the clients that connected while booting.
  EXPECT_EQ(booting->read_reply(), "");

  auto [after, pp_reply] = first_reply(port, "PP\n");
  ASSERT_NE(after, nullptr);
  const auto pp = reply_lines(pp_reply);
  ASSERT_GE(pp.size(), 3U);
  EXPECT_EQ(pp[0], "PP");
  EXPECT_EQ(pp[1], "00P");
  EXPECT_EQ(pp[2].rfind("MODL:Quick;", 0), 0U);

  run->send_signal(SIGINT);
  EXPECT_EQ(run->wait_exit(), 0);
}

// The first reply to `request` once the rebooted scanner has finished booting: a reply with
// the boot banner's status is asked again on a new connection.
std::pair<std::unique_ptr<TcpClient>, std::string> first_reply_after_boot(
    std::uint16_t port, const std::string& request) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    auto answer = first_reply(port, request);
    const auto lines = reply_lines(answer.second);
    if (answer.first != nullptr && (lines.size() < 2 || lines[1] != "0L")) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {nullptr, ""};
}

// A rebooted scanner comes up with its laser off, with or without a shutdown grace and a boot
// banner: the clients that turned it on must turn it on again.
TEST(ProgramServing, TheLaserIsOffAfterAReboot) {
  const std::pair<const char*, const char*> cases[] = {
      {"Graceful", R"(, "shutdown_grace_ms": 200, "boot_banner_delay_ms": 300)"},
      {"Instant", R"(, "shutdown_grace_ms": 0, "boot_banner_delay_ms": 0)"},
  };
  for (const auto& [model, timing] : cases) {
    SCOPED_TRACE(model);
    kv::test::TempDir dir;
    const std::uint16_t port = free_loopback_port();
    const auto run = kv::headless::testing::serve_profile_file(
        dir.path() / "reboot.json", profile_file_text(model, timing), port);
    ASSERT_TRUE(run->wait_for_output(kProgramListening)) << run->out() << run->err();

    TcpClient client(port);
    ASSERT_TRUE(client.connected());
    client.send("BM\n");
    EXPECT_EQ(client.read_reply(), "BM\n00P\n\n");
    client.send("%ST\n");
    EXPECT_EQ(client.read_reply(), "%ST\n00P\n004D\n\n");
    client.send("RB\n");
    EXPECT_EQ(client.read_reply(), "RB\n01Q\n\n");
    client.send("RB\n");
    EXPECT_EQ(client.read_reply(), "RB\n00P\n\n");
    EXPECT_EQ(client.read_reply(), "") << "the reboot closes the session";

    auto [after, state] = first_reply_after_boot(port, "%ST\n");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(state, "%ST\n00P\n000@\n\n");
    after->send("GD0000000101\n");
    EXPECT_EQ(after->read_reply(), "GD0000000101\n0Aa\n\n");
    // Turned on again, it scans.
    after->send("BM\n");
    EXPECT_EQ(after->read_reply(), "BM\n00P\n\n");
    after->send("GD0000000101\n");
    const auto scan = reply_lines(after->read_reply());
    ASSERT_GE(scan.size(), 2U);
    EXPECT_EQ(scan[1], "00P");

    run->send_signal(SIGINT);
    EXPECT_EQ(run->wait_exit(), 0);
  }
}

// Delays only need to be >= 0: 2^62 ms is accepted, and the reboot then stays Offline for as
// long as can be waited, instead of wrapping round to a deadline already past.
TEST(ProgramServing, RebootDelaysTooLongToRepresentKeepTheScannerOffline) {
  kv::test::TempDir dir;
  const std::string huge = "4611686018427387904";
  const std::uint16_t port = free_loopback_port();
  const auto run = kv::headless::testing::serve_profile_file(
      dir.path() / "slow.json",
      profile_file_text("Slow",
                        ", \"shutdown_grace_ms\": " + huge + ", \"boot_banner_delay_ms\": " + huge),
      port);
  ASSERT_TRUE(run->wait_for_output(kProgramListening)) << run->out() << run->err();

  TcpClient client(port);
  ASSERT_TRUE(client.connected());
  client.send("RB\n");
  EXPECT_EQ(client.read_reply(), "RB\n01Q\n\n");
  client.send("RB\n");
  EXPECT_EQ(client.read_reply(), "RB\n00P\n\n");
  EXPECT_EQ(client.read_reply(), "") << "the reboot closes the session";
  const std::string offline =
      "[info] [kv] ZEVA server reboot: Running -> Offline (shutdown_grace=" + huge +
      "ms, boot_banner_delay=" + huge + "ms)";
  ASSERT_TRUE(run->wait_for_output(offline)) << run->out();
  EXPECT_FALSE(TcpClient(port).connected()) << "the port stays closed while Offline";

  run->send_signal(SIGTERM);
  EXPECT_EQ(run->wait_exit(), 0) << run->err();
  const auto lines = run->log_lines();
  const auto at = std::find(lines.begin(), lines.end(), offline);
  ASSERT_NE(at, lines.end());
  // No later step of the reboot: the scanner was still Offline when the signal came.
  for (auto line = at + 1; line != lines.end(); ++line) {
    EXPECT_EQ(line->find("ZEVA server reboot"), std::string::npos) << *line;
  }
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[lines.size() - 2], "[info] [kv] received signal 15, shutting down");
}

// What a run logged between its first line and its listening lines, and the port it served.
struct StartUp {
  std::vector<std::string> lines;
  std::uint16_t port = 0;
};

StartUp run_until_signal(const std::vector<std::string>& args) {
  ProgramRun run(args);
  EXPECT_TRUE(run.wait_for_output(kProgramListening)) << run.out() << run.err();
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
  ASSERT_EQ(::mkfifo(path("fifo.json").c_str(), 0600), 0);
  write_file(dir.path() / "deep.json", std::string(1'000'000, '[') + std::string(1'000'000, ']'));
  write_file(dir.path() / "unsafe.json",
             R"([{"type": "lua", "params": {"script": "return {apply = function() end}",
                                             "allow_unsafe_stdlib": true}}])");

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
       {kProfileLine, plain_summary},
       scenario_port},
      {"--port wins over the scenario",
       {"--scenario", path("plain.json"), "--port", std::to_string(option_port)},
       {kProfileLine, plain_summary},
       option_port},
      {"scenario port 0 binds a free port; seed, motor and chain",
       {"--scenario", path("full.json")},
       {kProfileLine, full_summary, "[info] [kv] installing transformer chain with 2 stage(s)"},
       0},
      {"config that cannot be opened replaces the scenario's chain",
       {"--scenario", path("full.json"), "--transformer-config", path("missing.json")},
       {kProfileLine, full_summary,
        "[warning] [kv] could not open --transformer-config '" + path("missing.json") +
            "'; no chain installed"},
       0},
      {"config that is not JSON",
       {"--host", "127.0.0.1", "--port", std::to_string(option_port), "--transformer-config",
        path("brace.json")},
       {kProfileLine,
        "[warning] [kv] --transformer-config parse error: [json.exception.parse_error.101] parse "
        "error at line 1, column 2: syntax error while parsing object key - unexpected end of "
        "input; expected string literal; no chain installed"},
       option_port},
      {"config that is a FIFO neither hangs nor installs a chain",
       {"--host", "127.0.0.1", "--port", std::to_string(option_port), "--transformer-config",
        path("fifo.json")},
       {kProfileLine, "[warning] [kv] could not open --transformer-config '" + path("fifo.json") +
                          "'; no chain installed"},
       option_port},
      {"config that never ends",
       {"--host", "127.0.0.1", "--port", std::to_string(option_port), "--transformer-config",
        "/dev/zero"},
       {kProfileLine,
        "[warning] [kv] could not open --transformer-config '/dev/zero'; no chain installed"},
       option_port},
      {"config nested a million levels deep",
       {"--host", "127.0.0.1", "--port", std::to_string(option_port), "--transformer-config",
        path("deep.json")},
       {kProfileLine,
        "[warning] [kv] --transformer-config parse error: JSON text nests deeper than 256 levels; "
        "no chain installed"},
       option_port},
      {"config holding an object builds no chain silently",
       {"--host", "127.0.0.1", "--port", std::to_string(option_port), "--transformer-config",
        path("object.json")},
       {kProfileLine},
       option_port},
      {"a file's unsafe Lua library is refused without the opt-in",
       {"--host", "127.0.0.1", "--port", std::to_string(option_port), "--transformer-config",
        path("unsafe.json")},
       {kProfileLine, "[info] [kv] installing transformer chain with 1 stage(s)",
        "[warning] [kv] lua[chain 0]: the stage asks for the unsafe standard library; the script "
        "runs sandboxed (start with --allow-unsafe-lua to allow it)"},
       option_port},
      {"and kept with it",
       {"--host", "127.0.0.1", "--port", std::to_string(option_port), "--transformer-config",
        path("unsafe.json"), "--allow-unsafe-lua"},
       {kProfileLine, "[info] [kv] installing transformer chain with 1 stage(s)",
        "[warning] [kv] lua[chain 0]: the script runs with the unsafe standard library (io, os, "
        "require, load) because --allow-unsafe-lua was given"},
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

// One reply, read while the program's output is drained: a flooding script writes more than a
// pipe holds, and a program blocked on its log answers nobody.
std::string read_reply_draining(TcpClient& client, ProgramRun& run) {
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (reply.find("\n\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    reply += client.read_reply(std::chrono::milliseconds(50));
    run.wait_for_output("\x01 never logged", std::chrono::milliseconds(50));
  }
  return reply;
}

// The program serving on `port` with a chain of one Lua stage of `params`, written to `config`.
std::unique_ptr<ProgramRun> serve_lua_stage(const std::filesystem::path& config,
                                            const nlohmann::json& params, std::uint16_t port) {
  write_file(config, nlohmann::json::array({{{"type", "lua"}, {"params", params}}}).dump());
  return std::make_unique<ProgramRun>(
      std::vector<std::string>{"--host", "127.0.0.1", "--port", std::to_string(port),
                               "--transformer-config", config.string()});
}

// Hostile chain files against the real program: the scans keep coming, a failing stage says so
// in the log, a flooding one is paced, and SIGTERM still ends the program cleanly.
TEST(ProgramScripts, FailingAndFloodingStagesAreToldAndBounded) {
  kv::test::TempDir dir;
  const std::string chunk = "[string \"return {apply = function(self, frame)...\"]";
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> lines;  // logged in this order, each whole
  };
  const Case cases[] = {
      {"syntax error",
       "return {apply = function(self, frame) x = = 1 end}",
       {"[warning] [kv] lua[chain 0]: unexpected symbol near '=' (line 1)"}},
      {"runtime error in apply",
       "return {apply = function(self, frame)\n  local t = nil\n  return t.x\nend}",
       {"[warning] [kv] lua[chain 0]: attempt to index a nil value (local 't') (line 3)",
        "[warning] [kv] lua[chain 0]: at " + chunk + ":3: in function <" + chunk + ":1>"}},
      {"bad return value",
       "return 42",
       {"[warning] [kv] lua[chain 0]: script must return a module table"}},
      {"print flood",
       "local s = ('x'):rep(1e6)\n"
       "return {apply = function(self, frame) for i = 1, 200 do print(s) end end}",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = free_loopback_port();
    const auto served = serve_lua_stage(dir.path() / "chain.json", {{"script", c.script}}, port);
    ProgramRun& run = *served;
    ASSERT_TRUE(run.wait_for_output(kProgramListening)) << run.out() << run.err();

    TcpClient client(port);
    ASSERT_TRUE(client.connected());
    client.send("BM\n");
    EXPECT_EQ(read_reply_draining(client, run), "BM\n00P\n\n");
    client.send("GD0000108001\n");
    const auto gd = reply_lines(read_reply_draining(client, run));
    ASSERT_GE(gd.size(), 4U);
    EXPECT_EQ(gd[1], "00P");
    EXPECT_EQ(gd_distances(gd).size(), 1081U);

    if (c.lines.empty()) {
      // 200 MB of text a frame: the second second starts with the count of the lines held
      // back, and by then the log holds about two seconds' budget of cut lines. A machine too
      // loaded to print 50 cut lines a second has nothing held back: then the lines come no
      // faster than the limiter's pace.
      const std::string notice = "[warning] [kv] lua[chain 0]: suppressed ";
      const std::string line =
          "[info] [kv] lua[chain 0]: " + std::string(16381, 'x') + "\xE2\x80\xA6";
      const auto started = std::chrono::steady_clock::now();
      const auto deadline = started + std::chrono::seconds(120);
      bool told = false;
      while (!told && run.out().size() < 4'000'000U &&
             std::chrono::steady_clock::now() < deadline) {
        told = run.wait_for_output(notice, std::chrono::seconds(1));
      }
      const auto lines = run.log_lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());
      if (told) {
        EXPECT_LT(run.out().size(), 4'000'000U);
      } else {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const auto printed = std::count(lines.begin(), lines.end(), line);
        EXPECT_LE(static_cast<double>(printed), 55.0 * (seconds + 2.0)) << seconds << " s";
      }
    } else {
      ASSERT_TRUE(run.wait_for_output(c.lines.back())) << run.out();
      // The stage's own lines, in order: the server's threads log between them (a client's
      // session may open while the first failing frame is told).
      std::vector<std::string> lines;
      for (auto& line : run.log_lines()) {
        if (line.find("] lua[chain 0]: ") != std::string::npos) lines.push_back(std::move(line));
      }
      auto at = std::find(lines.begin(), lines.end(), c.lines.front());
      ASSERT_NE(at, lines.end()) << run.out();
      for (const auto& line : c.lines) {
        EXPECT_EQ(at != lines.end() ? *at : "", line);
        if (at != lines.end()) ++at;
      }
    }
    run.send_signal(SIGTERM);
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_EQ(run.log_lines().back(), "[info] [kv] kv_headless exited cleanly");
  }
}

// A stop that meets a script in the middle of a frame ends it at once and says nothing of it:
// the script did not fail, the program stopped it. (The frame here takes as long as it is let,
// as a heavy script does on a slow machine; a trivial one on a busy machine is met the same way
// when the stop comes while a frame waits for the stage.)
TEST(ProgramScripts, AStopThatMeetsAFrameInFlightIsNoFailure) {
  kv::test::TempDir dir;
  const std::string script =
      "return {apply = function(self, frame) print('frame') while true do end end}";
  const std::uint16_t port = free_loopback_port();
  const auto served = serve_lua_stage(dir.path() / "chain.json",
                                      {{"script", script}, {"time_budget_ms", 60000}}, port);
  ProgramRun& run = *served;
  ASSERT_TRUE(run.wait_for_output(kProgramListening)) << run.out() << run.err();
  TcpClient client(port);
  ASSERT_TRUE(client.connected());
  client.send("BM\n");
  ASSERT_TRUE(run.wait_for_output("[info] [kv] lua[chain 0]: frame")) << run.out();

  run.send_signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
  const auto lines = run.log_lines();
  const auto stop =
      std::find(lines.begin(), lines.end(), "[info] [kv] received signal 15, shutting down");
  ASSERT_NE(stop, lines.end()) << run.out();
  for (auto line = stop + 1; line != lines.end(); ++line) {
    EXPECT_EQ(line->find("lua[chain 0]"), std::string::npos) << *line;
  }
  EXPECT_EQ(lines.back(), "[info] [kv] kv_headless exited cleanly");
}

}  // namespace
}  // namespace kv::headless
