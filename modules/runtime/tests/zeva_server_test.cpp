// The emulated server's lifecycle over real sockets: reboot phases, settings changes, target
// swaps and teardown. Phase delays are kept short; every wait is bounded.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "kv/devices/device_state.h"
#include "kv/network/testing/loopback.h"
#include "kv/network/testing/recording_handler.h"
#include "kv/runtime/zeva_server.h"

namespace kv::runtime {
namespace {

using namespace std::chrono_literals;
using kv::network::testing::eventually;
using kv::network::testing::IoThread;
using kv::network::testing::log_messages;
using kv::network::testing::LoopbackClient;
using kv::network::testing::RecordingHandler;

// Phase deadlines are compared with this value, so it has to come from the steady clock; a wall
// clock counts from another epoch.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The log messages that start with prefix, in order.
std::vector<std::string> logged_with(const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& line : log_messages()) {
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

// Runs a server on an I/O thread of its own while the test thread acts as its clients, raises the
// reboot flag and polls the status or the log for the outcome.
class ZevaServerTest : public ::testing::Test {
 protected:
  // The log buffer is shared by the whole process; without this, messages of an earlier test would
  // be counted in this one.
  void SetUp() override { kv::core::LogBuffer::instance()->clear(); }

  void TearDown() override { server_.reset(); }

  ZevaServer& make(std::int64_t grace_ms, std::int64_t banner_ms,
                   ZevaServerSettings settings = loopback()) {
    server_ = std::make_unique<ZevaServer>(ZevaServer::Config{
        .io = io_.io(),
        .target = device_,
        .settings = std::move(settings),
        .control = &flags_,
        .shutdown_grace_ms = grace_ms,
        .boot_banner_delay_ms = banner_ms,
    });
    // Started on the I/O thread. The port can be read only afterwards, because port 0 in the
    // settings leaves the choice to the system.
    io_.run([this] { server_->start(); });
    port_ = server_->tcp_server().local_port();
    return *server_;
  }

  static ZevaServerSettings loopback() {
    ZevaServerSettings s;
    s.port = 0;
    return s;
  }

  LoopbackClient connect() {
    LoopbackClient c;
    EXPECT_TRUE(c.connect(port_));
    return c;
  }

  // Sends VV and returns the whole reply, up to its closing blank line.
  static std::string ask(LoopbackClient& c, const std::string& frame = "VV\n") {
    EXPECT_TRUE(c.send(frame));
    return c.read_until("\n\n", 2s);
  }

  bool phase_is(ServerPhase p) const { return server_->status().phase == p; }

  // Declared before the flags, the device and the server, so it outlives all of them.
  IoThread io_;
  kv::devices::DeviceControlFlags flags_;
  // The normal target answers like a device would, with a reply that ends in a blank line.
  std::shared_ptr<RecordingHandler> device_ =
      std::make_shared<RecordingHandler>([](std::uint64_t, std::string_view f) {
        std::string reply = std::string(f) + "00P\n\n";
        return std::vector<char>(reply.begin(), reply.end());
      });
  std::unique_ptr<ZevaServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(ZevaServerTest, RebootGoesOfflineThenBootsWithTheBannerThenRunsAgain) {
  auto& server = make(300, 300);
  auto before = connect();
  EXPECT_EQ(ask(before), "VV\n00P\n\n");

  // Taken before the request is raised, so the Offline deadline cannot be earlier than this plus
  // the 300 ms grace.
  const auto began = now_ns();
  flags_.reboot_requested = true;
  EXPECT_TRUE(before.wait_closed(1s));
  ASSERT_TRUE(eventually([&] { return phase_is(ServerPhase::Offline); }, 1s));
  auto offline = server.status();
  EXPECT_FALSE(offline.listening);
  EXPECT_GE(offline.phase_deadline_ns, began + 300'000'000);
  EXPECT_LE(offline.phase_deadline_ns,
            began + 300'000'000 + 1'000'000'000);  // poll and scheduling slack
  EXPECT_EQ(offline.endpoint, "127.0.0.1:0");      // the configured port while not listening
  LoopbackClient refused;
  EXPECT_FALSE(refused.connect(port_));
  // The request is consumed when the reboot begins, not when it ends, which leaves the flag free
  // to record another one.
  EXPECT_FALSE(flags_.reboot_requested);

  ASSERT_TRUE(eventually([&] { return phase_is(ServerPhase::Booting); }, 2s));
  auto booting = server.status();
  EXPECT_TRUE(booting.listening);
  EXPECT_EQ(booting.endpoint, "127.0.0.1:" + std::to_string(port_));
  EXPECT_GT(booting.phase_deadline_ns, offline.phase_deadline_ns);
  auto during = connect();
  EXPECT_EQ(ask(during), std::string("\x56\x56\x0A\x30\x4C\x0A\x0A", 7));
  // The echo keeps the client's own CR LF, while the lines the banner adds end in a bare LF.
  EXPECT_EQ(ask(during, "PP\r\n"), "PP\r\n0L\n\n");

  // When booting ends, the banner clients are dropped and normal service resumes.
  EXPECT_TRUE(during.wait_closed(2s));
  ASSERT_TRUE(eventually([&] { return phase_is(ServerPhase::Running); }, 1s));
  // Zero means that no timed phase is under way.
  EXPECT_EQ(server.status().phase_deadline_ns, 0);
  auto after = connect();
  EXPECT_EQ(ask(after), "VV\n00P\n\n");

  EXPECT_EQ(
      logged_with("ZEVA server reboot: "),
      (std::vector<std::string>{
          "ZEVA server reboot: Running -> Offline (shutdown_grace=300ms, boot_banner_delay=300ms)",
          "ZEVA server reboot: Offline -> Booting",
          "ZEVA server reboot: Booting -> Running",
      }));
  // The device heard of its session's close; the banner sessions never reached it.
  EXPECT_EQ(device_->opened().size(), 2u);
}

// With no banner delay the server goes from Offline straight to Running, so two transitions are
// logged instead of three.
TEST_F(ZevaServerTest, RebootWithBothDelaysZeroRebindsAtOnce) {
  auto& server = make(0, 0);
  std::vector<LoopbackClient> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(connect());
  for (auto& c : clients) EXPECT_EQ(ask(c), "VV\n00P\n\n");
  flags_.reboot_requested = true;
  for (auto& c : clients) EXPECT_TRUE(c.wait_closed(1s));
  // The log is polled rather than the phase: the phase is Running both before and after, and an
  // Offline this short could be missed.
  ASSERT_TRUE(eventually([&] { return logged_with("ZEVA server reboot: ").size() == 2; }, 1s));
  EXPECT_EQ(
      logged_with("ZEVA server reboot: "),
      (std::vector<std::string>{
          "ZEVA server reboot: Running -> Offline (shutdown_grace=0ms, boot_banner_delay=0ms)",
          "ZEVA server reboot: Offline -> Running (boot_banner_delay=0)",
      }));
  EXPECT_TRUE(server.status().listening);
  // The configured port is still 0, yet the reboot must return to the port first obtained, or
  // clients could not find the server again.
  EXPECT_EQ(server.tcp_server().local_port(), port_);
  auto again = connect();
  EXPECT_EQ(ask(again), "VV\n00P\n\n");
}

TEST_F(ZevaServerTest, HundredRebootsUnderLoadRebindTheSamePortEveryTime) {
  auto& server = make(0, 0);
  for (int round = 0; round < 100; ++round) {
    // Emptied each round, so that the wait below for exactly one message refers to this round's
    // reboot.
    kv::core::LogBuffer::instance()->clear();
    std::vector<LoopbackClient> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(connect());
    for (auto& c : clients) ASSERT_EQ(ask(c), "VV\n00P\n\n") << "round " << round;
    flags_.reboot_requested = true;
    for (auto& c : clients) ASSERT_TRUE(c.wait_closed(1s)) << "round " << round;
    // The clients see their close before the port is rebound; the log says when it is.
    ASSERT_TRUE(eventually(
        [&] { return logged_with("ZEVA server reboot: Offline -> Running").size() == 1; }, 1s));
    ASSERT_TRUE(server.status().listening);
    ASSERT_EQ(server.tcp_server().local_port(), port_);
  }
  // Polled, because a client can see its connection close before the server's session count has
  // dropped.
  EXPECT_TRUE(eventually([&] { return server.status().sessions == 0; }));
}

// Each of the 32 threads connects, gets one answer and holds its session until a reboot closes it,
// then starts over. A refused connection is acceptable, but one that opens and is not answered
// properly counts as dropped.
TEST_F(ZevaServerTest, ClientsReconnectingThroughARebootAreRefusedOrServedNeverReset) {
  auto& server = make(0, 0);
  constexpr int kClients = 32;
  constexpr int kReboots = 20;
  std::atomic<bool> done{false};
  std::atomic<int> served{0};
  std::atomic<int> dropped{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      while (!done) {
        // No delay anywhere: reconnect the moment the session closes, again the moment the
        // port refuses.
        LoopbackClient c;
        if (!c.connect(port_)) continue;
        if (!c.send("VV\n") || c.read_until("\n\n", 5s) != "VV\n00P\n\n") {
          ++dropped;
          continue;
        }
        ++served;
        // Waits in slices of 50 ms so that the thread notices done even if no further reboot
        // closes its session.
        while (!done && !c.wait_closed(50ms)) {
        }
      }
    });
  }
  // A client cannot be served twice between reboots, since it holds its session. So 32 answers
  // before round 1, 64 before round 2 and so on mean that every client is connected again.
  for (int round = 1; round <= kReboots; ++round) {
    // Every client answered, so whatever the reboot closes was served before it.
    ASSERT_TRUE(eventually([&] { return served >= round * kClients; }, 10s)) << round;
    flags_.reboot_requested = true;
    // Waits until the server has taken the request; raising the flag again before that would merge
    // two reboots into one.
    ASSERT_TRUE(eventually([&] { return !flags_.reboot_requested; }, 2s)) << round;
  }
  // After the twentieth reboot each client must be served once more: 21 * 32 = 672 answers.
  EXPECT_TRUE(eventually([&] { return served >= (kReboots + 1) * kClients; }, 10s));
  done = true;
  for (auto& t : clients) t.join();
  // A connection the server took was answered; the ones it could not take were refused.
  EXPECT_EQ(dropped, 0);
  EXPECT_TRUE(server.status().listening);
}

// The 200 ms grace leaves time to occupy the port before the server tries to bind it again.
TEST_F(ZevaServerTest, FailedRebindReturnsToRunningWithoutListening) {
  auto& server = make(200, 0);
  flags_.reboot_requested = true;
  ASSERT_TRUE(eventually([&] { return phase_is(ServerPhase::Offline); }, 1s));
  // Another program takes the port during the grace.
  asio::io_context other;
  asio::ip::tcp::acceptor squatter(
      other, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port_));
  ASSERT_TRUE(eventually([&] { return phase_is(ServerPhase::Running); }, 3s));
  // Running alone does not mean that clients can connect; the listening field has to be checked as
  // well.
  EXPECT_FALSE(server.status().listening);
  EXPECT_EQ(server.status().phase_deadline_ns, 0);
  // Read on the I/O thread, unlike status(), which the tests call from their own thread.
  EXPECT_EQ(io_.run([&] { return server.last_error(); }), "TcpServer bind: Address already in use");
  EXPECT_EQ(logged_with("ZEVA server reboot: rebind failed"),
            std::vector<std::string>{
                "ZEVA server reboot: rebind failed (TcpServer bind: Address already in use); "
                "returning to Running with last_error set"});

  // A later settings change with a new port binds again.
  squatter.close();
  auto moved = loopback();
  // Names the old port explicitly where the settings had 0, so this counts as a change and leads
  // to a new bind.
  moved.port = port_;
  moved.host = "127.0.0.1";
  auto result = server.apply_settings(moved);
  EXPECT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(server.status().listening);
}

TEST_F(ZevaServerTest, RebootComesBackOnAFreeFallbackPort) {
  auto settings = loopback();
  // Allows one further port to be tried: with port_ occupied, the server should come back on port_
  // + 1.
  settings.port_fallback_count = 1;
  auto& server = make(200, 0, settings);
  flags_.reboot_requested = true;
  ASSERT_TRUE(eventually([&] { return phase_is(ServerPhase::Offline); }, 1s));
  asio::io_context other;
  asio::ip::tcp::acceptor squatter(
      other, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port_));
  ASSERT_TRUE(eventually([&] { return phase_is(ServerPhase::Running); }, 3s));
  // The test does not control the next port, so finding it occupied skips the test instead of
  // failing it.
  if (!server.status().listening) GTEST_SKIP() << "the port after " << port_ << " is taken here";
  EXPECT_EQ(server.tcp_server().local_port(), port_ + 1);
  EXPECT_EQ(io_.run([&] { return server.last_error(); }), "");
}

TEST_F(ZevaServerTest, RebootRequestDuringAPhaseWaitsForRunning) {
  make(150, 150);
  flags_.reboot_requested = true;
  ASSERT_TRUE(eventually([&] { return phase_is(ServerPhase::Offline); }, 1s));
  // Raised while the first reboot is still in its grace. It must neither restart that reboot nor
  // get lost, so it is still set in Booting.
  flags_.reboot_requested = true;
  ASSERT_TRUE(eventually([&] { return phase_is(ServerPhase::Booting); }, 1s));
  EXPECT_TRUE(flags_.reboot_requested);
  // Running again, the pending request starts a second reboot.
  ASSERT_TRUE(eventually(
      [&] { return logged_with("ZEVA server reboot: Running -> Offline").size() == 2; }, 2s));
  EXPECT_FALSE(flags_.reboot_requested);
}

TEST_F(ZevaServerTest, WithoutControlFlagsThereIsNoReboot) {
  // Built by hand instead of through make(), which would pass the control flags.
  server_ = std::make_unique<ZevaServer>(
      ZevaServer::Config{.io = io_.io(), .target = device_, .settings = loopback()});
  io_.run([this] { server_->start(); });
  port_ = server_->tcp_server().local_port();
  flags_.reboot_requested = true;
  // A fixed sleep, because there is no event to wait for: the test shows that nothing happens.
  std::this_thread::sleep_for(120ms);
  EXPECT_TRUE(server_->status().listening);
  EXPECT_TRUE(flags_.reboot_requested);
  auto c = connect();
  EXPECT_EQ(ask(c), "VV\n00P\n\n");
}

TEST_F(ZevaServerTest, SettingsCannotChangeWhileAClientIsConnected) {
  auto& server = make(0, 0);
  auto client = connect();
  EXPECT_EQ(ask(client), "VV\n00P\n\n");
  auto next = loopback();
  // A different port would need a rebind. The refusal must leave the old port and the open session
  // working, as the last two checks show.
  next.port = static_cast<std::uint16_t>(port_ + 1);
  const auto result = server.apply_settings(next);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            (kv::core::Error{1, "cannot change ZEVA server settings while clients are connected"}));
  EXPECT_EQ(server.tcp_server().local_port(), port_);
  EXPECT_EQ(ask(client), "VV\n00P\n\n");
}

TEST_F(ZevaServerTest, ChangingOnlySessionLimitsDoesNotRebind) {
  auto& server = make(0, 0);
  // Keeps port 0, the same as configured, so the address counts as unchanged although the bound
  // port is another number.
  auto next = loopback();
  next.max_write_queue_bytes = 5;
  ASSERT_TRUE(server.apply_settings(next).ok());
  EXPECT_EQ(server.tcp_server().local_port(), port_);
  EXPECT_EQ(logged_with("TcpServer listening on").size(), 1u);
  // New sessions get the new cap: the 8-byte reply would exceed it.
  auto client = connect();
  ASSERT_TRUE(client.send("VV\n"));
  // A reply over the cap ends the session.
  EXPECT_TRUE(client.wait_closed());
}

TEST_F(ZevaServerTest, NewPortRebindsAndABadHostLeavesTheServerStopped) {
  auto& server = make(0, 0);
  std::uint16_t free_port = 0;
  {
    // Borrows a free port from the system; the acceptor releases it at the end of the block so
    // that the server can bind it.
    asio::io_context other;
    asio::ip::tcp::acceptor probe(other,
                                  asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    free_port = probe.local_endpoint().port();
  }
  auto next = loopback();
  next.port = free_port;
  ASSERT_TRUE(server.apply_settings(next).ok());
  EXPECT_EQ(server.status().endpoint, "127.0.0.1:" + std::to_string(free_port));
  port_ = free_port;
  auto client = connect();
  EXPECT_EQ(ask(client), "VV\n00P\n\n");
  client.close();
  // Settings are refused while a client is connected, so the closed session must be gone from the
  // count before the next change.
  ASSERT_TRUE(eventually([&] { return server.status().sessions == 0; }));

  // The host must be a numeric address; a name is not resolved and gives an error.
  next.host = "localhost";
  const auto result = server.apply_settings(next);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, 3);
  EXPECT_EQ(result.error().message, "Invalid argument");
  // The old listener is not restored after the failure, and the endpoint below shows the rejected
  // host with its port.
  EXPECT_FALSE(server.status().listening);
  EXPECT_EQ(server.status().endpoint, "localhost:" + std::to_string(free_port));
}

TEST_F(ZevaServerTest, InstalledTargetServesNewSessionsUntilAReboot) {
  auto& server = make(0, 100);
  auto old_client = connect();
  EXPECT_EQ(ask(old_client), "VV\n00P\n\n");
  auto proxy = std::make_shared<RecordingHandler>([](std::uint64_t, std::string_view f) {
    std::string reply = std::string(f) + "proxy\n\n";
    return std::vector<char>(reply.begin(), reply.end());
  });
  // Affects only sessions opened from here on: old_client keeps getting the device's answers.
  server.set_target_handler(proxy);
  auto new_client = connect();
  EXPECT_EQ(ask(new_client), "VV\nproxy\n\n");
  EXPECT_EQ(ask(old_client), "VV\n00P\n\n");

  flags_.reboot_requested = true;
  EXPECT_TRUE(new_client.wait_closed(1s));
  ASSERT_TRUE(eventually(
      [&] { return logged_with("ZEVA server reboot: Booting -> Running").size() == 1; }, 2s));
  auto after = connect();
  // The reboot has put the configured target back, so the device answers again. The proxy heard
  // one close, that of new_client.
  EXPECT_EQ(ask(after), "VV\n00P\n\n");
  EXPECT_EQ(proxy->closed().size(), 1u);
}

TEST_F(ZevaServerTest, StatusReportsSessionsAndEndpointFromAnyThread) {
  auto& server = make(0, 0);
  auto a = connect();
  auto b = connect();
  // A client's connect can succeed before the server has accepted it, so the count is polled.
  ASSERT_TRUE(eventually([&] { return server.status().sessions == 2; }));
  const auto s = server.status();
  EXPECT_EQ(s.endpoint, "127.0.0.1:" + std::to_string(port_));
  EXPECT_TRUE(s.listening);
  EXPECT_EQ(s.phase, ServerPhase::Running);
  EXPECT_EQ(s.phase_deadline_ns, 0);
}

// The target keeps each session as its sink and every session holds the router that holds
// the target: only closing the sessions at teardown lets that circle go.
TEST_F(ZevaServerTest, DestructionClosesSessionsAndReleasesTheTarget) {
  // The stopped case matters because work posted to a stopped context does not run; a destructor
  // that waited for such work would not return.
  for (const bool context_stopped : {false, true}) {
    SCOPED_TRACE(context_stopped ? "I/O context stopped" : "I/O context running");
    IoThread io;
    auto target = std::make_shared<RecordingHandler>();
    std::weak_ptr<RecordingHandler> watch = target;
    auto server = std::make_unique<ZevaServer>(ZevaServer::Config{
        .io = io.io(),
        .target = target,
        .settings = loopback(),
        .control = &flags_,
    });
    io.run([&] { server->start(); });
    LoopbackClient client;
    ASSERT_TRUE(client.connect(server->tcp_server().local_port()));
    // Without an open session there would be nothing to close, and the comparison after the reset
    // would hold trivially.
    ASSERT_TRUE(eventually([&] { return target->opened().size() == 1; }));
    if (context_stopped) io.stop();
    server.reset();  // must return in both cases
    // Checked without polling: all sessions must be closed by the time the destructor returns.
    EXPECT_EQ(target->closed(), target->opened());
    EXPECT_TRUE(client.wait_closed(1s));
    // Gives up the test's own reference, so the target can expire only if the server and its
    // sessions have let go too.
    target.reset();
    io.stop();
    EXPECT_TRUE(watch.expired());
  }
}

TEST_F(ZevaServerTest, CallsFromTheIoThreadOrAfterItStoppedDoNotHang) {
  auto& server = make(0, 0);
  auto next = loopback();
  next.wire_trace = true;
  // Called on the I/O thread itself, where handing the work to that thread and waiting for it
  // would deadlock.
  EXPECT_TRUE(io_.run([&] { return server.apply_settings(next).ok(); }));
  io_.run([&] { server.set_target_handler(nullptr); });
  // From here on the context runs nothing, so the two calls below must finish without its help.
  io_.stop();
  EXPECT_TRUE(server.apply_settings(next).ok());
  server.set_target_handler(nullptr);
}

}  // namespace
}  // namespace kv::runtime
