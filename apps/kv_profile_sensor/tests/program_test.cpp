/*
 * Tests the whole program, from the command line to the written file. Runs that end before any
 * connection go through run_here, which calls run_program in this process with string streams;
 * runs that connect start the built tool as a child process and check its exit code, output and
 * output file. The sensor at the other end is the headless emulator, a scripted FakeScanner or a
 * RawPeer that misbehaves, reached over the loopback address. Output files go to a temporary
 * folder.
 */
#include "kv/profile_sensor/program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kv/devices/profile_reader.h"
#include "kv/network/testing/fake_scanner.h"
#include "kv/profile_sensor/options.h"
#include "loopback_client.h"
#include "probe_peer.h"
#include "program_runner.h"
#include "test_support_temp_dir.h"

namespace kv::profile_sensor {
namespace {

using kv::headless::testing::free_loopback_port;
using kv::headless::testing::ProgramRun;
using kv::headless::testing::TcpClient;
using kv::network::testing::FakeScanner;
using kv::network::testing::FakeScannerModel;
using kv::network::testing::standard_script;

// What one in-process run returned and printed; -1 is not an exit code of the program, so it marks
// a run that never finished.
struct InProcess {
  int code = -1;
  std::string out;
  std::string err;
};

// The program name goes in first because parse_options skips argv[0]. The pointers are taken only
// after that insert, which could move the strings, and args stays alive and unchanged until
// run_program returns.
InProcess run_here(std::vector<std::string> args) {
  args.insert(args.begin(), "kv_profile_sensor");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out;
  std::ostringstream err;
  InProcess r;
  r.code = run_program(static_cast<int>(argv.size()), argv.data(), out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

std::string usage() {
  std::ostringstream s;
  print_usage(s);
  return s.str();
}

// Binary mode keeps the line ends as they are in the file, which the checks on its last bytes rely
// on.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Exceptions from parsing give code 1 and "fatal: ", while a missing output path or an unknown
// baseline gives code 2 and "error: ". Every case ends before a connection is made.
TEST(ProfileSensorProgramTest, OptionOutcomes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // The second row shows that --help does not end parsing. Port 8080x is accepted as 8080, so that
  // run gets as far as the missing output path.
  const Case cases[] = {
      {{"--port", "1", "--help"}, 0, ""},
      {{"--help", "--bogus"}, 1, "fatal: unknown argument: --bogus\n"},
      {{"--port", "0", "--help"}, 1, "fatal: --port must be in [1, 65535]: 0\n"},
      {{"--port", "70000"}, 1, "fatal: --port must be in [1, 65535]: 70000\n"},
      {{"--port", "abc"}, 1, "fatal: --port must be an integer: abc\n"},
      {{"--port", "99999999999"}, 1, "fatal: --port must be an integer: 99999999999\n"},
      {{"--timeout-ms", "0"}, 1, "fatal: --timeout-ms must be > 0\n"},
      {{"--timeout-ms", "x"}, 1, "fatal: --timeout-ms must be an integer: x\n"},
      {{"--mode", "xy"}, 1, "fatal: --mode must be one of: md|me|nd|ne\n"},
      {{"--host"}, 1, "fatal: missing value for --host\n"},
      {{"--port", "8080x"}, 2, "error: --output is required\n\n"},
      {{"--output", "x.json", "--baseline-device-name", "nope"},
       2,
       "error: invalid --baseline-device-name: no profile named 'nope'\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_here(c.args);
    EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ(run_here({"--help", "--list-devices"}).out, usage());
  // The usage text goes to standard output even in this failing run; only the error line goes to
  // the other stream.
  EXPECT_EQ(run_here({}).out, usage());
  const auto list = run_here({"--list-devices"});
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out.rfind("msr1a\n", 0), 0u) << list.out;
}

TEST(ProfileSensorProgramTest, ModeParsing) {
  EXPECT_EQ(parse_mode("ND"), (kv::devices::ScanMode{1, 1, 0, 0}));
  EXPECT_EQ(parse_mode("distance-intensity"), (kv::devices::ScanMode{1, 0, 1, 0}));
  EXPECT_EQ(parse_mode("Multiecho-Intensity"), (kv::devices::ScanMode{1, 1, 1, 0}));
  EXPECT_EQ(mode_name(parse_mode("ne")), "Multi-echo + intensity");
  // leading_int skips the blank and the plus sign and stops at the x, which leaves 8080.
  EXPECT_EQ(parse_options(3, std::vector<const char*>{"p", "--port", " +8080x"}.data()).port, 8080);
}

// VV and PP as a client sees them.
std::string identity_replies(std::uint16_t port) {
  TcpClient client(port);
  if (!client.connected()) return "no connection";
  client.send("VV\n");
  std::string vv = client.read_reply();
  client.send("PP\n");
  return vv + client.read_reply();
}

// The emulator running as a child process on a free loopback port, which the tests pass on to the
// tool. Callers must check ready before connecting.
struct Headless {
  explicit Headless(std::vector<std::string> args) : port(free_loopback_port()) {
    args.insert(args.end(), {"--host", "127.0.0.1", "--port", std::to_string(port)});
    run = std::make_unique<ProgramRun>(KV_HEADLESS_BIN, args);
    // Waiting for this line keeps a client from connecting before the server listens.
    ready = run->wait_for_output("TcpServer listening on ");
  }
  std::uint16_t port;
  std::unique_ptr<ProgramRun> run;
  bool ready = false;
};

// A round trip: the tool profiles the emulator, a second emulator is started from the written
// file, and both must give the same VV and PP replies. The baseline given to the tool has the same
// name as the profile the emulator runs, so fields the sensor does not report start out equal.
TEST(ProfileSensorProgramTest, ProfilesTheEmulatedScannerAndTheFileServesTheSameIdentity) {
  kv::test::TempDir dir;
  for (const char* name : {"msr1a", "msr3a", "mwr4c_xt"}) {
    Headless original({"--device-name", name});
    ASSERT_TRUE(original.ready) << original.run->err();
    // The folder named after the device is not made here, so the tool has to create it.
    const auto output = dir.path() / name / "profile.json";
    ProgramRun tool(KV_PROFILE_SENSOR_PATH,
                    {"--host", "127.0.0.1", "--port", std::to_string(original.port),
                     "--baseline-device-name", name, "--output", output.string()});
    ASSERT_EQ(tool.wait_exit(std::chrono::seconds(60)), 0) << tool.out() << tool.err();
    const std::string out = tool.out();
    EXPECT_NE(
        out.find("Connecting to 127.0.0.1:" + std::to_string(original.port) + " in Distance mode"),
        std::string::npos);
    EXPECT_NE(out.find("Handshake complete, capturing profile data"), std::string::npos);
    for (const auto command :
         {"GD", "MD", "GE", "ME", "HD", "ND", "HE", "NE", "GF", "GG", "MF", "MG"}) {
      EXPECT_NE(out.find(std::string("probe ") + command + " -> status "), std::string::npos)
          << command << "\n"
          << out;
    }
    EXPECT_NE(out.find("Profile written: " + output.string() + "\n"), std::string::npos) << out;
    auto written = kv::devices::profile::load_profile_file(output);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_NE(
        out.find("Sensor: " + written->identity.model + " / SN " + written->identity.serial + "\n"),
        std::string::npos)
        << out;
    EXPECT_EQ(written->network.default_port, original.port);
    const std::string text = read_all(output);
    EXPECT_EQ(text.substr(0, 2), "{\n");
    // The last section and the whole object close on separate lines, and exactly one line feed
    // follows.
    EXPECT_EQ(text.substr(text.size() - 4), "}\n}\n");
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text[text.size() - 2], '\n');
    EXPECT_NE(text.find("\"wavelength_nm\": 905.0"), std::string::npos);

    Headless replay({"--device", output.string()});
    ASSERT_TRUE(replay.ready) << replay.run->err();
    EXPECT_EQ(identity_replies(replay.port), identity_replies(original.port)) << name;
  }
}

TEST(ProfileSensorProgramTest, SilentAndRefusingScannersEndWithTheirMessages) {
  kv::test::TempDir dir;
  const auto output = dir.path() / "p.json";
  {
    // Reads and drops everything, so the connection stays open with no answer. The loop ends when
    // the tool closes its side, which lets the peer's destructor join the thread.
    testing::RawPeer silent([](int fd) {
      char buf[256];
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
    });
    ProgramRun tool(KV_PROFILE_SENSOR_PATH,
                    {"--host", "127.0.0.1", "--port", std::to_string(silent.port()), "--timeout-ms",
                     "1500", "--output", output.string()});
    EXPECT_EQ(tool.wait_exit(std::chrono::seconds(30)), 1);
    EXPECT_EQ(tool.err().rfind("error: timed out waiting for sensor handshake after 1500 ms\n", 0),
              0u)
        << tool.err();
  }
  const std::uint16_t closed = free_loopback_port();
  ProgramRun refused(KV_PROFILE_SENSOR_PATH,
                     {"--host", "127.0.0.1", "--port", std::to_string(closed), "--timeout-ms",
                      "1500", "--output", output.string()});
  EXPECT_EQ(refused.wait_exit(std::chrono::seconds(30)), 1);
  // Whether the gateway gives up or keeps trying until the time-out is left open; in both cases
  // the reason must be printed.
  EXPECT_TRUE(refused.err().rfind("error: connection failed: ", 0) == 0 ||
              refused.err().rfind("error: timed out waiting for sensor handshake after 1500 ms\n"
                                  "last_error: ",
                                  0) == 0)
      << refused.err();
  EXPECT_FALSE(std::filesystem::exists(output));
}

// The time-out names what ended the run. A first connection that failed (here reset at once)
// is not it when a second connection came up and then merely went slow: the gateway's status
// text still holds the first failure, and the run must not blame it.
TEST(ProfileSensorProgramTest, ATimeOutAfterAReconnectDoesNotBlameTheEarlierFailure) {
  kv::test::TempDir dir;
  std::atomic<int> connections{0};
  testing::RawPeer peer([&](int fd) {
    if (connections++ == 0) {
      // Lingering for zero seconds makes the close send a reset instead of an orderly end.
      const linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      return;  // closed with a reset
    }
    // Reads the handshake and never answers, until the tool gives up and closes.
    char buf[256];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  });
  ProgramRun tool(KV_PROFILE_SENSOR_PATH,
                  {"--host", "127.0.0.1", "--port", std::to_string(peer.port()), "--timeout-ms",
                   "2000", "--output", (dir.path() / "p.json").string()});
  EXPECT_EQ(tool.wait_exit(std::chrono::seconds(60)), 1);
  // Without a second connection the next check would not test a reconnect at all.
  ASSERT_GE(peer.accepted(), 2) << tool.err();
  // Compared in full, so a last_error line would fail it: reaching the handshake again cleared the
  // stored text.
  EXPECT_EQ(tool.err(), "error: timed out waiting for sensor handshake after 2000 ms\n");
}

// A reader of the tool's output that goes away (`| head -1`) must not cost the profile: the
// run goes on, writes the file, says once on standard error that its output has stopped, and
// ends as it would have.
TEST(ProfileSensorProgramTest, TheProfileIsWrittenWhenTheReaderOfItsOutputGoesAway) {
  kv::test::TempDir dir;
  Headless original({"--device-name", "msr1a"});
  ASSERT_TRUE(original.ready) << original.run->err();
  const auto output = dir.path() / "profile.json";
  ProgramRun tool(KV_PROFILE_SENSOR_PATH,
                  {"--host", "127.0.0.1", "--port", std::to_string(original.port), "--output",
                   output.string()});
  // Closed right after the start, so the tool's later writes meet a pipe with no reader. main
  // ignores the broken pipe signal, so they fail as ordinary errors and the run continues.
  tool.close_output();
  EXPECT_EQ(tool.wait_exit(std::chrono::seconds(60)), 0) << tool.err();
  EXPECT_EQ(tool.err(), "warning: standard output is closed; the log is no longer written there\n");
  auto written = kv::devices::profile::load_profile_file(output);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(written->identity.model, "MSR-1A");
}

// Two ways to fail: a profile that does not validate, and a path that cannot be created. In both
// the file already there must keep its contents.
TEST(ProfileSensorProgramTest, AFailedRunLeavesTheOutputPathAsItWas) {
  kv::test::TempDir dir;
  FakeScannerModel model;
  // geometry_usable looks at steps only, so 30000 over 20 passes it and is stopped later by
  // validate, after probing and before any write.
  model.dmin = 30000;  // above DMAX: the profile cannot be valid
  model.dmax = 20;
  FakeScanner scanner(standard_script(model));
  ASSERT_TRUE(scanner.listening());
  const auto output = dir.path() / "p.json";
  { std::ofstream(output) << "precious"; }
  ProgramRun tool(KV_PROFILE_SENSOR_PATH,
                  {"--host", "127.0.0.1", "--port", std::to_string(scanner.port()), "--output",
                   output.string()});
  EXPECT_EQ(tool.wait_exit(std::chrono::seconds(60)), 1) << tool.out() << tool.err();
  EXPECT_EQ(tool.err().rfind("error: generated profile is invalid: ", 0), 0u) << tool.err();
  EXPECT_EQ(read_all(output), "precious");
  // One entry in the folder means that no temporary file was left beside the output.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);

  // A folder that cannot be made: the write error, nothing created.
  scanner.set_script(standard_script());
  // The parent of this path is the ordinary file from above, so no folder can be made there.
  const auto blocked = output / "p.json";
  ProgramRun blocked_run(KV_PROFILE_SENSOR_PATH,
                         {"--host", "127.0.0.1", "--port", std::to_string(scanner.port()),
                          "--output", blocked.string()});
  EXPECT_EQ(blocked_run.wait_exit(std::chrono::seconds(60)), 1);
  EXPECT_EQ(blocked_run.err(), "error: failed writing profile JSON: could not create directory '" +
                                   output.string() + "': Not a directory\n");
  EXPECT_EQ(read_all(output), "precious");
}

// The gateway refuses a PP reply whose step window is inverted and never streams: the run
// ends at its time-out with the gateway's reason.
TEST(ProfileSensorProgramTest, AScannerThatNeverStreamsEndsAtTheTimeOutWithTheGatewaysReason) {
  kv::test::TempDir dir;
  FakeScannerModel model;
  model.amin = 725;
  model.amax = 44;
  FakeScanner scanner(standard_script(model));
  const auto output = dir.path() / "p.json";
  ProgramRun tool(KV_PROFILE_SENSOR_PATH,
                  {"--host", "127.0.0.1", "--port", std::to_string(scanner.port()), "--timeout-ms",
                   "1500", "--output", output.string()});
  EXPECT_EQ(tool.wait_exit(std::chrono::seconds(60)), 1);
  EXPECT_EQ(tool.out().find("Handshake complete"), std::string::npos);
  // The gateway's text reached the listener's on_state and was kept, so the time-out can name it.
  EXPECT_EQ(tool.err(),
            "error: timed out waiting for sensor handshake after 1500 ms\n"
            "last_error: PP reply missing geometry fields\n");
  EXPECT_FALSE(std::filesystem::exists(output));
}

// Identity texts that are not UTF-8 (the profile file holds only UTF-8) are repaired with
// U+FFFD and named in a warning; the run goes on and the file reads back.
TEST(ProfileSensorProgramTest, IdentityTextsThatAreNotUtf8AreRepairedAndNamed) {
  kv::test::TempDir dir;
  FakeScannerModel model;
  model.product = "\xffTSL-10LX";
  model.serial = "S\xfe";
  FakeScanner scanner(standard_script(model));
  ASSERT_TRUE(scanner.listening());
  const auto output = dir.path() / "p.json";
  ProgramRun tool(KV_PROFILE_SENSOR_PATH,
                  {"--host", "127.0.0.1", "--port", std::to_string(scanner.port()), "--output",
                   output.string()});
  ASSERT_EQ(tool.wait_exit(std::chrono::seconds(60)), 0) << tool.out() << tool.err();
  // Both streams are joined, so the check does not depend on where the log is written.
  const std::string printed = tool.out() + tool.err();
  for (const char* field : {"PROD", "SERI"}) {
    EXPECT_NE(printed.find(std::string("Sensor identity field ") + field +
                           " is not valid UTF-8; its invalid bytes became U+FFFD"),
              std::string::npos)
        << printed;
  }
  EXPECT_EQ(printed.find("field VEND"), std::string::npos) << printed;
  const std::string replacement = "\xEF\xBF\xBD";
  auto written = kv::devices::profile::load_profile_file(output);
  ASSERT_TRUE(written) << written.error().message;
  // Each invalid byte became one replacement character, and the valid text around it is untouched.
  EXPECT_EQ(written->identity.product, replacement + "TSL-10LX");
  EXPECT_EQ(written->identity.serial, "S" + replacement);
  EXPECT_EQ(written->identity.vendor, model.vendor);
  // The terminal sees the serial's bytes beyond ASCII escaped.
  EXPECT_NE(tool.out().find(" / SN S\\xef\\xbf\\xbd\n"), std::string::npos) << tool.out();
}

// The gateway's error text carries the scanner's status bytes; the terminal gets them escaped.
TEST(ProfileSensorProgramTest, TheScannersBytesInTheGatewaysErrorAreEscaped) {
  kv::test::TempDir dir;
  // A terminal would take this as an order to set its window title; the last byte is not valid
  // UTF-8.
  const std::string hostile = "\x1b]0;owned\x07\xff";
  // The scanner's lambda holds this by reference, so it is declared first and outlives the
  // scanner.
  auto standard = standard_script();
  FakeScanner scanner([&](FakeScanner& self, std::string_view line) -> std::string {
    // The default mode starts its stream with MD, so only that answer is replaced and the other
    // commands get their normal replies. The last character of the line, its line feed, is cut off
    // before the echo is built.
    if (line.substr(0, 2) == "MD")
      return kv::network::testing::status_reply(line.substr(0, line.size() - 1), hostile);
    return standard(self, line);
  });
  ASSERT_TRUE(scanner.listening());
  ProgramRun tool(KV_PROFILE_SENSOR_PATH,
                  {"--host", "127.0.0.1", "--port", std::to_string(scanner.port()), "--timeout-ms",
                   "1500", "--output", (dir.path() / "p.json").string()});
  EXPECT_EQ(tool.wait_exit(std::chrono::seconds(60)), 1);
  const std::string err = tool.err();
  EXPECT_NE(err.find("\\x1b]0;owned\\x07\\xff"), std::string::npos) << err;
  EXPECT_EQ(err.find(hostile), std::string::npos) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

}  // namespace
}  // namespace kv::profile_sensor
