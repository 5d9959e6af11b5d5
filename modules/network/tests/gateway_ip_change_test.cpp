/*
 * Drives a gateway connection against fake scanners on loopback, or a pseudo-terminal, and checks
 * how it changes the scanner's IP address or reboots it. The fixture holds the I/O thread, the
 * recording listener and the connection; its helper brings the link to the Complete phase, after
 * which a test issues a request and collects the answer through a one-shot future. Results are
 * checked from both ends: the bytes the scanner received, and the phases, status text and host the
 * connection reports. Successful, cancelled, wrongly echoed and refused changes are covered, and
 * one test checks the request's encoding alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway_test_support.h"
#include "kv/devices/gateway_connection.h"
#include "kv/devices/zeva/zeva_requests.h"
#include "kv/network/testing/fake_scanner.h"
#include "kv/network/testing/loopback.h"
#include "pty_pair.h"

namespace kv::devices {
namespace {

using kv::network::testing::FakeScanner;
using kv::network::testing::IoThread;
using kv::network::testing::standard_script;
using testing::RecordingGatewayListener;
using State = RecordingGatewayListener::State;
using namespace std::chrono_literals;

// What a scanner receives from connecting until Complete when all preludes are off. Tests append
// the later commands to it and compare the whole log, so an extra or reordered command fails them.
constexpr const char* kStream = "VV\nPP\nII\nMD0044072501000\n";

// The outcome of one IP change, delivered once.
struct Outcome {
  // Must stay declared before the future, whose initializer calls get_future() on it; members are
  // initialized in declaration order.
  std::promise<std::optional<std::string>> promise;
  std::future<std::optional<std::string>> future = promise.get_future();
  int calls = 0;
  // The callback captures this, so the Outcome must stay in place until the answer has come. Only
  // the first call sets the promise, since a second set_value would throw; further calls merely
  // raise the count, which a test can then check.
  GatewayConnection::IpChangeCallback callback() {
    return [this](std::optional<std::string> result) {
      if (++calls == 1) promise.set_value(std::move(result));
    };
  }
  // Usable once, because future.get() gives up the shared state. An empty optional means the
  // change succeeded, so a timeout returns the text "no answer" to keep the two apart.
  std::optional<std::string> get(std::chrono::seconds limit = 20s) {
    if (future.wait_for(limit) != std::future_status::ready) return std::string("no answer");
    return future.get();
  }
};

// Varies only the first address. For example, {127, 0, 0, 2} goes out as $IP, 127000000002,
// 255255255000, 127000000001 and a line feed.
IpChangeRequest request_for(std::array<std::uint8_t, 4> address) {
  return IpChangeRequest{address, {255, 255, 255, 0}, {127, 0, 0, 1}};
}

class GatewayIpChangeTest : public ::testing::Test {
 protected:
  // The log buffer is shared by the whole process; clearing it keeps a test from matching a
  // message that an earlier one logged.
  void SetUp() override { kv::core::LogBuffer::instance()->clear(); }
  // Runs even when a fatal assertion has left the test body early, while the I/O thread and
  // listener still exist.
  void TearDown() override { connection.stop(); }

  // Connects without preludes and waits for the stream.
  void stream_from(FakeScanner& scanner) {
    ASSERT_TRUE(scanner.listening());
    GatewayConfig config;
    config.host = scanner.host();
    config.port = scanner.port();
    // With a prelude on, the scanner's log would no longer start exactly with kStream.
    config.prelude_qt = false;
    config.prelude_zeva2 = false;
    config.prelude_probe = false;
    // The listener is handed over here, so a test that wants a fresh one must replace it before
    // calling this helper.
    connection = GatewayConnection::create(io.io(), listener);
    connection.start(config);
    ASSERT_TRUE(listener->wait_phase(GatewayPhase::Complete));
  }

  // Declared first and so destroyed last, after the connection and listener that use it.
  IoThread io;
  std::shared_ptr<RecordingGatewayListener> listener = std::make_shared<RecordingGatewayListener>();
  GatewayConnection connection;
};

TEST(IpChangeRequestTest, TheRequestIsFortyBytesOfZeroPaddedOctets) {
  // Only encoded: completing this change would reconnect to a LAN address.
  const auto bytes =
      zeva::build_ip_change_request({{192, 168, 0, 20}, {255, 255, 255, 0}, {192, 168, 0, 1}});
  // Each octet takes three digits, so 20 becomes 020 and 0 becomes 000: 3 characters of prefix, 12
  // octets of 3 digits and the line feed make 40.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "$IP192168000020255255255000192168000001\n");
  EXPECT_EQ(bytes.size(), 40u);
}

TEST_F(GatewayIpChangeTest, TheScannerMovesToItsNewAddressAndStreamsFromThere) {
  // The same port on the second loopback address; retried when another program holds it.
  std::unique_ptr<FakeScanner> old_home;
  std::unique_ptr<FakeScanner> new_home;
  // Both scanners need the same port because the request carries addresses but no port, so the
  // connection can only come back on the one it already uses.
  for (int attempt = 0; attempt < 10 && !(new_home && new_home->listening()); ++attempt) {
    old_home = std::make_unique<FakeScanner>(standard_script());
    new_home = std::make_unique<FakeScanner>(standard_script(), "127.0.0.2", old_home->port());
  }
  ASSERT_TRUE(new_home->listening());
  stream_from(*old_home);

  Outcome outcome;
  connection.request_ip_change(request_for({127, 0, 0, 2}), outcome.callback());
  EXPECT_EQ(outcome.get(), std::nullopt);
  EXPECT_EQ(outcome.calls, 1);
  // The stream is stopped with QT before the request goes out, and nothing follows the request on
  // the old link.
  EXPECT_EQ(old_home->received(),
            std::string(kStream) + "QT\n$IP127000000002255255255000127000000001\n");
  // The new address gets the full handshake again, not just the command that starts the stream.
  EXPECT_EQ(new_home->received(), kStream);
  EXPECT_EQ(connection.host(), "127.0.0.2");
  EXPECT_EQ(connection.phase(), GatewayPhase::Complete);
  EXPECT_EQ(connection.status_text(), "");

  auto states = listener->states();
  // The listener also holds the states of the first connection, so the comparison starts at the
  // first one that announces the change.
  const auto first = std::find(states.begin(), states.end(),
                               State{GatewayPhase::Interrupted, "changing IP to 127.0.0.2"});
  ASSERT_NE(first, states.end());
  EXPECT_EQ(std::vector<State>(first, states.end()),
            (std::vector<State>{{GatewayPhase::Interrupted, "changing IP to 127.0.0.2"},
                                {GatewayPhase::Interrupted, "changing IP to 127.0.0.2"},
                                {GatewayPhase::NotStarted, ""},
                                {GatewayPhase::Connecting, ""},
                                {GatewayPhase::InHandshake, ""},
                                {GatewayPhase::Complete, ""}}));
}

TEST_F(GatewayIpChangeTest, StopWhileTheEchoIsAwaitedCancelsTheChange) {
  // A scanner that takes the request and never echoes it: the LAN address below is sent but
  // never connected to.
  auto script = [base = standard_script()](FakeScanner& s, std::string_view line) {
    return line.substr(0, 3) == "$IP" ? std::string{} : base(s, line);
  };
  FakeScanner scanner(script);
  stream_from(scanner);
  Outcome outcome;
  connection.request_ip_change({{192, 168, 0, 20}, {255, 255, 255, 0}, {192, 168, 0, 1}},
                               outcome.callback());
  // Waits until the request has arrived, so that the second request and the stop below really meet
  // a change that is pending.
  ASSERT_TRUE(kv::network::testing::eventually(
      [&] { return scanner.received().find("$IP") != std::string::npos; }));
  EXPECT_EQ(scanner.received(),
            std::string(kStream) + "QT\n$IP192168000020255255255000192168000001\n");

  // A second request while one is pending is refused; the first goes on.
  Outcome second;
  connection.request_ip_change(request_for({127, 0, 0, 3}), second.callback());
  EXPECT_EQ(second.get(), "busy");

  connection.stop();
  // A zero wait shows that stop() had already delivered the answer by the time it returned.
  ASSERT_EQ(outcome.future.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(outcome.get(), "cancelled");
  // The failure stays in the status text although the last state reported to the listener has an
  // empty one.
  EXPECT_EQ(connection.status_text(), "ip change failed: cancelled");
  EXPECT_EQ(connection.host(), scanner.host());
  EXPECT_EQ(connection.phase(), GatewayPhase::NotStarted);
  EXPECT_EQ(listener->states().back(), (State{GatewayPhase::NotStarted, ""}));
  // Nothing was sent after the request: no QT on stop, the phase was no longer Complete.
  EXPECT_EQ(scanner.received(),
            std::string(kStream) + "QT\n$IP192168000020255255255000192168000001\n");
}

TEST_F(GatewayIpChangeTest, AWrongEchoEndsTheChangeAndClosesTheLink) {
  struct Case {
    const char* name;
    std::string echo;
    std::string error;
  };
  const std::string request = "$IP127000000002255255255000127000000001\n";
  std::string changed = request;
  changed[14] = '3';
  const std::vector<Case> cases = {
      {"one byte too many", "$IP1270000000022552552550001270000000011\n",
       "echo_size_mismatch: 41 bytes"},
      {"one digit changed", changed, "echo_content_mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer to QT and leftover scan lines come first and are ignored.
    auto script = [base = standard_script(), c](FakeScanner& s, std::string_view line) {
      if (line.substr(0, 3) == "$IP") return c.echo;
      if (line == "QT\n") {
        const std::array<std::uint16_t, 2> d{1, 2};
        return kv::network::testing::distance_frame("MD0044072501000", d, 9) + "QT\n00P\n\n";
      }
      return base(s, line);
    };
    FakeScanner scanner(script);
    // A fresh listener for each case: wait_phase accepts any recorded state, so the Complete of
    // the case before would end the wait at once.
    listener = std::make_shared<RecordingGatewayListener>();
    stream_from(scanner);
    Outcome outcome;
    connection.request_ip_change(request_for({127, 0, 0, 2}), outcome.callback());
    EXPECT_EQ(outcome.get(), c.error);
    const std::string status = "ip change failed: " + c.error;
    EXPECT_EQ(connection.status_text(), status);
    EXPECT_EQ(listener->states().back(), (State{GatewayPhase::NotStarted, status}));
    EXPECT_EQ(connection.host(), "127.0.0.1");
    EXPECT_TRUE(kv::network::testing::eventually([&] { return !scanner.connected(); }));
    const auto messages = kv::network::testing::log_messages();
    // The buffer is not cleared between cases, but each looks for its own error text, so an
    // earlier message cannot satisfy it.
    EXPECT_NE(std::find(messages.begin(), messages.end(), "gateway: " + status), messages.end());
    // The distance frame sent ahead of the QT reply must not be reported as a scan.
    EXPECT_TRUE(listener->scans().empty());
    // Stops the connection before this round's scanner and outcome go out of scope.
    connection.stop();
  }
}

TEST_F(GatewayIpChangeTest, RequestsAndRebootsOutsideTheStreamAreRefusedAndSendNothing) {
  // A scanner that never answers VV keeps the connection in its handshake.
  auto script = [base = standard_script()](FakeScanner& s, std::string_view line) {
    return line == "VV\n" ? std::string{} : base(s, line);
  };
  FakeScanner scanner(script);
  GatewayConfig config;
  config.host = scanner.host();
  config.port = scanner.port();
  config.prelude_qt = config.prelude_zeva2 = config.prelude_probe = false;
  connection = GatewayConnection::create(io.io(), listener);
  connection.start(config);
  // Seeing VV proves the link is up and the handshake begun, so the refusal comes from the phase
  // and not from a missing connection.
  ASSERT_TRUE(kv::network::testing::eventually([&] { return scanner.received() == "VV\n"; }));
  Outcome outcome;
  connection.request_ip_change(request_for({127, 0, 0, 2}), outcome.callback());
  EXPECT_EQ(outcome.get(), "not_streaming");
  connection.reboot();
  // The reboot is queued behind the refusal; a round trip through the I/O thread settles it.
  io.run([] {});
  // An absence cannot be waited for, so this leaves time for an unwanted RB to show up.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(scanner.received(), "VV\n");
  EXPECT_EQ(connection.status_text(), "");

  // Never started: no transport, still not streaming.
  auto idle = GatewayConnection::create(io.io(), nullptr);
  Outcome idle_outcome;
  idle.request_ip_change(request_for({127, 0, 0, 2}), idle_outcome.callback());
  EXPECT_EQ(idle_outcome.get(), "not_streaming");
  idle.stop();
}

TEST_F(GatewayIpChangeTest, AnIpChangeOverASerialLineIsRefused) {
  kv::network::testing::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  GatewayConfig config;
  config.transport = kv::network::TransportKind::Serial;
  config.serial_port = pty.path();
  config.prelude_qt = config.prelude_zeva2 = config.prelude_probe = false;
  connection = GatewayConnection::create(io.io(), listener);
  connection.start(config);
  // The test plays the scanner on the line.
  const kv::network::testing::FakeScannerModel model;
  // The exchange follows kStream line by line. Complete is reached on the status reply to the MD
  // command, without a single scan being sent.
  EXPECT_EQ(pty.read_until_lf(), "VV\n");
  pty.send(kv::network::testing::vv_reply(model));
  EXPECT_EQ(pty.read_until_lf(), "PP\n");
  pty.send(kv::network::testing::pp_reply(model));
  EXPECT_EQ(pty.read_until_lf(), "II\n");
  pty.send(kv::network::testing::ii_reply(model));
  EXPECT_EQ(pty.read_until_lf(), "MD0044072501000\n");
  pty.send(kv::network::testing::status_reply("MD0044072501000", "00"));
  ASSERT_TRUE(listener->wait_phase(GatewayPhase::Complete));

  Outcome outcome;
  connection.request_ip_change(request_for({127, 0, 0, 2}), outcome.callback());
  EXPECT_EQ(outcome.get(), "ip change requires TCP transport");
  EXPECT_EQ(connection.phase(), GatewayPhase::Complete);
  // Not even QT appears, so the transport is checked before the stream is touched.
  EXPECT_EQ(pty.read_until_lf(200ms), "");  // nothing was sent
  connection.stop();
}

TEST_F(GatewayIpChangeTest, RebootSendsRBTwiceWhileStreaming) {
  FakeScanner scanner(standard_script());
  stream_from(scanner);
  connection.reboot();
  ASSERT_TRUE(kv::network::testing::eventually(
      [&] { return scanner.received() == std::string(kStream) + "RB\nRB\n"; }));
  const auto log = connection.wire_log();
  std::vector<std::string> sent;
  // The log holds both directions, and its text shows a line feed as a backslash and an n, hence
  // the doubled backslash below.
  for (const auto& e : log) {
    if (e.direction == WireDirection::TX) sent.push_back(e.text);
  }
  // Must be fatal: with fewer than two entries, size() - 2 would wrap around and index out of
  // range.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2], "RB\\n");
  EXPECT_EQ(sent.back(), "RB\\n");
  EXPECT_EQ(connection.phase(), GatewayPhase::Complete);  // nothing else changes
}

}  // namespace
}  // namespace kv::devices
