/*
 * Drives the connection view model against three kinds of gateway: a scripted one whose phase is
 * set by hand, the real service over a pseudo-terminal, and the real service over loopback TCP.
 * The view model fills a config from its public fields on connect(), then moves on in tick(),
 * which reads the gateway's phase and decides on the next baud rate, the narrowed scan window or
 * the host to restore. Tests therefore set the phase first and tick afterwards. The rest covers
 * port labels, address parsing, the network check, the change of sensor address and the
 * diagnostics text.
 */
#include "view_models/connection_view_model.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "services/tests/live_link_test_support.h"
#include "settings/gateway_settings_file.h"

namespace kv::editor {
namespace {

using kv::network::testing::FakeScanner;
using kv::network::testing::standard_script;
using testing::GatewayRig;
using testing::HeadlessScanner;
using testing::wait_until;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A gateway whose link state the test scripts frame by frame; a connect changes nothing by
// itself, as a real link whose new attempt has not reported yet.
class ScriptedGateway final : public IGatewayService {
 public:
  GatewayStatus status() const override {
    GatewayStatus s;
    s.host = host;
    return s;
  }
  kv::devices::GatewayPhase connection_phase() const override {
    // The phase is held as a plain number so that a table row can list a whole connection as a
    // series of small integers.
    return static_cast<kv::devices::GatewayPhase>(phase);
  }
  void connect(kv::devices::GatewayConfig config) override { connects.push_back(config); }
  void disconnect() override { ++disconnects; }
  void set_mode(kv::devices::GatewayScanMode) override {}
  void set_scan_window(kv::devices::GatewayScanWindow window) override {
    windows.push_back(window);
  }
  void request_ip_change(IpChangeRequest, IpChangeCallback done) override {
    // Held, not called, so a test chooses when the answer comes and on which thread. A request
    // that reaches the gateway replaces the callback held before.
    ip_done = std::move(done);
  }
  void reboot_sensor() override {}
  std::optional<kv::devices::GatewayIdentity> identity() const override { return std::nullopt; }
  std::optional<kv::devices::GatewayGeometry> geometry() const override { return geo; }
  std::uint16_t supported_scan_commands() const override { return 0; }
  kv::runtime::modules::GatewayModule& module() override { return module_; }
  const kv::runtime::modules::GatewayModule& module() const override { return module_; }
  Signal<>& changed() override { return changed_; }

  std::uint8_t phase = 0;
  std::string host;
  std::optional<kv::devices::GatewayGeometry> geo;
  std::vector<kv::devices::GatewayConfig> connects;
  std::vector<kv::devices::GatewayScanWindow> windows;
  int disconnects = 0;
  IpChangeCallback ip_done;

 private:
  kv::runtime::modules::GatewayModule module_;
  Signal<> changed_;
};

// A scan stream that never delivers: there is no current frame and the version stays 0, so
// whatever the view model does in these tests comes from the gateway alone.
class NoScans final : public IScanStream {
 public:
  void poll() override {}
  const kv::devices::ScanFrame* current() const override { return nullptr; }
  std::uint64_t version() const override { return 0; }
  kv::simulation::SnapshotHandle::Latest latest() const override { return {}; }
  void reset() override {}
  Signal<std::uint64_t>& frame_arrived() override { return arrived_; }

 private:
  Signal<std::uint64_t> arrived_;
};

// One scripted connection. The phases are played one a tick after connect(), then the baud rates
// of all configs the gateway received are compared with attempts, the first connect included.
struct SpeedCase {
  const char* name;
  kv::network::TransportKind transport;
  bool automatic;
  std::uint32_t last_serial_baud;
  std::uint32_t baud_rate;
  std::vector<std::uint8_t> phases;  // one a tick
  std::vector<std::uint32_t> attempts;
  std::uint32_t final_last_serial_baud;
};

TEST(ConnectionViewModel, SpeedDetectionTriesEachRateOnceUntilOneStreams) {
  using kv::network::TransportKind;
  // The remembered rate leads and the others follow in the order of kBaudRates, without a second
  // 115200.
  const std::vector<std::uint32_t> all_from_115200 = {115200, 57600, 19200, 250000, 500000, 750000};
  // In the 19200 row the first 5 moves on to 57600, the 5 right after it is ignored, the 5 after
  // the next 1 moves on to 19200, and 3 keeps that rate. In the row where no rate works, the two
  // opening 5s make one move and the five pairs of 1 and 5 make the other four moves and then the
  // end, so all six rates are tried and the remembered speed stays 115200. The 9600 in baud_rate
  // is not tried in these rows, since detection starts from last_serial_baud.
  const SpeedCase cases[] = {
      {"last 57600 goes first", TransportKind::Serial, true, 57600, 9600, {1, 3}, {57600}, 57600},
      // The stale gave-up right after a retry does not skip a rate.
      {"a sensor at 19200",
       TransportKind::Serial,
       true,
       115200,
       9600,
       {1, 5, 5, 1, 5, 1, 3},
       {115200, 57600, 19200},
       19200},
      {"no rate works",
       TransportKind::Serial,
       true,
       115200,
       9600,
       {5, 5, 1, 5, 1, 5, 1, 5, 1, 5, 1, 5, 5, 5},
       all_from_115200,
       115200},
      {"fixed serial speed is remembered",
       TransportKind::Serial,
       false,
       115200,
       38400,
       {1, 3},
       {38400},
       38400},
      {"TCP never touches the serial speed",
       TransportKind::Tcp,
       false,
       115200,
       38400,
       {1, 3},
       {38400},
       115200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedGateway gateway;
    NoScans scans;
    ConnectionViewModel vm(gateway, scans, {});
    vm.transport = c.transport;
    vm.serial_port = "/dev/ttyUSB0";
    vm.serial_baud_auto = c.automatic;
    vm.last_serial_baud = c.last_serial_baud;
    vm.baud_rate = c.baud_rate;
    vm.connect();
    // connect() has already sent the first attempt here, yet the candidate list still holds that
    // rate. A budget of 1 makes the gateway report a wrong rate after a single attempt, which lets
    // detection go on to the next.
    if (c.automatic) {
      std::vector<std::uint32_t> expected = {c.last_serial_baud};
      for (const auto rate : ConnectionViewModel::kBaudRates) {
        if (rate != c.last_serial_baud) expected.push_back(rate);
      }
      EXPECT_EQ(vm.baud_candidates, expected);
      EXPECT_TRUE(vm.baud_probing);
      ASSERT_EQ(gateway.connects.size(), 1U);
      EXPECT_EQ(gateway.connects[0].attempt_budget, 1);
    }
    for (const auto phase : c.phases) {
      gateway.phase = phase;
      vm.tick();
    }
    std::vector<std::uint32_t> attempts;
    for (const auto& config : gateway.connects) attempts.push_back(config.baud_rate);
    EXPECT_EQ(attempts, c.attempts);
    // Starts at 1 to look at the retries alone: each must carry the same port and handshake
    // options as the first attempt and differ in its rate. Rows with a fixed speed connect once
    // and skip the loop.
    for (std::size_t i = 1; i < gateway.connects.size(); ++i) {
      EXPECT_EQ(gateway.connects[i].attempt_budget, 1);
      EXPECT_TRUE(gateway.connects[i].prelude_qt && gateway.connects[i].prelude_zeva2 &&
                  gateway.connects[i].prelude_probe);
      EXPECT_EQ(gateway.connects[i].serial_port, "/dev/ttyUSB0");
    }
    EXPECT_EQ(vm.last_serial_baud, c.final_last_serial_baud);
    EXPECT_FALSE(vm.baud_probing);
    EXPECT_TRUE(vm.baud_candidates.empty());
  }
}

// A scanner on the master side of a pseudo-terminal: answers the handshake line by line and
// acknowledges any scan request, as the loopback fake does over TCP.
class PtyScanner {
 public:
  // If openpty fails the path stays empty and no thread starts, which the test checks before using
  // the scanner. Raw mode is set before the thread runs, because a terminal in its default mode
  // would echo the answers back and translate line ends.
  PtyScanner() {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    path_ = name;
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    thread_ = std::thread([this] { serve_(); });
  }
  // The thread reads master_, so it has to be joined before the descriptors are closed. It sees
  // the cleared flag within one poll timeout, about 20 ms.
  ~PtyScanner() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  const std::string& path() const { return path_; }
  int slave() const { return slave_; }

 private:
  void serve_() {
    const kv::network::testing::FakeScannerModel model;
    std::string pending;
    while (running_) {
      pollfd p{master_, POLLIN, 0};
      // The short timeout brings the loop back to running_ even when nothing is sent; a blocking
      // read would leave the destructor waiting in join().
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[512];
      const auto got = ::read(master_, buf, sizeof buf);
      if (got <= 0) continue;
      // A read may end in the middle of a command or hold several, so bytes gather here and the
      // loop below takes out whole lines. An unfinished line waits for the next read.
      pending.append(buf, static_cast<std::size_t>(got));
      for (auto at = pending.find('\n'); at != std::string::npos; at = pending.find('\n')) {
        const std::string line = pending.substr(0, at);
        pending.erase(0, at + 1);
        std::string answer;
        if (line == "VV") {
          answer = kv::network::testing::vv_reply(model);
        } else if (line == "PP") {
          answer = kv::network::testing::pp_reply(model);
        } else if (line == "II") {
          answer = kv::network::testing::ii_reply(model);
        } else if (!line.empty()) {
          // Commands of two letters other than QT get status 0C; QT and the longer commands, such
          // as a scan request with its parameters, get 00.
          answer = kv::network::testing::status_reply(
              line, line.size() == 2 && line != "QT" ? "0C" : "00");
        }
        // The negation uses the result of write, since some compilers still warn about an ignored
        // result after a plain cast to void.
        if (!answer.empty()) (void)!::write(master_, answer.data(), answer.size());
      }
    }
  }

  int master_ = -1;
  // Kept open for the scanner's whole life. On Linux, reads on the master fail once no slave
  // descriptor is open, and the test also reads the line speed through this one.
  int slave_ = -1;
  std::string path_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

TEST(ConnectionViewModel, SpeedDetectionOverAPseudoTerminal) {
  PtyScanner scanner;
  ASSERT_FALSE(scanner.path().empty());
  GatewayRig rig;
  ASSERT_TRUE(rig.attach());
  GatewayServiceImpl service(rig.gateway);
  NoScans scans;
  ConnectionViewModel vm(service, scans, {});
  vm.transport = kv::network::TransportKind::Serial;
  vm.serial_port = scanner.path();
  vm.serial_baud_auto = true;
  // A pseudo-terminal passes bytes at whatever speed is set, so the first rate tried succeeds.
  // That makes this test about the remembered rate being used first and really set on the port,
  // not about skipping wrong rates.
  vm.last_serial_baud = 57600;
  vm.baud_rate = 9600;
  vm.connect();
  EXPECT_EQ(vm.baud_rate, 57600U);
  EXPECT_TRUE(vm.baud_probing);
  // Detection moves on in tick(), so the wait has to call it; waiting on the flag alone would not
  // end.
  ASSERT_TRUE(wait_until([&] {
    vm.tick();
    return !vm.baud_probing;
  }));
  EXPECT_EQ(service.connection_phase(), kv::devices::GatewayPhase::Complete);
  EXPECT_EQ(vm.last_serial_baud, 57600U);
  EXPECT_TRUE(vm.baud_candidates.empty());
  termios t{};
  ASSERT_EQ(::tcgetattr(scanner.slave(), &t), 0);
  // The speed belongs to the terminal, not to one descriptor, so the scanner's own slave
  // descriptor shows what the service set when it opened the path.
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B57600));
  service.disconnect();
}

TEST(ConnectionViewModel, NarrowsTheWindowOncePerConnect) {
  ScriptedGateway gateway;
  NoScans scans;
  ConnectionViewModel vm(gateway, scans, {});
  vm.window = {0, 1080, 2, 1};
  vm.prelude_qt = false;
  vm.connect();
  ASSERT_EQ(gateway.connects.size(), 1U);
  EXPECT_FALSE(gateway.connects[0].prelude_qt);
  EXPECT_EQ(gateway.connects[0].mode.continuous, 1);
  gateway.geo = kv::devices::GatewayGeometry{44, 725, 384, 1024, 2400, 20, 30000};
  gateway.phase = 3;
  vm.tick();
  vm.tick();
  ASSERT_EQ(gateway.windows.size(), 1U);
  // The asked range 0 to 1080 is cut to the sensor's 44 to 725, and the last two values pass
  // through unchanged. The second tick in the same phase sends nothing more.
  EXPECT_EQ(gateway.windows[0], (kv::devices::GatewayScanWindow{44, 725, 2, 1}));
  EXPECT_EQ(vm.applied_window, gateway.windows[0]);
  EXPECT_TRUE(vm.window_auto_applied);
  // A new connect allows the narrowing again. The phase is still 3, so the next tick sends the
  // second window.
  vm.connect();
  vm.tick();
  EXPECT_EQ(gateway.windows.size(), 2U);
}

TEST(ConnectionViewModel, DiagnosisActionsToggleOptions) {
  using Kind = DiagnosisActionKind;
  ScriptedGateway gateway;
  NoScans scans;
  ConnectionViewModel vm(gateway, scans, ConnectionViewModel::Platform{});
  vm.apply_diagnosis_action(Kind::toggle_option, "probe");
  EXPECT_FALSE(vm.prelude_probe);
  EXPECT_TRUE(gateway.connects.empty());  // nothing to restart without a connection
  // An unknown option name changes nothing: probe stays off from the call before and the other two
  // stay on.
  vm.apply_diagnosis_action(Kind::toggle_option, "other");
  EXPECT_TRUE(vm.prelude_qt && vm.prelude_zeva2 && !vm.prelude_probe);
  // With a connection in this phase a changed option takes effect through a restart, one
  // disconnect and one connect whose config already has the new value.
  gateway.phase = 4;
  vm.apply_diagnosis_action(Kind::toggle_option, "qt");
  EXPECT_FALSE(vm.prelude_qt);
  EXPECT_EQ(gateway.disconnects, 1);
  ASSERT_EQ(gateway.connects.size(), 1U);
  EXPECT_FALSE(gateway.connects[0].prelude_qt);
  // Copying is the panel's: the view model neither copies nor toggles for it.
  vm.apply_diagnosis_action(Kind::copy_text, "qt");
  EXPECT_FALSE(vm.prelude_qt);
  EXPECT_EQ(gateway.connects.size(), 1U);
  vm.set_prelude_zeva2(true);  // unchanged: no restart
  EXPECT_EQ(gateway.connects.size(), 1U);
}

TEST(ConnectionViewModel, SerialPortsFromATtyFolderWithCleanLabels) {
  std::string tmpl = (fs::temp_directory_path() / "kv-cvm-ports-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path top = tmpl;
  // Builds the layout Linux uses under its tty class folder: each port has a device link to a
  // folder, and the product text lies in that folder.
  auto add_port = [&](const std::string& name, const std::string& product) {
    const auto device = top / "devices" / name;
    fs::create_directories(device);
    std::ofstream(device / "product") << product << "\n";
    fs::create_directories(top / "tty" / name);
    fs::create_directory_symlink(device, top / "tty" / name / "device");
  };
  add_port("ttyUSB0", "Caf\xC3\xA9  \xC2\xA0 Adapter \xCE\x94");
  add_port("rfcomm0", "Serial over bluetooth");
  add_port("ttyACM0", "Gauge\xE2\x80\xA8\xC2\x85 \xE2\x80\x93 2\xE2\x81\xA0");

  ScriptedGateway gateway;
  NoScans scans;
  ConnectionViewModel::Platform platform;
  platform.list_ports = [&] { return kv::network::list_serial_ports(top / "tty"); };
  ConnectionViewModel vm(gateway, scans, platform);
  // This port is not among those found, so the refresh has to select another. It takes ttyUSB0
  // although ttyACM0 comes first in the list; rfcomm0 is not listed at all.
  vm.serial_port = "/dev/ttyS0";
  vm.refresh_serial_ports();
  const std::vector<SerialPortEntry> want = {
      {"/dev/ttyACM0", "Gauge \xE2\x80\x93 2"},
      {"/dev/ttyUSB0", "Caf\xC3\xA9 Adapter \xCE\x94"},
  };
  EXPECT_EQ(vm.serial_ports, want);
  EXPECT_EQ(vm.serial_port, "/dev/ttyUSB0");
  fs::remove_all(top);
}

TEST(ConnectionViewModel, LabelCleaningTable) {
  // Runs of spaces, no-break spaces included, shrink to one, and both ends are trimmed. Bytes that
  // are not valid UTF-8 and control characters go without leaving a space, so the tab row gives
  // "tabhere". A label made of spaces alone ends up empty.
  const std::pair<std::string, std::string> cases[] = {
      {"  plain  text  ", "plain text"},
      {"bad\xFF\xC3 bytes", "bad bytes"},
      {"tab\there", "tabhere"},
      {"\xE2\x8C\x80 mark", "mark"},  // U+2300 is outside what the font shows
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xE2\x88\x92minus", "\xE2\x88\x92minus"},
      {"\xC2\xA0\xC2\xA0", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_serial_label(in), out) << in;
}

TEST(ConnectionViewModel, NetworkCheckParsesOnlyPlainDottedAddresses) {
  // A real listener on loopback, so that the system's own probe finds an open port and the lo
  // adapter matches the host's subnet.
  FakeScanner listener(standard_script());
  ASSERT_TRUE(listener.listening());
  ScriptedGateway gateway;
  NoScans scans;
  ConnectionViewModel vm(gateway, scans);
  vm.host = "127.0.0.1";
  vm.port = listener.port();
  vm.diagnose_network();
  EXPECT_TRUE(vm.network_checked);
  bool has_lo = false;
  for (const auto& a : vm.adapters) has_lo = has_lo || a.name == "lo";
  EXPECT_TRUE(has_lo);
  ASSERT_FALSE(vm.same_subnet_adapters.empty());
  EXPECT_EQ(vm.same_subnet_adapters[0].name, "lo");
  EXPECT_TRUE(vm.probe.reachable);

  int probes = 0;
  ConnectionViewModel::Platform counting = ConnectionViewModel::system_platform();
  counting.probe = [&](const std::string&, std::uint16_t, std::int64_t) {
    ++probes;
    return TcpProbeResult{true, 0, 1, {}};
  };
  ConnectionViewModel strict(gateway, scans, counting);
  // Each host breaks the form in one way. 256 does not fit a byte, 4294967297 is 2^32 + 1 and
  // would wrap to 1 in 32 bits, and a leading space or plus sign is accepted by common number
  // parsers.
  for (const char* host : {"127.0.0.1x", "127.0.0.256", " 1.2.3.4", "+1.2.3.4", "4294967297.0.0.1",
                           "1.2.3", "1..2.3", "1.2.3.4."}) {
    SCOPED_TRACE(host);
    strict.host = host;
    // The same view model serves all hosts, so the flag is cleared to show that this check set it.
    strict.network_checked = false;
    strict.diagnose_network();
    EXPECT_TRUE(strict.network_checked);
    EXPECT_FALSE(strict.adapters.empty());
    EXPECT_TRUE(strict.same_subnet_adapters.empty());
    EXPECT_FALSE(strict.probe.reachable);
  }
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(parse_dotted_ipv4("10.0.0.255"), (std::array<std::uint8_t, 4>{10, 0, 0, 255}));
}

TEST(ConnectionViewModel, IpChangeIgnoresASecondRequestAndRestoresAfterARefusal) {
  ScriptedGateway gateway;
  NoScans scans;
  ConnectionViewModel vm(gateway, scans, {});
  vm.host = "127.0.0.1";
  // Addresses are packed with the first part in the lowest byte: 0x0200007F is 7F, 00, 00, 02 from
  // low to high, or 127.0.0.2. The host field takes the new address at once, before the sensor has
  // answered.
  vm.request_ip_change({0x0200007FU, 0x00FFFFFFU, 0x0100007FU});
  EXPECT_EQ(vm.ip_change_state(), IpChangeState::sending);
  EXPECT_EQ(vm.ip_change_message(), "Sending command to sensor\xE2\x80\xA6");
  EXPECT_EQ(vm.host, "127.0.0.2");
  auto first = std::move(gateway.ip_done);
  vm.request_ip_change({0x0300007FU, 0, 0});
  EXPECT_FALSE(static_cast<bool>(gateway.ip_done));  // ignored while sending
  EXPECT_EQ(vm.host, "127.0.0.2");

  // The refusal arrives on the network thread; the host goes back at the next frame.
  gateway.host = "127.0.0.1";
  std::thread([&] { first(std::string("not_streaming")); }).join();
  EXPECT_EQ(vm.ip_change_state(), IpChangeState::failed);
  EXPECT_EQ(vm.ip_change_message(), "not_streaming");
  vm.tick();
  EXPECT_EQ(vm.host, "127.0.0.1");

  // A text the user typed meanwhile is kept.
  vm.request_ip_change({0x0200007FU, 0, 0});
  vm.host = "192.168.0.50";
  gateway.ip_done(std::string("timeout"));
  vm.tick();
  EXPECT_EQ(vm.host, "192.168.0.50");
}

TEST(ConnectionViewModel, ConnectsToTheFakeScannerAndMovesItToANewAddress) {
  FakeScanner old_place(standard_script());
  ASSERT_TRUE(old_place.listening());
  // The scanner's new address: same port on 127.0.0.2.
  FakeScanner new_place(standard_script(), "127.0.0.2", old_place.port());
  if (!new_place.listening()) GTEST_SKIP() << "127.0.0.2 is not available here";
  GatewayRig rig;
  ASSERT_TRUE(rig.attach());
  GatewayServiceImpl service(rig.gateway);
  NoScans scans;
  ConnectionViewModel vm(service, scans, {});
  vm.host = "127.0.0.1";
  vm.port = old_place.port();
  vm.connect();
  ASSERT_TRUE(wait_until([&] {
    vm.tick();
    return service.connection_phase() == kv::devices::GatewayPhase::Complete &&
           vm.window_auto_applied;
  }));
  // Narrowed to the fake scanner's 44..725 and restarted with it.
  EXPECT_EQ(vm.window.start_step, 44);
  EXPECT_EQ(vm.window.end_step, 725);
  EXPECT_EQ(service.status().window.end_step, 725);
  // The restart has asked for the narrowed stream and is streaming again.
  auto stream_requests = [&] {
    std::size_t n = 0;
    for (const auto& line : old_place.lines()) n += line.rfind("MD", 0) == 0 ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(wait_until([&] { return stream_requests() >= 2; }));
  ASSERT_TRUE(wait_until(
      [&] { return service.connection_phase() == kv::devices::GatewayPhase::Complete; }));

  vm.request_ip_change({0x0200007FU, 0x000000FFU, 0x0100007FU});
  EXPECT_EQ(vm.ip_change_message(), "Sending command to sensor\xE2\x80\xA6");
  ASSERT_TRUE(wait_until([&] { return vm.ip_change_state() != IpChangeState::sending; }, 40s));
  EXPECT_EQ(vm.ip_change_state(), IpChangeState::succeeded);
  EXPECT_EQ(vm.ip_change_message(), "Sensor reconnected on the new IP.");
  EXPECT_EQ(vm.host, "127.0.0.2");
  EXPECT_EQ(service.status().host, "127.0.0.2");
  // The second fake scanner must have accepted a connection, so the success message rests on a
  // real reconnect and not just on the changed host text.
  EXPECT_GE(new_place.accepted(), 1);
}

TEST(ConnectionViewModel, DiagnosticsTextAgainstTheEmulatedScanner) {
  HeadlessScanner scanner;
  ASSERT_TRUE(scanner.ready()) << scanner.run.out() << scanner.run.err();
  GatewayRig rig;
  ASSERT_TRUE(rig.attach());
  GatewayServiceImpl service(rig.gateway);
  NoScans scans;
  ConnectionViewModel vm(service, scans, {});
  EXPECT_EQ(vm.diagnostics_text(), "");
  vm.host = "127.0.0.1";
  vm.port = scanner.port;
  vm.connect();
  // This wait does not tick, so the view model does not narrow the window here; the service
  // reaches Complete by itself.
  ASSERT_TRUE(wait_until(
      [&] { return service.connection_phase() == kv::devices::GatewayPhase::Complete; }));
  const auto id = service.identity();
  const auto g = service.geometry();
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(g.has_value());
  const auto profile = kv::devices::profile::builtin_msr1a();
  EXPECT_EQ(g->start_step, profile.geometry.first_step);
  EXPECT_EQ(g->end_step, profile.geometry.last_step);
  EXPECT_EQ(g->front_step, profile.geometry.front_step);
  const auto text = vm.diagnostics_text();
  const std::string head = "product=" + id->product + " firmware=" + id->firmware +
                           " serial=" + id->serial + "\nsteps=" + std::to_string(g->start_step) +
                           ".." + std::to_string(g->end_step) + " (" +
                           std::to_string(g->total_steps) +
                           " total) scan_rpm=" + std::to_string(g->motor_speed) + "\nframes=";
  // The comparison stops at "frames=", because the count after it depends on how long the stream
  // has been running.
  EXPECT_EQ(text.substr(0, head.size()), head);
  // Both values come from the scan stream, not the gateway. NoScans has no frame, so they are 0
  // even while the scanner streams.
  EXPECT_NE(text.find("\nscan_seq=0\ndistances_count=0\n"), std::string::npos);
}

}  // namespace
}  // namespace kv::editor
