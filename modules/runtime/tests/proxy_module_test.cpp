/*
 * Runs the proxy module between real loopback sockets: a client talks to the server, the module's
 * relay passes its commands to a fake scanner, and replies return the same way. Distance frames on
 * that path are also decoded into scans for the context's listeners and the attached provider. The
 * module reaches the server through a callback that sets the target handler, so settings come
 * first, then attaching, then the client. Callbacks may run on the I/O thread while the test
 * thread checks results, hence the mutex, the atomics and the polling with a time limit.
 */
#include "kv/proxy/proxy_module.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kv/devices/builtin_profiles.h"
#include "kv/network/testing/fake_scanner.h"
#include "kv/network/testing/loopback.h"
#include "kv/network/testing/recording_handler.h"
#include "kv/runtime/zeva_server.h"

namespace kv::proxy {
namespace {

using namespace std::chrono_literals;
using kv::network::testing::distance_frame;
using kv::network::testing::eventually;
using kv::network::testing::FakeScanner;
using kv::network::testing::IoThread;
using kv::network::testing::LoopbackClient;
using kv::network::testing::RecordingHandler;
using kv::network::testing::standard_script;
using kv::network::testing::status_reply;

std::string read_logged_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ProxyModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::runtime::ZevaServerSettings settings;
    // Port 0 lets the system choose a free port; the real one can be read only after start has
    // bound the socket.
    settings.port = 0;
    server_ = std::make_unique<kv::runtime::ZevaServer>(
        kv::runtime::ZevaServer::Config{.io = io_.io(), .target = device_, .settings = settings});
    io_.run([this] { server_->start(); });
    port_ = server_->tcp_server().local_port();
    listeners_.push_back([this](const kv::devices::ScanResult& scan) {
      // The same mutex guards reads in scan_count, since the listener can run while the test
      // thread is polling.
      std::lock_guard lock(mutex_);
      scans_.push_back(scan);
    });
    context_.scan_listeners = &listeners_;
    context_.geometry_listener = [this](const kv::devices::GatewayGeometry* geometry) {
      // Null geometries are passed over, so the counter shows only real ones.
      if (geometry != nullptr) geometries_ += 1;
    };
    dir_ = std::filesystem::temp_directory_path() /
           ("kv_proxy_module_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The order matters: the module's callback uses server_, so the module goes first, and the I/O
    // thread stops last because both of the others were built on its context.
    module_.reset();
    server_.reset();
    io_.stop();
    std::filesystem::remove_all(dir_);
  }

  void make_module() {
    module_ = std::make_unique<ProxyModule>(
        io_.io(),
        [this](std::shared_ptr<kv::network::IRequestHandler> handler) {
          server_->set_target_handler(std::move(handler));
        },
        [this] { ++changes_; });
  }

  // Only host and port are set; the other settings keep their defaults.
  ProxySettings upstream(std::uint16_t port) const {
    ProxySettings s;
    s.host = "127.0.0.1";
    s.port = port;
    return s;
  }

  std::size_t scan_count() {
    std::lock_guard lock(mutex_);
    return scans_.size();
  }

  IoThread io_;
  std::shared_ptr<RecordingHandler> device_ = std::make_shared<RecordingHandler>();
  std::unique_ptr<kv::runtime::ZevaServer> server_;
  std::uint16_t port_ = 0;
  std::vector<kv::simulation::ScanListener> listeners_;
  // Built from io_, which must therefore be declared before it.
  kv::runtime::ModuleContext context_{io_.io()};
  std::mutex mutex_;
  std::vector<kv::devices::ScanResult> scans_;
  std::atomic<int> geometries_{0};
  std::atomic<int> changes_{0};
  std::filesystem::path dir_;
  std::unique_ptr<ProxyModule> module_;
};

TEST_F(ProxyModuleTest, RelaysAClientThroughTheServerAndSniffsTheScans) {
  FakeScanner scanner(standard_script());
  ASSERT_TRUE(scanner.listening());
  make_module();
  EXPECT_EQ(module_->kind(), kv::runtime::ModeId::Proxy);
  EXPECT_EQ(module_->name(), "Proxy");
  module_->set_settings(upstream(scanner.port()));
  const auto profile = kv::devices::profile::builtin_msr1a();
  auto attached = module_->on_attach(context_, profile);
  ASSERT_TRUE(attached.ok());
  EXPECT_NE(attached.value().provider, nullptr);
  EXPECT_NE(attached.value().runner, nullptr);
  // The proxy supplies scans and a runner but neither a clock nor a stream hub.
  EXPECT_EQ(attached.value().clock, nullptr);
  EXPECT_EQ(attached.value().stream_hub, nullptr);
  // A second attach without a detach in between is refused with an error and leaves the first in
  // force, as the rest of the test relies on it.
  auto again = module_->on_attach(context_, profile);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, 1);
  EXPECT_EQ(again.error().message, "ProxyModule::on_attach: already attached");

  ASSERT_TRUE(module_->log().start_recording((dir_ / "proxy.log").string()).ok());
  ASSERT_TRUE(module_->raw_recorder().start_recording((dir_ / "proxy.raw").string()).ok());

  LoopbackClient client;
  ASSERT_TRUE(client.connect(port_));
  ASSERT_TRUE(client.send("GD0000108001\n"));
  // A blank line ends each reply, so reading up to two LFs takes exactly one message.
  EXPECT_EQ(client.read_until("\n\n", 5s), status_reply("GD0000108001", "00"));
  EXPECT_EQ(geometries_.load(), 1);
  // The client never sent VV; the reply is cached because the relay's own connect-probe asked for
  // it.
  ASSERT_TRUE(module_->sniffer()->cached_reply("VV").has_value());

  ASSERT_TRUE(client.send("MD0000108001000\n"));
  EXPECT_EQ(client.read_until("\n\n", 5s), status_reply("MD0000108001000", "00"));
  const std::array<std::uint16_t, 3> d{100, 200, 300};
  const std::string frame = distance_frame("MD0000108001000", d, 42);
  // The scanner sends this frame unprompted after the MD status reply, as in a running
  // measurement.
  ASSERT_TRUE(scanner.send(frame));
  // The client must get the frame byte for byte; decoding it for the listeners doesn't alter the
  // relayed stream.
  EXPECT_EQ(client.read_until("\n\n", 5s), frame);
  // The client may have the bytes before the listener has run, so the count is polled.
  ASSERT_TRUE(eventually([&] { return scan_count() == 1; }));

  kv::devices::ScanResult out;
  attached.value().provider->next_scan(out, {}, {});
  EXPECT_EQ(out.distances, (std::vector<std::uint16_t>{100, 200, 300}));

  // A second client is turned away while the first is served.
  LoopbackClient second;
  // The connect itself succeeds, since the server accepts the socket; the refusal shows up as a
  // system entry in the log.
  ASSERT_TRUE(second.connect(port_));
  EXPECT_TRUE(eventually([&] {
    for (const auto& e : module_->log().tail(1000)) {
      // A prefix match, because the rest of the text varies with the client.
      if (e.text.rfind("rejected concurrent client ", 0) == 0) return true;
    }
    return false;
  }));

  const auto first_sequence = module_->log().tail(1).back().sequence;
  // Detaching drops the relay and ends both recordings, so the files can be read right after it.
  module_->on_detach();
  EXPECT_EQ(module_->relay(), nullptr);
  EXPECT_FALSE(module_->log().recording());
  EXPECT_FALSE(module_->raw_recorder().active());

  const std::string log_text = read_logged_file(dir_ / "proxy.log");
  // The search starts at the space before TX because the time in front of it differs from run to
  // run.
  EXPECT_NE(log_text.find(" TX \"GD0000108001\\n\" GD step 0->1080 cluster 1\n"), std::string::npos)
      << log_text;
  EXPECT_NE(log_text.find(" -- \"\" connect-probe: injecting VV, PP, II\n"), std::string::npos);
  const std::string raw_text = read_logged_file(dir_ / "proxy.raw");
  // The raw file opens with the client's first command and its reply. The probe's exchange came
  // before them but isn't recorded, although the text log does mention the probe.
  EXPECT_EQ(raw_text.rfind(">>\nGD0000108001\n<<\nGD0000108001\n", 0), 0u) << raw_text;
  EXPECT_EQ(raw_text.find("VV"), std::string::npos);

  // A fresh attachment starts from zero; the log keeps its numbering.
  ASSERT_TRUE(module_->on_attach(context_, profile).ok());
  // The second attachment has a new relay with its own counters, while the log belongs to the
  // module and outlives the relay.
  EXPECT_EQ(module_->relay()->status().tx_frames, 0u);
  module_->relay()->log_status("again");
  EXPECT_GT(module_->log().tail(1).back().sequence, first_sequence);
}

// A hand-set clock.
class HandClock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return now_ns.load(); }
  // Atomic because the test advances it while the I/O thread may read it; the start value is nine
  // seconds in nanoseconds.
  std::atomic<std::int64_t> now_ns{9'000'000'000};
};

// The pipeline's scans carry the time they arrived by the context's clock, as the gateway's
// do: the timing view's rate and a recording's frame times are measured by it.
TEST_F(ProxyModuleTest, SniffedScansCarryTheirTimeOfArrival) {
  FakeScanner scanner(standard_script());
  ASSERT_TRUE(scanner.listening());
  auto clock = std::make_shared<HandClock>();
  // Must be set before on_attach, which is handed this context.
  context_.time_source = clock;
  make_module();
  module_->set_settings(upstream(scanner.port()));
  const auto attached = module_->on_attach(context_, kv::devices::profile::builtin_msr1a());
  ASSERT_TRUE(attached.ok());
  LoopbackClient client;
  ASSERT_TRUE(client.connect(port_));
  ASSERT_TRUE(client.send("MD0000108001000\n"));
  EXPECT_EQ(client.read_until("\n\n", 5s), status_reply("MD0000108001000", "00"));

  const std::array<std::uint16_t, 3> d{100, 200, 300};
  for (int i = 0; i < 3; ++i) {
    // The sensor's own times are 42, 67 and 92 ms, unrelated to the hand-set clock, so the two
    // kinds of timestamp can't be mistaken for each other below.
    const std::string frame = distance_frame("MD0000108001000", d, 42 + 25 * i);
    ASSERT_TRUE(scanner.send(frame));
    EXPECT_EQ(client.read_until("\n\n", 5s), frame);
    // The clock may move only once the scan has been delivered; otherwise the scan could be
    // stamped 25 ms late.
    ASSERT_TRUE(eventually([&] { return scan_count() == static_cast<std::size_t>(i) + 1; }));
    clock->now_ns += 25'000'000;
  }
  std::lock_guard lock(mutex_);
  EXPECT_EQ(scans_[0].timestamp_ns, 9'000'000'000);
  // One step of 25'000'000 ns after the first scan: 9'000'000'000 + 25'000'000.
  EXPECT_EQ(scans_[1].timestamp_ns, 9'025'000'000);
  EXPECT_EQ(scans_[2].timestamp_ns, 9'050'000'000);
  EXPECT_EQ(scans_[2].sensor_timestamp_ms, 92u);
}

TEST_F(ProxyModuleTest, NewSettingsWaitForTheNextLinkAndDestructionClosesEverything) {
  FakeScanner first(standard_script());
  FakeScanner second(standard_script());
  ASSERT_TRUE(first.listening() && second.listening());
  make_module();
  module_->set_settings(upstream(first.port()));
  ASSERT_TRUE(module_->on_attach(context_, kv::devices::profile::builtin_msr1a()).ok());
  ASSERT_TRUE(module_->log().start_recording((dir_ / "proxy.log").string()).ok());

  LoopbackClient client;
  ASSERT_TRUE(client.connect(port_));
  ASSERT_TRUE(client.send("QT\n"));
  EXPECT_EQ(client.read_until("\n\n", 5s), status_reply("QT", "00"));

  // The link in use stays with the first scanner.
  module_->set_settings(upstream(second.port()));
  // The new settings can be read back at once, even though the open link still uses the old ones.
  EXPECT_EQ(module_->settings().port, second.port());
  ASSERT_TRUE(client.send("BM\n"));
  EXPECT_EQ(client.read_until("\n\n", 5s), status_reply("BM", "0C"));
  // No connection has reached the second scanner, so the BM reply came over the old link.
  EXPECT_EQ(second.accepted(), 0);

  // The next client's link goes to the second.
  client.close();
  // The relay serves one client at a time, so it must have noticed the disconnect before the next
  // one connects, or that one would be rejected.
  ASSERT_TRUE(eventually([&] { return !module_->relay()->status().client_connected; }));
  LoopbackClient next;
  ASSERT_TRUE(next.connect(port_));
  ASSERT_TRUE(next.send("QT\n"));
  EXPECT_EQ(next.read_until("\n\n", 5s), status_reply("QT", "00"));
  EXPECT_EQ(second.accepted(), 1);

  // Destroyed while a client and its upstream link are still open; both must be closed, and the
  // reset in TearDown then finds nothing left to do.
  module_.reset();
  EXPECT_TRUE(eventually([&] { return !second.connected(); }));
  EXPECT_TRUE(next.wait_closed());
  // The log was never stopped by hand, so finding the closing entry shows that destruction logs it
  // and completes the file.
  const std::string log_text = read_logged_file(dir_ / "proxy.log");
  EXPECT_NE(log_text.find("upstream closed - dropping client <peer-of-"), std::string::npos);
}

}  // namespace
}  // namespace kv::proxy
