#include "kv/proxy/proxy_relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kv/network/session_flow_control.h"
#include "kv/network/testing/fake_scanner.h"
#include "kv/network/testing/loopback.h"

namespace kv::proxy {
namespace {

using kv::network::TransportState;
using kv::network::testing::eventually;
using kv::network::testing::FakeScanner;
using kv::network::testing::IoThread;
using kv::network::testing::standard_script;

class FakeSink : public kv::network::ISessionSink {
 public:
  void send(std::vector<char> bytes) override {
    std::lock_guard lock(mutex_);
    received_.append(bytes.begin(), bytes.end());
  }
  void close() override { closed_ = true; }
  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  bool closed() const { return closed_; }

 private:
  mutable std::mutex mutex_;
  std::string received_;
  std::atomic<bool> closed_{false};
};

// A session that can be told to stop reading, as the server's sessions can.
class PausableSink final : public FakeSink, public kv::network::ISessionFlowControl {
 public:
  void pause_reading() override { paused_ = true; }
  void resume_reading() override { paused_ = false; }
  bool paused() const { return paused_; }

 private:
  std::atomic<bool> paused_{false};
};

// A scanner that answers II only once the test lets it.
kv::network::testing::FakeScannerScript held_ii_script(const std::atomic<bool>& released) {
  return [&released, standard = standard_script()](FakeScanner& scanner,
                                                   std::string_view line) -> std::string {
    if (line == "II\n" && !released) return {};
    return standard(scanner, line);
  };
}

// The lines after the probe's three commands are the client's frames TM0, TM1, ... in order.
void expect_numbered_frames(const FakeScanner& scanner, int count) {
  const auto lines = scanner.lines();
  ASSERT_EQ(lines.size(), 3u + static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) EXPECT_EQ(lines[3 + i], "TM" + std::to_string(i) + "\n");
}

std::vector<std::string> texts_of(const ProxyLog& log, ProxyLogKind kind) {
  std::vector<std::string> out;
  for (const auto& e : log.tail(100000)) {
    if (e.kind == kind) out.push_back(e.text);
  }
  return out;
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

struct ProxyRelayTest : ::testing::Test {
  std::shared_ptr<ProxyRequestHandler> make_relay(
      std::uint16_t port, std::chrono::milliseconds probe_timeout = kProbeTimeout,
      std::int32_t attempt_budget = 0) {
    ProxySettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.attempt_budget = attempt_budget;
    settings.auto_reconnect = attempt_budget == 0;
    return std::make_shared<ProxyRequestHandler>(
        io.io(), settings, sniffer, log, [this] { ++changes; }, &raw, probe_timeout);
  }
  // Admits session 1 with the sink; returns once the probe waits for its replies.
  void admit_while_the_probe_waits(const FakeScanner& scanner,
                                   std::shared_ptr<kv::network::ISessionSink> sink) {
    ASSERT_TRUE(scanner.listening());
    // The scanner answers late on purpose, when the case says; on a loaded machine that can
    // come after the probe's own limit, which none of these cases is about.
    relay = make_relay(scanner.port(), std::chrono::milliseconds(120'000));
    relay->on_session_opened(1, std::move(sink));
    ASSERT_TRUE(eventually([&] { return scanner.line_count() >= 3; }));
  }
  void TearDown() override {
    if (relay) relay->shutdown();
    relay.reset();
    io.stop();
  }

  IoThread io;
  kv::simulation::PassthroughRunner runner;
  ProxySniffer sniffer{runner};
  ProxyLog log{10000, 16u << 20};
  ProxyRawRecorder raw{200};
  std::atomic<int> changes{0};
  std::shared_ptr<ProxyRequestHandler> relay;
};

TEST_F(ProxyRelayTest, ProbeHidesInjectedRepliesAndFlushesDeferredFrames) {
  FakeScanner scanner(standard_script());
  ASSERT_TRUE(scanner.listening());
  relay = make_relay(scanner.port());
  auto sink = std::make_shared<FakeSink>();
  relay->on_session_opened(7, sink);
  for (std::string_view frame : {"BM\n", "GD0000108001\n", "QT\n"}) {
    EXPECT_TRUE(relay->on_frame(7, frame).empty());
  }
  ASSERT_TRUE(eventually([&] { return scanner.line_count() >= 6; }));
  EXPECT_EQ(scanner.lines(),
            (std::vector<std::string>{"VV\n", "PP\n", "II\n", "BM\n", "GD0000108001\n", "QT\n"}));
  // The client sees the replies to its own three frames only.
  const std::string expected = kv::network::testing::status_reply("BM", "0C") +
                               kv::network::testing::status_reply("GD0000108001", "00") +
                               kv::network::testing::status_reply("QT", "00");
  ASSERT_TRUE(eventually([&] { return sink->received().size() >= expected.size(); }));
  EXPECT_EQ(sink->received(), expected);
  EXPECT_TRUE(sniffer.cached_reply("VV").has_value());
  EXPECT_TRUE(sniffer.cached_reply("II").has_value());

  const auto system = texts_of(log, ProxyLogKind::system);
  EXPECT_TRUE(contains(system, "session opened from <peer-of-7>"));
  EXPECT_TRUE(contains(system, "connect-probe: injecting VV, PP, II"));
  EXPECT_TRUE(contains(system, "connect-probe complete; flushing 3 deferred client frame(s)"));
  EXPECT_TRUE(contains(system, "injected VV reply"));
  EXPECT_TRUE(contains(system, "injected II reply"));
  EXPECT_TRUE(contains(system, "injected reply"));
  EXPECT_EQ(texts_of(log, ProxyLogKind::tx),
            (std::vector<std::string>{"BM", "GD step 0->1080 cluster 1", "QT"}));
  const auto status = relay->status();
  EXPECT_TRUE(status.client_connected);
  EXPECT_EQ(status.client_peer, "<peer-of-7>");
  EXPECT_EQ(status.tx_frames, 3u);
  EXPECT_EQ(status.upstream_state, TransportState::Connected);

  relay->on_session_closed(7);
  EXPECT_TRUE(contains(texts_of(log, ProxyLogKind::system), "session closed: <peer-of-7>"));
  const auto after = relay->status();
  EXPECT_FALSE(after.client_connected);
  EXPECT_EQ(after.client_uptime_ms, 0);
  EXPECT_EQ(after.tx_frames, 3u);
  EXPECT_EQ(after.upstream_state, TransportState::Disconnected);
}

// The probe holds 256 frames, then the client's session stops reading; nothing is dropped.
TEST_F(ProxyRelayTest, ThePausedClientWaitsOutTheProbeAndASecondClientIsRejected) {
  std::atomic<bool> released{false};
  FakeScanner scanner(held_ii_script(released));
  auto sink = std::make_shared<PausableSink>();
  ASSERT_NO_FATAL_FAILURE(admit_while_the_probe_waits(scanner, sink));
  // Frames come from the network thread, as the server's sessions deliver them, and stop
  // while the session is paused.
  int sent = 0;
  const auto send_while_reading = [&] {
    io.run([&] {
      for (; sent < 300 && !sink->paused(); ++sent)
        relay->on_frame(1, "TM" + std::to_string(sent) + "\n");
    });
  };
  send_while_reading();
  EXPECT_EQ(sent, 256);

  auto second = std::make_shared<FakeSink>();
  relay->on_session_opened(2, second);
  EXPECT_TRUE(second->closed());
  EXPECT_FALSE(sink->closed());
  EXPECT_TRUE(relay->on_frame(2, "RS\n").empty());

  released = true;
  ASSERT_TRUE(scanner.send(kv::network::testing::ii_reply({})));
  ASSERT_TRUE(eventually([&] { return !sink->paused(); }));
  send_while_reading();
  EXPECT_EQ(sent, 300);
  ASSERT_TRUE(eventually([&] { return scanner.line_count() >= 3 + 300; }));
  expect_numbered_frames(scanner, 300);
  const auto system = texts_of(log, ProxyLogKind::system);
  EXPECT_EQ(std::count(system.begin(), system.end(),
                       "connect-probe: holding 256 client frame(s); pausing the client until the "
                       "probe completes"),
            1);
  EXPECT_TRUE(contains(system,
                       "rejected concurrent client <peer-of-2> - already serving "
                       "<peer-of-1>"));
  EXPECT_TRUE(contains(system, "connect-probe complete; flushing 256 deferred client frame(s)"));
  EXPECT_EQ(relay->status().tx_frames, 300u);
}

// A session that cannot be paused still cannot make the relay hold without bound.
TEST_F(ProxyRelayTest, AClientThatCannotBePausedHasItsFramesBeyondTheHardCapDropped) {
  std::atomic<bool> released{false};
  FakeScanner scanner(held_ii_script(released));
  ASSERT_NO_FATAL_FAILURE(admit_while_the_probe_waits(scanner, std::make_shared<FakeSink>()));
  io.run([&] {
    for (int i = 0; i < 1100; ++i) relay->on_frame(1, "TM" + std::to_string(i) + "\n");
  });
  released = true;
  ASSERT_TRUE(scanner.send(kv::network::testing::ii_reply({})));
  ASSERT_TRUE(eventually([&] { return scanner.line_count() >= 3 + 1024; }));
  expect_numbered_frames(scanner, 1024);
  const auto system = texts_of(log, ProxyLogKind::system);
  EXPECT_EQ(std::count(system.begin(), system.end(),
                       "client cannot be held back; dropping its frames while 1024 wait for the "
                       "upstream"),
            1);
  EXPECT_EQ(relay->status().tx_frames, 1024u);
}

TEST_F(ProxyRelayTest, AProbeWithoutRepliesEndsAndReleasesTheClient) {
  FakeScanner scanner([](FakeScanner&, std::string_view line) -> std::string {
    if (line == "VV\n" || line == "PP\n" || line == "II\n") return {};
    return kv::network::testing::status_reply(line.substr(0, line.size() - 1), "00");
  });
  ASSERT_TRUE(scanner.listening());
  relay = make_relay(scanner.port(), std::chrono::milliseconds(200));
  auto sink = std::make_shared<FakeSink>();
  relay->on_session_opened(3, sink);
  relay->on_frame(3, "BM\n");
  ASSERT_TRUE(eventually([&] { return scanner.line_count() >= 4; }));
  EXPECT_EQ(scanner.lines().back(), "BM\n");
  const std::string bm_reply = kv::network::testing::status_reply("BM", "00");
  ASSERT_TRUE(eventually([&] { return sink->received().size() >= bm_reply.size(); }));
  EXPECT_EQ(sink->received(), bm_reply);
  const auto system = texts_of(log, ProxyLogKind::system);
  EXPECT_TRUE(contains(system, "connect-probe failed: no reply to VV within 200 ms"));
  EXPECT_TRUE(contains(system, "connect-probe abandoned; flushing 1 deferred client frame(s)"));
  // Frames now pass at once.
  relay->on_frame(3, "QT\n");
  ASSERT_TRUE(eventually([&] { return scanner.line_count() >= 5; }));
}

TEST_F(ProxyRelayTest, AReconnectInjectsAgainWithoutHoldingTheClient) {
  FakeScanner scanner(standard_script());
  ASSERT_TRUE(scanner.listening());
  relay = make_relay(scanner.port());
  auto sink = std::make_shared<FakeSink>();
  relay->on_session_opened(8, sink);
  relay->on_frame(8, "QT\n");
  const std::string qt = kv::network::testing::status_reply("QT", "00");
  ASSERT_TRUE(eventually([&] { return sink->received().size() >= qt.size(); }));

  scanner.drop();
  ASSERT_TRUE(eventually([&] { return scanner.accepted() >= 2 && scanner.line_count() >= 7; }));
  relay->on_frame(8, "RS\n");
  ASSERT_TRUE(eventually([&] { return scanner.line_count() >= 8; }));
  const auto lines = scanner.lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.begin() + 7),
            (std::vector<std::string>{"VV\n", "PP\n", "II\n"}));
  EXPECT_EQ(lines.back(), "RS\n");
  const std::string expected = qt + kv::network::testing::status_reply("RS", "0C");
  ASSERT_TRUE(eventually([&] { return sink->received().size() >= expected.size(); }));
  EXPECT_EQ(sink->received(), expected);
  const auto system = texts_of(log, ProxyLogKind::system);
  EXPECT_EQ(std::count(system.begin(), system.end(), "connect-probe: injecting VV, PP, II"), 2);
}

TEST_F(ProxyRelayTest, AFailedUpstreamClosesTheClientAndIsReopenedForTheNext) {
  std::uint16_t port = 0;
  {
    FakeScanner probe(standard_script());
    port = probe.port();
  }
  relay = make_relay(port, kProbeTimeout, 1);
  auto sink = std::make_shared<FakeSink>();
  relay->on_session_opened(4, sink);
  ASSERT_TRUE(eventually([&] { return sink->closed(); }));
  EXPECT_TRUE(contains(texts_of(log, ProxyLogKind::system), "upstream failed - closing client"));
  relay->on_session_closed(4);

  relay->open_upstream();
  ASSERT_TRUE(eventually([&] { return relay->status().upstream_state == TransportState::Failed; }));
  EXPECT_TRUE(contains(texts_of(log, ProxyLogKind::system), "upstream open requested by user"));

  FakeScanner scanner(standard_script(), "127.0.0.1", port);
  if (!scanner.listening()) GTEST_SKIP() << "port taken meanwhile";
  auto next = std::make_shared<FakeSink>();
  relay->on_session_opened(5, next);
  relay->on_frame(5, "BM\n");
  ASSERT_TRUE(eventually([&] { return scanner.line_count() >= 4; }));
  EXPECT_EQ(scanner.lines(), (std::vector<std::string>{"VV\n", "PP\n", "II\n", "BM\n"}));
  EXPECT_EQ(relay->status().upstream_state, TransportState::Connected);

  // The user's link outlives the client; the next client's frames pass without a probe.
  relay->on_session_closed(5);
  EXPECT_EQ(relay->status().upstream_state, TransportState::Connected);
  auto third = std::make_shared<FakeSink>();
  relay->on_session_opened(6, third);
  relay->on_frame(6, "QT\n");
  ASSERT_TRUE(eventually([&] { return scanner.line_count() >= 5; }));
  EXPECT_EQ(scanner.lines().back(), "QT\n");

  relay->shutdown();
  EXPECT_TRUE(third->closed());
  EXPECT_TRUE(contains(texts_of(log, ProxyLogKind::system),
                       "upstream closed - dropping client <peer-of-6>"));
  EXPECT_EQ(relay->status().upstream_state, TransportState::Disconnected);
}

// A scanner that answers QT only when `answer` says so (never without one).
kv::network::testing::FakeScannerScript qt_held_script(const std::atomic<bool>* answer) {
  return [answer, standard = standard_script()](FakeScanner& scanner,
                                                std::string_view line) -> std::string {
    if (line == "QT\n" && (answer == nullptr || !*answer)) return {};
    return standard(scanner, line);
  };
}

// Over a link the user holds open, as "Connect to Sensor" opens it.
struct ProxyRelayHeldLinkTest : ProxyRelayTest {
  static constexpr std::string_view kStream = "MD0000108001000\n";

  // Returns once the link's connect-probe has been answered.
  void open_held_upstream(const FakeScanner& scanner,
                          std::chrono::milliseconds probe_timeout = kProbeTimeout) {
    ASSERT_TRUE(scanner.listening());
    relay = make_relay(scanner.port(), probe_timeout);
    relay->open_upstream();
    ASSERT_TRUE(eventually([&] { return sniffer.cached_reply("II").has_value(); }));
  }
  // Admits the session, which asks for the stream; returns once the scanner has acknowledged.
  void admit_streaming(std::uint64_t id, const std::shared_ptr<FakeSink>& sink) {
    relay->on_session_opened(id, sink);
    relay->on_frame(id, kStream);
    ASSERT_TRUE(eventually([&] { return sink->received() == stream_ack; }));
  }

  // Session 1 leaves; session 2 is admitted and sends RS.
  std::shared_ptr<FakeSink> leave_and_let_the_next_send_rs() {
    relay->on_session_closed(1);
    auto next = std::make_shared<FakeSink>();
    relay->on_session_opened(2, next);
    relay->on_frame(2, "RS\n");
    return next;
  }
  // One frame of the stream, as the scanner sends it.
  static std::string stream_frame(std::uint32_t stamp_ms) {
    const std::array<std::uint16_t, 3> d{100, 200, 300};
    return kv::network::testing::distance_frame("MD0000108001000", d, stamp_ms);
  }

  const std::string stream_ack = kv::network::testing::status_reply("MD0000108001000", "00");
  const std::string rs_reply = kv::network::testing::status_reply("RS", "0C");
};

// A stream its client left running belongs to no later client: the relay stops it with a QT
// of its own, hides the QT's reply and whatever of the stream still arrives, and holds the next
// client's frames until the stream has stopped.
TEST_F(ProxyRelayHeldLinkTest, AStreamLeftRunningIsStoppedAndReachesNoLaterClient) {
  std::atomic<bool> answer_qt{false};
  FakeScanner scanner(qt_held_script(&answer_qt));
  ASSERT_NO_FATAL_FAILURE(open_held_upstream(scanner));
  auto first = std::make_shared<FakeSink>();
  ASSERT_NO_FATAL_FAILURE(admit_streaming(1, first));
  const std::string frame = stream_frame(42);
  ASSERT_TRUE(scanner.send(frame));
  ASSERT_TRUE(eventually([&] { return first->received() == stream_ack + frame; }));

  // The client leaves without QT; the scanner goes on streaming until it gets one.
  relay->on_session_closed(1);
  ASSERT_TRUE(eventually([&] { return scanner.line_count() >= 5; }));
  EXPECT_EQ(scanner.lines().back(), "QT\n");
  ASSERT_TRUE(scanner.send(frame));

  // The next client arrives while the stream is still being stopped.
  auto second = std::make_shared<FakeSink>();
  relay->on_session_opened(2, second);
  relay->on_frame(2, "VV\n");
  ASSERT_TRUE(scanner.send(frame));
  answer_qt = true;
  // A frame sent on its way before the QT may still come after its reply.
  ASSERT_TRUE(scanner.send(kv::network::testing::status_reply("QT", "00") + frame));
  const std::string vv = kv::network::testing::vv_reply({});
  ASSERT_TRUE(eventually([&] { return second->received().size() >= vv.size(); }));
  EXPECT_EQ(second->received(), vv);
  EXPECT_EQ(first->received(), stream_ack + frame);
  EXPECT_EQ(scanner.lines(), (std::vector<std::string>{"VV\n", "PP\n", "II\n", std::string(kStream),
                                                       "QT\n", "VV\n"}));
  const auto system = texts_of(log, ProxyLogKind::system);
  EXPECT_TRUE(contains(system, "stopping the stream <peer-of-1> left running: injecting QT"));
  EXPECT_TRUE(contains(system, "injected QT reply"));
  EXPECT_TRUE(contains(system, "stream stopped; flushing 1 deferred client frame(s)"));
  EXPECT_EQ(relay->status().tx_frames, 1u);
}

// A client that ended its stream itself, or never streamed, leaves without a QT of the relay's:
// a QT also switches the scanner's laser off.
TEST_F(ProxyRelayHeldLinkTest, NoQtIsInjectedForAClientWithoutARunningStream) {
  FakeScanner scanner(standard_script());
  ASSERT_NO_FATAL_FAILURE(open_held_upstream(scanner));
  const auto story = std::vector<std::pair<std::uint64_t, std::vector<std::string>>>{
      {1, {"GD0000108001\n"}}, {2, {std::string(kStream), "QT\n"}}, {3, {"RS\n"}}};
  std::size_t expected_lines = 3;
  for (const auto& [id, frames] : story) {
    relay->on_session_opened(id, std::make_shared<FakeSink>());
    for (const auto& f : frames) relay->on_frame(id, f);
    expected_lines += frames.size();
    ASSERT_TRUE(eventually([&] { return scanner.line_count() >= expected_lines; }));
    relay->on_session_closed(id);
  }
  EXPECT_EQ(scanner.lines(), (std::vector<std::string>{"VV\n", "PP\n", "II\n", "GD0000108001\n",
                                                       std::string(kStream), "QT\n", "RS\n"}));
}

// A scanner that falls silent without answering the QT holds the next client back no longer
// than the probe's limit.
TEST_F(ProxyRelayHeldLinkTest, AStreamThatCannotBeStoppedReleasesTheNextClientAfterTheLimit) {
  FakeScanner scanner(qt_held_script(nullptr));
  ASSERT_NO_FATAL_FAILURE(open_held_upstream(scanner, std::chrono::milliseconds(300)));
  ASSERT_NO_FATAL_FAILURE(admit_streaming(1, std::make_shared<FakeSink>()));
  const auto second = leave_and_let_the_next_send_rs();
  ASSERT_TRUE(eventually([&] { return second->received().size() >= rs_reply.size(); }));
  EXPECT_EQ(second->received(), rs_reply);
  EXPECT_EQ(scanner.lines(), (std::vector<std::string>{"VV\n", "PP\n", "II\n", std::string(kStream),
                                                       "QT\n", "RS\n"}));
  const auto system = texts_of(log, ProxyLogKind::system);
  EXPECT_TRUE(
      contains(system, "stopping the stream failed: no reply to QT and nothing else for 300 ms"));
  EXPECT_TRUE(
      contains(system, "stopping the stream abandoned; flushing 1 deferred client frame(s)"));
}

// The scanner answers the QT only after more of the stream than the probe's limit takes to
// arrive, as when the relay reads slower than the scanner sends: the stream still reaches no
// later client, and the next client's own reply comes after the QT's.
TEST_F(ProxyRelayHeldLinkTest, AStreamStillArrivingIsHiddenPastTheProbesLimit) {
  std::atomic<bool> answer_qt{false};
  FakeScanner scanner(qt_held_script(&answer_qt));
  constexpr auto kLimit = std::chrono::milliseconds(1000);
  ASSERT_NO_FATAL_FAILURE(open_held_upstream(scanner, kLimit));
  ASSERT_NO_FATAL_FAILURE(admit_streaming(1, std::make_shared<FakeSink>()));
  const auto second = leave_and_let_the_next_send_rs();
  const auto until = std::chrono::steady_clock::now() + 3 * kLimit;
  for (std::uint32_t t = 0; std::chrono::steady_clock::now() < until; t += 10) {
    ASSERT_TRUE(scanner.send(stream_frame(t)));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  answer_qt = true;
  ASSERT_TRUE(scanner.send(kv::network::testing::status_reply("QT", "00")));
  ASSERT_TRUE(eventually([&] { return second->received().size() >= rs_reply.size(); }));
  EXPECT_EQ(second->received(), rs_reply);
  EXPECT_TRUE(contains(texts_of(log, ProxyLogKind::system),
                       "stream stopped; flushing 1 deferred client frame(s)"));
}

// A scanner that goes on streaming and never answers the QT holds the next client back no
// longer than a bounded number of the probe's limits; the client then gets what there is.
TEST_F(ProxyRelayHeldLinkTest, AStreamThatIgnoresTheQtReleasesTheNextClientInTheEnd) {
  FakeScanner scanner(qt_held_script(nullptr));
  constexpr auto kLimit = std::chrono::milliseconds(100);
  ASSERT_NO_FATAL_FAILURE(open_held_upstream(scanner, kLimit));
  ASSERT_NO_FATAL_FAILURE(admit_streaming(1, std::make_shared<FakeSink>()));
  const auto second = leave_and_let_the_next_send_rs();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (std::uint32_t t = 0; second->received().find(rs_reply) == std::string::npos; t += 10) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the next client was held for good";
    ASSERT_TRUE(scanner.send(stream_frame(t)));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Which limit ends it depends on whether this thread kept the scanner sending meanwhile.
  const auto system = texts_of(log, ProxyLogKind::system);
  EXPECT_TRUE(
      contains(system, "stopping the stream failed: no reply to QT within 1200 ms") ||
      contains(system, "stopping the stream failed: no reply to QT and nothing else for 100 ms"));
}

// A scanner that restarts has forgotten the stream: its client is closed, as a client of the
// scanner itself would be, rather than left waiting with neither data nor an end.
TEST_F(ProxyRelayHeldLinkTest, AStreamingClientIsClosedWhenTheUpstreamDrops) {
  FakeScanner scanner(standard_script());
  ASSERT_NO_FATAL_FAILURE(open_held_upstream(scanner));
  auto sink = std::make_shared<FakeSink>();
  ASSERT_NO_FATAL_FAILURE(admit_streaming(9, sink));
  EXPECT_FALSE(sink->closed());

  scanner.drop();
  ASSERT_TRUE(eventually([&] { return sink->closed(); }));
  EXPECT_TRUE(contains(texts_of(log, ProxyLogKind::system),
                       "upstream lost while <peer-of-9> streams - closing client"));
  // The user's link comes back for whoever connects next, with no stream to stop.
  relay->on_session_closed(9);
  ASSERT_TRUE(eventually([&] { return scanner.accepted() >= 2 && scanner.line_count() >= 7; }));
  relay->on_session_opened(10, std::make_shared<FakeSink>());
  relay->on_frame(10, "RS\n");
  ASSERT_TRUE(eventually([&] { return scanner.line_count() >= 8; }));
  EXPECT_EQ(scanner.lines(), (std::vector<std::string>{"VV\n", "PP\n", "II\n", std::string(kStream),
                                                       "VV\n", "PP\n", "II\n", "RS\n"}));
}

// A change callback whose first call, made by shutdown on a thread of its own, is held until the
// test lets it end; every call is counted.
struct HeldChangeCallback {
  explicit HeldChangeCallback(ProxyRequestHandler& relay) : relay_(relay) {
    relay_.set_on_changed([this] {
      ++calls;
      if (!first_.exchange(false)) return;
      entered_.set_value();
      released_.wait();
      finished = true;
    });
    notifier_ = std::thread([this] { relay_.shutdown(); });
    entered_.get_future().wait();
  }
  ~HeldChangeCallback() { release(); }
  // Lets the held call end and waits for the thread that made it.
  void release() {
    if (!notifier_.joinable()) return;
    release_.set_value();
    notifier_.join();
  }

  std::atomic<int> calls{0};
  std::atomic<bool> finished{false};

 private:
  ProxyRequestHandler& relay_;
  std::promise<void> entered_;
  std::promise<void> release_;
  std::shared_future<void> released_{release_.get_future().share()};
  std::atomic<bool> first_{true};
  std::thread notifier_;
};

// The owner of a change callback clears it and is then destroyed: a callback still running on
// another thread must have ended by the time the clearing call returns.
TEST_F(ProxyRelayTest, ClearingTheChangeCallbackWaitsForOneStillRunning) {
  relay = make_relay(1);
  {
    HeldChangeCallback held(*relay);
    auto cleared = std::async(std::launch::async, [&] { relay->set_on_changed({}); });
    EXPECT_EQ(cleared.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    held.release();
    cleared.get();
    EXPECT_TRUE(held.finished);
  }

  // Cleared means never called again, and the callback may clear itself without waiting on itself.
  int calls = 0;
  relay->shutdown();
  relay->set_on_changed([&] {
    ++calls;
    relay->set_on_changed({});
  });
  relay->shutdown();
  relay->shutdown();
  EXPECT_EQ(calls, 1);
}

// A session can keep a detached relay alive after its module let it go, and the module's owner
// (the editor's proxy service) may go right after: detach waits for a change callback still
// running, and a detached relay calls out no more.
TEST_F(ProxyRelayTest, DetachWaitsForAChangeCallbackStillRunningAndNoneComesAfter) {
  relay = make_relay(1);
  HeldChangeCallback held(*relay);
  auto detached = std::async(std::launch::async, [&] { relay->detach(); });
  EXPECT_EQ(detached.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  held.release();
  detached.get();
  EXPECT_TRUE(held.finished);

  const int before = held.calls;
  relay->shutdown();
  relay->on_session_closed(1);
  EXPECT_EQ(held.calls, before);
}

}  // namespace
}  // namespace kv::proxy
