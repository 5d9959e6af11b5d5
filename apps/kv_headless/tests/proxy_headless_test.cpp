// The proxy workspace against the real emulator: kv_headless plays the scanner, the proxy module
// relays the clients of an emulated server on loopback to it over a link the user holds open
// (so it outlives the clients), and each client must receive only what it asked for, and
// either data or an end.

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kv/core/time_source.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/network/testing/loopback.h"
#include "kv/network/testing/recording_handler.h"
#include "kv/proxy/proxy_module.h"
#include "kv/runtime/zeva_server.h"
#include "loopback_client.h"
#include "program_runner.h"

namespace {

using kv::headless::testing::free_loopback_port;
using kv::headless::testing::ProgramRun;
using kv::network::TransportState;
using kv::network::testing::eventually;
using kv::network::testing::LoopbackClient;
using namespace std::chrono_literals;

constexpr std::string_view kStream = "MD0000108001000\n";
constexpr std::string_view kStreamAck = "MD0000108001000\n00P\n\n";

std::unique_ptr<ProgramRun> serve_msr1a(std::uint16_t port) {
  return std::make_unique<ProgramRun>(std::vector<std::string>{
      "--device-name", "msr1a", "--host", "127.0.0.1", "--port", std::to_string(port)});
}

// An emulated server on loopback whose clients the proxy module relays to kv_headless at
// `upstream_port`, over a link opened as "Connect to Sensor" opens it.
class ProxiedHeadless {
 public:
  explicit ProxiedHeadless(std::uint16_t upstream_port) {
    kv::runtime::ZevaServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = 0;
    server_ = std::make_unique<kv::runtime::ZevaServer>(
        kv::runtime::ZevaServer::Config{.io = io_.io(), .target = device_, .settings = settings});
    io_.run([this] { server_->start(); });
    listeners_.push_back([this](const kv::devices::ScanResult& scan) {
      std::lock_guard lock(mutex_);
      times_.push_back(scan.timestamp_ns);
    });
    context_.scan_listeners = &listeners_;
    context_.time_source = std::make_shared<kv::core::SteadyTimeSource>();
    module_ = std::make_unique<kv::proxy::ProxyModule>(
        io_.io(),
        [this](std::shared_ptr<kv::network::IRequestHandler> handler) {
          server_->set_target_handler(std::move(handler));
        },
        nullptr);
    kv::proxy::ProxySettings upstream;
    upstream.host = "127.0.0.1";
    upstream.port = upstream_port;
    module_->set_settings(upstream);
  }
  ~ProxiedHeadless() {
    module_.reset();
    server_.reset();
    io_.stop();
  }
  ProxiedHeadless(const ProxiedHeadless&) = delete;
  ProxiedHeadless& operator=(const ProxiedHeadless&) = delete;

  // Attached, the link open and its connect-probe answered.
  bool connect() {
    if (!module_->on_attach(context_, kv::devices::profile::builtin_msr1a()).ok()) return false;
    module_->relay()->open_upstream();
    return eventually(
        [&] {
          return relay().status().upstream_state == TransportState::Connected &&
                 module_->sniffer()->cached_reply("II").has_value();
        },
        30s);
  }

  std::uint16_t port() const { return server_->tcp_server().bound_port(); }
  kv::proxy::ProxyRequestHandler& relay() { return *module_->relay(); }
  bool logged(std::string_view text) {
    for (const auto& e : module_->log().tail(100000)) {
      if (e.text == text) return true;
    }
    return false;
  }
  // The relay's status lines and what it hid, for a failure's report.
  std::string system_lines() {
    std::string out;
    for (const auto& e : module_->log().tail(100000)) {
      if (e.kind == kv::proxy::ProxyLogKind::system) out += e.text + "\n";
    }
    return out;
  }
  std::vector<std::int64_t> scan_times() {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  kv::network::testing::IoThread io_;
  std::shared_ptr<kv::network::testing::RecordingHandler> device_ =
      std::make_shared<kv::network::testing::RecordingHandler>();
  std::unique_ptr<kv::runtime::ZevaServer> server_;
  std::vector<kv::simulation::ScanListener> listeners_;
  kv::runtime::ModuleContext context_{io_.io()};
  std::unique_ptr<kv::proxy::ProxyModule> module_;
  std::mutex mutex_;
  std::vector<std::int64_t> times_;
};

// A client that asks for the stream and reads `frames` of it.
bool start_streaming(LoopbackClient& client, std::uint16_t port, int frames) {
  if (!client.connect(port) || !client.send(kStream)) return false;
  if (client.read_until("\n\n", 30s) != kStreamAck) return false;
  for (int i = 0; i < frames; ++i) {
    if (client.read_until("\n\n", 30s).rfind(std::string(kStream) + "99b\n", 0) != 0) return false;
  }
  return true;
}

TEST(ProxyAgainstHeadless, ANewClientGetsNothingOfTheStreamAnEarlierClientLeftRunning) {
  const std::uint16_t upstream_port = free_loopback_port();
  const auto scanner = serve_msr1a(upstream_port);
  ASSERT_TRUE(scanner->wait_for_output("TcpServer listening on ")) << scanner->err();
  LoopbackClient direct;
  ASSERT_TRUE(direct.connect(upstream_port));
  ASSERT_TRUE(direct.send("VV\n"));
  const std::string direct_vv = direct.read_until("\n\n", 30s);
  ASSERT_EQ(direct_vv.rfind("VV\n00P\n", 0), 0u) << direct_vv;

  ProxiedHeadless proxy(upstream_port);
  ASSERT_TRUE(proxy.connect()) << proxy.relay().status().upstream_detail;
  {
    LoopbackClient first;
    ASSERT_TRUE(start_streaming(first, proxy.port(), 3));
    // It leaves without QT.
  }
  ASSERT_TRUE(eventually([&] { return !proxy.relay().status().client_connected; }, 30s));

  // The next client, which asked for nothing, reads nothing but its own replies.
  LoopbackClient next;
  ASSERT_TRUE(next.connect(proxy.port()));
  ASSERT_TRUE(next.send("VV\n"));
  // Its reply waits behind the rest of the stream, which a relay on a loaded machine may still
  // be reading for a while.
  const std::string vv = next.read_until("\n\n", 90s);
  ASSERT_EQ(vv.substr(0, 3), "VV\n") << "another client's stream came first\n"
                                     << proxy.system_lines();
  EXPECT_EQ(vv, direct_vv);
  ASSERT_TRUE(next.send("II\n"));
  const std::string ii = next.read_until("\n\n", 30s);
  EXPECT_EQ(ii.rfind("II\n00P\n", 0), 0u) << ii;
  EXPECT_TRUE(proxy.logged("injected QT reply"));

  // The stream's scans carried the time they arrived (by the module's steady clock).
  const auto times = proxy.scan_times();
  ASSERT_GE(times.size(), 3u);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << i;
  EXPECT_GT(times.front(), 0);
}

// The scanner is stopped and started again while a client streams through the proxy. The link
// reconnects, but the restarted scanner has no stream for the client: the client is closed, as
// it would be by the scanner itself, and streams again once it reconnects.
TEST(ProxyAgainstHeadless, AStreamingClientIsClosedWhenTheScannerRestartsAndCanStreamAgain) {
  const std::uint16_t upstream_port = free_loopback_port();
  auto scanner = serve_msr1a(upstream_port);
  ASSERT_TRUE(scanner->wait_for_output("TcpServer listening on ")) << scanner->err();
  ProxiedHeadless proxy(upstream_port);
  ASSERT_TRUE(proxy.connect()) << proxy.relay().status().upstream_detail;
  LoopbackClient client;
  ASSERT_TRUE(start_streaming(client, proxy.port(), 3));
  const std::string peer = proxy.relay().status().client_peer;

  scanner->send_signal(SIGTERM);
  EXPECT_EQ(scanner->wait_exit(), 0);
  EXPECT_TRUE(client.wait_closed(30s)) << "the client was left with neither data nor an end";
  scanner = serve_msr1a(upstream_port);
  ASSERT_TRUE(scanner->wait_for_output("TcpServer listening on ")) << scanner->err();
  ASSERT_TRUE(eventually(
      [&] { return proxy.relay().status().upstream_state == TransportState::Connected; }, 60s));
  EXPECT_TRUE(proxy.logged("upstream lost while " + peer + " streams - closing client")) << peer;

  LoopbackClient again;
  EXPECT_TRUE(start_streaming(again, proxy.port(), 3));
}

}  // namespace
