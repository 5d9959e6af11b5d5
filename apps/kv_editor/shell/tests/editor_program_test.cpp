// The built kv_editor as a child process, each run with its own application-data folder and
// a private X server for its window.

#include <arpa/inet.h>
#include <stdlib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/devices/profile_reader.h"
#include "loopback_client.h"
#include "program_runner.h"
#include "shell/editor_startup.h"
#include "test_support_temp_dir.h"
#include "window_tests/xvfb_display.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
using kv::headless::testing::ProgramRun;
using kv::headless::testing::TcpClient;
using nlohmann::json;
using namespace std::chrono_literals;

// Reads the bytes as they are, with no newline translation, so two reads can be compared byte for
// byte. A file that cannot be opened gives an empty string rather than an error, which json::parse
// then refuses by throwing.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A listening socket on 127.0.0.1 at a given port; invalid when the port is busy.
class PortHolder {
 public:
  // Never throws on a busy port: the descriptor is closed and left at -1, and the caller has to
  // ask valid(). SOCK_CLOEXEC keeps a started editor from inheriting the socket, so the port is
  // held by the test process alone.
  explicit PortHolder(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = kv::headless::testing::loopback(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 4) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~PortHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, and by the second time the number could belong
  // to another file.
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Nine consecutive loopback ports held at once, or none.
std::vector<std::unique_ptr<PortHolder>> hold_nine_ports(std::uint16_t* first) {
  // Only the first port is known to be free; the eight after it may be busy. Each failed attempt
  // drops its vector, which releases the ports it had gathered before the next base is tried.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const std::uint16_t base = kv::headless::testing::free_loopback_port();
    // The highest base let through is 65526. From 65527 on, the bound base + 9 is above 65535,
    // which the 16-bit p can never reach: it would wrap to 0 and the loop would run on.
    if (base > 65535 - 9) continue;
    std::vector<std::unique_ptr<PortHolder>> held;
    for (std::uint16_t p = base; p < base + 9; ++p) {
      auto holder = std::make_unique<PortHolder>(p);
      if (!holder->valid()) break;
      held.push_back(std::move(holder));
    }
    if (held.size() == 9) {
      *first = base;
      return held;
    }
  }
  // Here *first has not been written, so callers must check for an empty result before using it.
  return {};
}

// Runs the real program against one X display shared by the suite, while every test has a fresh
// data folder. A test starts a child, waits for its output or its exit, then looks at the text and
// files it left. The environment is set before any child starts, because a child gets its copy at
// launch.
class EditorProgram : public ::testing::Test {
 protected:
  // The children inherit the display and the leak suppressions for what the GL driver stack
  // keeps for the life of the process.
  static void SetUpTestSuite() {
    display_ = new kv::test::XvfbDisplay();
    std::string error;
    if (!display_->start(&error)) {
      std::fprintf(stderr, "no X server: %s\n", error.c_str());
      return;
    }
    ::setenv("DISPLAY", display_->display().c_str(), 1);
    ::setenv("LSAN_OPTIONS", KV_LSAN_WINDOW_OPTIONS, 1);
    // The launch update check goes to a closed loopback port, never outside.
    ::setenv("KV_UPDATE_URL_OVERRIDE", "https://127.0.0.1:9/manifest.json", 1);
  }
  // Cleared as well as deleted, since a repeated run of the suite calls the set-up again and
  // allocates a new display. The environment variables stay set.
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  static inline kv::test::XvfbDisplay* display_ = nullptr;

  EditorProgram()
      : appdata_("APPDATA", dir_.path().c_str()), xdg_("XDG_CONFIG_HOME", dir_.path().c_str()) {}

  // Has to match the folder the program itself uses below the data root. Were it different, the
  // checks that a file does not exist would pass without testing anything.
  fs::path app_dir() const { return dir_.path() / "Orvane" / "LumaroStudio"; }

  // Returns while the child may still be running, so a test must wait for its output or exit
  // before it looks at results.
  std::unique_ptr<ProgramRun> start(std::vector<std::string> args) {
    return std::make_unique<ProgramRun>(KV_EDITOR_PATH, args);
  }

  // Starts a server on an ephemeral loopback port and waits until it is ready.
  std::unique_ptr<ProgramRun> start_serving(std::vector<std::string> extra = {}) {
    // Port 0 lets the system choose, so several editors can serve side by side without competing
    // for a port. The real number is found in the log by listening_port().
    std::vector<std::string> args = {"--host", "127.0.0.1", "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto run = start(args);
    // A sanitised editor on a busy machine can take well over the usual 20 s to boot.
    EXPECT_TRUE(run->wait_for_output("] Ready\n", std::chrono::seconds(120)))
        << run->out() << run->err();
    // Also reached after a timeout: gtest's ASSERT macros work only in functions returning void,
    // so the failure is recorded and the caller still gets the run.
    return run;
  }

  // Finds the port in the program's log, or nothing if no server has reported listening. Call it
  // once the editor is ready, when the line has been printed.
  static std::optional<std::uint16_t> listening_port(const ProgramRun& run) {
    const std::string marker = "TcpServer listening on 127.0.0.1:";
    const auto at = run.out().find(marker);
    if (at == std::string::npos) return std::nullopt;
    // stoi stops at the first character that is not a digit, so the log text after the number does
    // no harm: "40123\n[info]" gives 40123.
    return static_cast<std::uint16_t>(std::stoi(run.out().substr(at + marker.size())));
  }

  // Declared before the two variables because their initialisers read its path. Destruction runs
  // in reverse, so they go before the folder does.
  kv::test::TempDir dir_;
  kv::test::ScopedEnv appdata_;
  kv::test::ScopedEnv xdg_;
};

TEST_F(EditorProgram, HelpAndDeviceList) {
  // Help wins over the device list in either order, and the whole of stdout must be the usage
  // text, so any stray log line fails the test.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--help", "--list-devices"}, {"--list-devices", "--help"}}) {
    auto run = start(args);
    EXPECT_EQ(run->wait_exit(), 0) << args[0];
    EXPECT_EQ(run->out(), usage_text()) << args[0];
    EXPECT_EQ(run->err(), "") << args[0];
  }
  auto run = start({"--list-devices"});
  EXPECT_EQ(run->wait_exit(), 0);
  EXPECT_EQ(run->out(), device_list_text());
  // A literal on purpose: the line above compares the program with the same function it prints
  // from, and would not notice a change in that function.
  EXPECT_EQ(run->out().substr(0, 6), "msr1a\n");
  EXPECT_FALSE(fs::exists(app_dir() / "editor_prefs.json"));
}

TEST_F(EditorProgram, EveryFailureRowExitsOneWithItsText) {
  const auto missing_profile = dir_.path() / "missing.json";
  // The loader is called here on the same missing path, so the expected text follows the loader's
  // own wording. The fresh folder guarantees that the load fails and error() holds a message.
  const auto loader_message =
      kv::devices::profile::load_profile_file(missing_profile).error().message;
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  // The port rows fail at different points: "abc" has no digits, 99999999999 does not fit an int,
  // and 70000 parses but is above 65535. The row with --help and --bogus shows that an unknown
  // argument is reported even when help was asked for.
  const Row rows[] = {
      {{"--host"}, "fatal: missing value for --host\n"},
      {{"--port", "abc"}, "fatal: invalid stoi argument\n"},
      {{"--port", "99999999999"}, "fatal: stoi argument out of range\n"},
      {{"--port", "70000"}, "fatal: port out of range (0 to 65535): 70000\n"},
      {{"--frobnicate"}, "fatal: unknown argument: --frobnicate\n"},
      {{"--help", "--bogus"}, "fatal: unknown argument: --bogus\n"},
      {{"a.lmx", "b.lwr"}, "fatal: multiple file paths given; expected at most one: b.lwr\n"},
      {{"--device", missing_profile.string()},
       "failed to load device profile: " + loader_message + "\n"},
      {{"--device-name", "nope"}, "no profile named 'nope'\n"},
  };
  for (const auto& row : rows) {
    auto run = start(row.args);
    EXPECT_EQ(run->wait_exit(), 1) << row.args[0];
    EXPECT_EQ(run->err(), row.err) << row.args[0];
  }
  // Nothing was claimed or written by any of them.
  EXPECT_FALSE(fs::exists(app_dir() / "instances"));
}

TEST_F(EditorProgram, ServesClaimsAndQuitsCleanlyOnSigterm) {
  auto run = start_serving({"--device-name", "mwr4c_xt", "--workspace", "simulation"});
  // The claim file is named after the editor's process id. It can be read at once because
  // start_serving has already waited for the ready line.
  const auto claim_path = app_dir() / "instances" / (std::to_string(run->pid()) + ".json");
  const json claim = json::parse(read_all(claim_path));
  // Compares the whole object, so an added key fails too. The slot is 1 because the data folder is
  // new and no other editor has claimed one in it.
  EXPECT_EQ(claim, (json{{"app", "lumaro-studio"},
                         {"pid", run->pid()},
                         {"slot", 1},
                         {"window_title", "editor"},
                         {"workspace", "simulation"}}));

  const auto port = listening_port(*run);
  ASSERT_TRUE(port);
  TcpClient client(*port);
  ASSERT_TRUE(client.connected());
  client.send("GF0000000201\n");
  const std::string reply = client.read_reply();
  // Echo, status, then the I/O line: inputs and outputs both 0x3FFFF, all channels off.
  const auto first = reply.find('\n');
  // One assertion covers both searches: with no newline at all, first is npos, first + 1 wraps to
  // 0, and this search finds nothing either.
  const auto second = reply.find('\n', first + 1);
  ASSERT_NE(second, std::string::npos) << reply;
  EXPECT_EQ(reply.substr(0, first), "GF0000000201");
  // Each 18-bit word is sent as three characters of six bits, each offset by 0x30. Six set bits
  // give 0x3F + 0x30 = 0x6F, which is 'o', so two full words make six of them.
  EXPECT_EQ(reply.substr(second + 1, 6), "oooooo") << reply;

  // The signal must lead to an ordinary exit: status 0, preferences written and the claim removed.
  run->send_signal(SIGTERM);
  EXPECT_EQ(run->wait_exit(), 0) << run->err();
  EXPECT_TRUE(fs::exists(app_dir() / "editor_prefs.json"));
  EXPECT_FALSE(fs::exists(claim_path));
}

TEST_F(EditorProgram, UnknownLogLevelWarnsAndRunsAtInfo) {
  auto run = start_serving({"--log-level", "WARN"});
  EXPECT_EQ(run->err(), "warning: unknown --log-level 'WARN'; falling back to 'info'\n");
  // An info line in the output shows that the fallback level is really in force, not just
  // announced.
  EXPECT_NE(run->out().find("[info] [kv] Lumaro Studio 1.0.1\n"), std::string::npos);
  run->send_signal(SIGINT);
  EXPECT_EQ(run->wait_exit(), 0);
}

TEST_F(EditorProgram, TakenPortMovesToTheNextOne) {
  const std::uint16_t port = kv::headless::testing::free_loopback_port();
  PortHolder taken(port);
  ASSERT_TRUE(taken.valid());
  // Not start_serving(), which asks for port 0 and so could never meet the taken port.
  auto run = start({"--host", "127.0.0.1", "--port", std::to_string(port)});
  ASSERT_TRUE(run->wait_for_output("] Ready\n", 120s)) << run->out();
  const auto bound = listening_port(*run);
  ASSERT_TRUE(bound);
  EXPECT_GT(*bound, port);
  // A range, not port + 1, because other programs on the machine may hold some of the ports that
  // follow.
  EXPECT_LE(*bound, port + 8);
  const std::string line = "[info] [kv] ZEVA server bound to port " + std::to_string(*bound) +
                           " (port " + std::to_string(port) + " was already in use)";
  const auto lines = run->log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << run->out();
  run->send_signal(SIGTERM);
  EXPECT_EQ(run->wait_exit(), 0);
}

TEST_F(EditorProgram, AllNinePortsTakenStillQuitsPromptly) {
  std::uint16_t first = 0;
  // Keep this vector alive to the end of the test: its holders are what keeps the ports busy.
  const auto held = hold_nine_ports(&first);
  if (held.empty()) GTEST_SKIP() << "no nine consecutive free loopback ports";
  auto run = start({"--host", "127.0.0.1", "--port", std::to_string(first)});
  // Readiness does not depend on the server: the editor comes up without one and logs the error
  // checked next.
  ASSERT_TRUE(run->wait_for_output("] Ready\n", 120s)) << run->out();
  EXPECT_NE(run->out().find("[error] [kv] failed to start TCP server: "), std::string::npos)
      << run->out();
  EXPECT_EQ(run->out().find("TcpServer listening on"), std::string::npos);
  run->send_signal(SIGTERM);
  EXPECT_EQ(run->wait_exit(), 0) << run->out();
}

TEST_F(EditorProgram, SlotsOfLiveEditorsAndTheClaimOfAKilledOne) {
  auto first = start_serving();
  // Started only after the first is ready, so the order of the slots is certain.
  auto second = start_serving();
  const auto instances = app_dir() / "instances";
  const auto first_claim = instances / (std::to_string(first->pid()) + ".json");
  EXPECT_EQ(json::parse(read_all(first_claim))["slot"], 1);
  EXPECT_EQ(json::parse(read_all(instances / (std::to_string(second->pid()) + ".json")))["slot"],
            2);

  // SIGKILL cannot be caught, so the editor has no chance to remove its claim.
  first->send_signal(SIGKILL);
  // Waiting also matters for the next start: until it is reaped, a killed child keeps its process
  // id as a zombie.
  EXPECT_EQ(first->wait_exit(), -1);  // reaped; its claim file stays behind
  EXPECT_TRUE(fs::exists(first_claim));

  auto third = start_serving();
  EXPECT_FALSE(fs::exists(first_claim));
  // The third editor clears the dead claim and takes the freed slot 1, although slot 2 is still in
  // use.
  EXPECT_EQ(json::parse(read_all(instances / (std::to_string(third->pid()) + ".json")))["slot"], 1);

  for (auto* run : {second.get(), third.get()}) {
    run->send_signal(SIGTERM);
    EXPECT_EQ(run->wait_exit(), 0);
  }
  EXPECT_TRUE(fs::is_empty(instances));
}

TEST_F(EditorProgram, SettingsWrittenBackAtExit) {
  fs::create_directories(app_dir());
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // the editor starts.
  std::ofstream(app_dir() / "shell_prefs.json") << R"({"theme": "Dark", "ui_density": "advanced"})";
  std::ofstream(app_dir() / "editor_prefs.json") << json{
      {"theme_choice", "dark"},
      {"ui_scale", 1.25},
      {"window.x", 40},
      {"window.y", 60},
      {"window.width", 1600},
      {"window.height", 900},
      {"window.maximized", true},
      {"measurement.distance_unit", "mm"},
      {"measurement.angle_unit", "rad"},
      {"tools.last_obstacle", "obstacle_line"},
      {"update.check_on_launch", false}}.dump();
  const std::string shell_prefs_before = read_all(app_dir() / "shell_prefs.json");
  auto run = start_serving();
  run->send_signal(SIGTERM);
  ASSERT_EQ(run->wait_exit(), 0);

  const json saved = json::parse(read_all(app_dir() / "editor_prefs.json"));
  // Only 11 keys were put in, so the exit writes the full set and not just what it read. Adding or
  // removing a preference changes this count.
  EXPECT_EQ(saved.size(), 48U);
  // One of three values that do not come back as given: "dark" becomes "system", and below "mm"
  // becomes an empty string and "rad" becomes "deg". The other eight are kept.
  EXPECT_EQ(saved["theme_choice"], "system");
  EXPECT_EQ(saved["ui_scale"], 1.25);
  EXPECT_EQ(saved["window.x"], 40);
  EXPECT_EQ(saved["window.y"], 60);
  EXPECT_EQ(saved["window.width"], 1600);
  EXPECT_EQ(saved["window.height"], 900);
  EXPECT_EQ(saved["window.maximized"], true);
  EXPECT_EQ(saved["measurement.distance_unit"], "");
  EXPECT_EQ(saved["measurement.angle_unit"], "deg");
  EXPECT_EQ(saved["tools.last_obstacle"], "obstacle_line");
  EXPECT_EQ(saved["update.check_on_launch"], false);
  // Whether the canvas camera was saved depends on whether a frame reached the screen before
  // the signal; either way the key is written and a saved camera carries a usable zoom.
  ASSERT_TRUE(saved.contains("canvas.camera.saved"));
  if (saved["canvas.camera.saved"] == true) {
    EXPECT_GT(saved["canvas.camera.zoom"].get<double>(), 0.0);
  }
  // Unchanged preferences are not rewritten.
  EXPECT_EQ(read_all(app_dir() / "shell_prefs.json"), shell_prefs_before);
}

}  // namespace
}  // namespace kv::editor
