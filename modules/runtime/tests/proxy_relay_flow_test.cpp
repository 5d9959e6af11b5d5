// The relay between a real client socket and a real upstream socket when the bytes come faster
// than the scanner takes them: held back during the connect-probe, behind a link that is
// reconnecting, or behind a scanner that reads slowly. Nothing may be lost or reordered, the
// network thread must keep serving, and shutdown must return.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kv/core/strings.h"
#include "kv/network/tcp_server.h"
#include "kv/network/testing/fake_scanner.h"
#include "kv/network/testing/loopback.h"
#include "kv/proxy/proxy_relay.h"

namespace kv::proxy {
namespace {

using namespace std::chrono_literals;
using kv::network::TransportState;
using kv::network::testing::eventually;
using kv::network::testing::FakeScanner;
using kv::network::testing::FakeScannerModel;
using kv::network::testing::IoThread;
using kv::network::testing::LoopbackClient;
using kv::network::testing::status_reply;

// The longest frame the server takes with its default settings: 8191 bytes and the LF.
constexpr std::size_t kBigFrameBytes = 8192;
// The upstream transport's own bound on the bytes it queues.
constexpr std::uint64_t kUpstreamQueueBytes = 1048576;
// The connect-probe's limit in these cases, where the scanner answers it late on purpose.
constexpr std::chrono::milliseconds kLoadedProbeTimeout{120'000};

// Its number leads and its filler depends on it, so a lost, repeated, reordered or damaged
// frame shows in a comparison.
std::string big_frame(int n) {
  char head[16];
  std::snprintf(head, sizeof head, "TM%06d", n);
  std::string frame(head);
  frame.reserve(kBigFrameBytes);
  while (frame.size() < kBigFrameBytes - 1)
    frame.push_back(static_cast<char>('a' + (static_cast<std::size_t>(n) + frame.size()) % 26));
  frame.push_back('\n');
  return frame;
}

std::string big_frames(int count) {
  std::string out;
  out.reserve(kBigFrameBytes * static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n) out += big_frame(n);
  return out;
}

// The lines the scanner received that came from the client: everything but the relay's own
// probe commands, in arrival order.
std::string client_lines(const FakeScanner& scanner) {
  std::string out;
  for (const auto& line : scanner.lines()) {
    if (line != "VV\n" && line != "PP\n" && line != "II\n") out += line;
  }
  return out;
}

// Empty when both are equal, else where they first differ: the texts are megabytes long.
std::string difference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return {};
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const auto around = [at](const std::string& text) {
    const std::size_t from = at < 20 ? 0 : at - 20;
    return kv::core::escape_for_log(std::string_view(text).substr(from, 60));
  };
  return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
         ", first difference at byte " + std::to_string(at) + ": \"" + around(actual) +
         "\" instead of \"" + around(expected) + "\"";
}

bool logged(const ProxyLog& log, std::string_view text) {
  for (const auto& e : log.tail(100000)) {
    if (e.kind == ProxyLogKind::system && e.text == text) return true;
  }
  return false;
}

// A client that writes as fast as its socket takes the bytes, on a thread of its own. It gives
// up after a minute, so that a relay that stopped reading fails the test rather than hang it.
class Sender {
 public:
  Sender(int fd, std::string bytes)
      : thread_([this, fd, bytes = std::move(bytes)] {
          ok_ = send_all(fd, bytes);
          done_ = true;
        }) {}
  ~Sender() { thread_.join(); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  bool done() const { return done_; }
  bool ok() const { return ok_; }

 private:
  static bool send_all(int fd, std::string_view bytes) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!bytes.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  std::atomic<bool> ok_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class ProxyRelayFlowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (relay_) relay_->shutdown();
    // Each session and the relay hold on to each other until the session is closed, which
    // must happen before the I/O thread stops.
    if (server_) io_.run([this] { server_->close_all_sessions_here(); });
    server_.reset();
    relay_.reset();
    io_.stop();
  }

  // Serves the relay on an ephemeral port, its upstream at 127.0.0.1:upstream_port.
  void serve(std::uint16_t upstream_port) {
    ProxySettings settings;
    settings.host = "127.0.0.1";
    settings.port = upstream_port;
    settings.attempt_budget = 0;
    settings.auto_reconnect = true;
    // None of these cases is about the probe's time-out: on a loaded machine the client's
    // frames can take longer than the scanner's own limit to pile up behind the probe, and a
    // probe given up on lets the late II reply through to the client.
    relay_ = std::make_shared<ProxyRequestHandler>(io_.io(), settings, sniffer_, log_, nullptr,
                                                   &raw_, kLoadedProbeTimeout);
    kv::runtime::ZevaServerSettings server_settings;
    server_settings.port = 0;
    server_ = std::make_unique<kv::network::TcpServer>(io_.io(), server_settings, relay_);
    io_.run([this] { server_->start(); });
    port_ = server_->local_port();
  }

  // A scanner that answers the probe (II only once released) and short commands, and never
  // the big frames, so that they cost the client no replies to read.
  kv::network::testing::FakeScannerScript quiet_script() {
    return [this](FakeScanner&, std::string_view line) -> std::string {
      const std::string_view text = line.substr(0, line.size() - 1);
      if (text == "VV") return kv::network::testing::vv_reply(model_);
      if (text == "PP") return kv::network::testing::pp_reply(model_);
      if (text == "II") return ii_released_ ? kv::network::testing::ii_reply(model_) : "";
      if (text.size() < 16) return status_reply(text, "00");
      return {};
    };
  }

  // Connects the client to a relay whose probe waits for the II reply the scanner keeps back.
  void connect_while_the_probe_waits(FakeScanner& scanner, LoopbackClient& client) {
    ASSERT_TRUE(scanner.listening());
    serve(scanner.port());
    ASSERT_TRUE(client.connect(port_));
    ASSERT_TRUE(eventually([&] { return scanner.line_count() >= 3; }, 20s));
  }

  // Once the probe holds `frames` client frames and has paused the client, the scanner sends
  // the II reply it kept back.
  bool release_the_probe_once_it_holds(FakeScanner& scanner, std::size_t frames) {
    const std::string line = "connect-probe: holding " + std::to_string(frames) +
                             " client frame(s); pausing the client until the probe completes";
    if (!eventually([&] { return logged(log_, line); }, 30s)) return false;
    ii_released_ = true;
    return scanner.send(kv::network::testing::ii_reply(model_));
  }

  // shutdown returns although the relay was flooded, and the next client is served.
  void expect_shutdown_returns_and_a_new_client_is_served(LoopbackClient& old_client) {
    auto stopped = std::async(std::launch::async, [this] { relay_->shutdown(); });
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(old_client.wait_closed(20s));
    LoopbackClient next;
    ASSERT_TRUE(next.connect(port_));
    ASSERT_TRUE(next.send("QT\n"));
    EXPECT_EQ(next.read_until("\n\n", 20s), status_reply("QT", "00"));
  }

  IoThread io_;
  kv::simulation::PassthroughRunner runner_;
  ProxySniffer sniffer_{runner_};
  ProxyLog log_{100000, 64u << 20};
  ProxyRawRecorder raw_{200};
  FakeScannerModel model_;
  std::atomic<bool> ii_released_{true};
  std::shared_ptr<ProxyRequestHandler> relay_;
  std::unique_ptr<kv::network::TcpServer> server_;
  std::uint16_t port_ = 0;
};

// 200 frames of the largest size wait for the probe's II reply and then leave at once: more
// than the upstream queue holds. They all arrive, in order.
TEST_F(ProxyRelayFlowTest, BigFramesHeldByTheProbeAllArriveAndTheRelayKeepsServing) {
  ii_released_ = false;
  FakeScanner scanner(quiet_script());
  LoopbackClient client;
  ASSERT_NO_FATAL_FAILURE(connect_while_the_probe_waits(scanner, client));

  const std::string frames = big_frames(200);
  Sender sender(client.fd(), frames);
  // The client is held back once the probe holds a megabyte; until then everything is read.
  ASSERT_TRUE(release_the_probe_once_it_holds(scanner, 128));

  ASSERT_TRUE(eventually([&] { return scanner.line_count() >= 3 + 200; }, 60s));
  EXPECT_EQ(difference(client_lines(scanner), frames), "");
  EXPECT_TRUE(sender.ok());
  EXPECT_EQ(relay_->status().tx_frames, 200u);
  EXPECT_EQ(relay_->status().tx_bytes, frames.size());
  EXPECT_TRUE(logged(log_, "connect-probe complete; flushing 128 deferred client frame(s)"));
  expect_shutdown_returns_and_a_new_client_is_served(client);
}

// More than a queue's worth from the client while the scanner is away: the relay holds the
// client back until the link is up again, then everything arrives in order.
TEST_F(ProxyRelayFlowTest, AFloodWhileTheUpstreamReconnectsAllArrivesOnceItIsBack) {
  auto first = std::make_unique<FakeScanner>(quiet_script());
  ASSERT_TRUE(first->listening());
  const std::uint16_t upstream_port = first->port();
  serve(upstream_port);
  LoopbackClient client;
  ASSERT_TRUE(client.connect(port_));
  ASSERT_TRUE(client.send("QT\n"));
  ASSERT_EQ(client.read_until("\n\n", 20s), status_reply("QT", "00"));

  // The scanner reboots: its port refuses connects for a while.
  first->close_listener();
  first->drop();
  ASSERT_TRUE(eventually(
      [&] { return relay_->status().upstream_state != TransportState::Connected; }, 20s));

  const std::string frames = big_frames(192);
  Sender sender(client.fd(), frames);
  ASSERT_TRUE(eventually([&] { return relay_->status().tx_bytes >= kUpstreamQueueBytes; }, 30s));
  first.reset();
  FakeScanner second(quiet_script(), "127.0.0.1", upstream_port);
  if (!second.listening()) GTEST_SKIP() << "the scanner's port was taken meanwhile";

  ASSERT_TRUE(eventually([&] { return second.line_count() >= 3 + 192; }, 60s));
  EXPECT_EQ(difference(client_lines(second), frames), "");
  EXPECT_TRUE(sender.ok());
  EXPECT_EQ(relay_->status().tx_frames, 1u + 192u);
  expect_shutdown_returns_and_a_new_client_is_served(client);
}

// A client that sends far more than the scanner reads: it is slowed down, not cut off, and
// every byte reaches the scanner in the order sent.
TEST_F(ProxyRelayFlowTest, AFastClientBehindASlowUpstreamLosesNoByte) {
  FakeScanner scanner(quiet_script());
  ASSERT_TRUE(scanner.listening());
  scanner.set_receive_rate(2'000'000);
  serve(scanner.port());
  LoopbackClient client;
  ASSERT_TRUE(client.connect(port_));
  ASSERT_TRUE(client.send("QT\n"));
  ASSERT_EQ(client.read_until("\n\n", 20s), status_reply("QT", "00"));

  const std::string frames = big_frames(768);
  Sender sender(client.fd(), frames);
  ASSERT_TRUE(eventually([&] { return scanner.line_count() >= 4 + 768; }, 90s));
  EXPECT_TRUE(sender.ok());
  EXPECT_EQ(difference(client_lines(scanner), "QT\n" + frames), "");
  EXPECT_EQ(relay_->status().upstream_state, TransportState::Connected);
  EXPECT_EQ(relay_->status().upstream_reconnects, 0u);
  expect_shutdown_returns_and_a_new_client_is_served(client);
}

// More frames than the probe holds: the client waits instead of losing the rest.
TEST_F(ProxyRelayFlowTest, MoreFramesThanTheProbeHoldsAreDelayedNotDropped) {
  ii_released_ = false;
  FakeScanner scanner(quiet_script());
  LoopbackClient client;
  ASSERT_NO_FATAL_FAILURE(connect_while_the_probe_waits(scanner, client));

  std::string frames;
  for (int n = 0; n < 300; ++n) frames += "TM" + std::to_string(n) + "\n";
  ASSERT_TRUE(client.send(frames));
  ASSERT_TRUE(release_the_probe_once_it_holds(scanner, 256));

  ASSERT_TRUE(eventually([&] { return scanner.line_count() >= 3 + 300; }, 20s));
  EXPECT_EQ(difference(client_lines(scanner), frames), "");
  // Each short frame is answered, in order, once it has reached the scanner.
  std::string replies;
  for (int n = 0; n < 300; ++n) replies += status_reply("TM" + std::to_string(n), "00");
  EXPECT_EQ(client.read_exactly(replies.size(), 20s), replies);
  EXPECT_EQ(relay_->status().tx_frames, 300u);
  EXPECT_TRUE(logged(log_, "connect-probe complete; flushing 256 deferred client frame(s)"));
}

}  // namespace
}  // namespace kv::proxy
