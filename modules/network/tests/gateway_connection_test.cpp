#include "kv/devices/gateway_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gateway_test_support.h"
#include "kv/core/logging.h"
#include "kv/network/testing/fake_scanner.h"
#include "kv/network/testing/loopback.h"
#include "kv/platform/testing/loopback_ports.h"

namespace kv::devices {
namespace {

using kv::network::testing::FakeScanner;
using kv::network::testing::FakeScannerModel;
using kv::network::testing::IoThread;
using kv::network::testing::standard_script;
using kv::network::testing::status_reply;
using testing::RecordingGatewayListener;
using State = RecordingGatewayListener::State;
using namespace std::chrono_literals;

constexpr const char* kProbes = "GD\nGE\nHD\nHE\nMD\nME\nND\nNE\nGF\nGG\nMF\nMG\n";

GatewayConfig config_for(const FakeScanner& scanner) {
  GatewayConfig config;
  config.host = scanner.host();
  config.port = scanner.port();
  return config;
}

GatewayConfig quick_config(const FakeScanner& scanner) {
  GatewayConfig config = config_for(scanner);
  config.prelude_qt = false;
  config.prelude_zeva2 = false;
  config.prelude_probe = false;
  return config;
}

// A "%ST" status message with one checked data line.
std::string st_message(std::string_view code) {
  kv::devices::zeva::Buffer out{'%', 'S', 'T', '\n'};
  kv::devices::zeva::append_checked_line(out, "00");
  kv::devices::zeva::append_checked_line(out, code);
  out.push_back('\n');
  return kv::network::testing::to_string(out);
}

// A scanner left streaming by an earlier client: the tail of its stream follows the answer to QT.
kv::network::testing::FakeScannerScript script_with_stream_tail(const FakeScannerModel& model) {
  return [base = standard_script(model)](FakeScanner& s, std::string_view line) {
    std::string answer = base(s, line);
    if (line == "QT\n") {
      const std::array<std::uint16_t, 3> tail{1000, 1001, 1002};
      answer += kv::network::testing::distance_frame("MD0044072501000", tail, 5);
    }
    return answer;
  };
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class GatewayConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { kv::core::LogBuffer::instance()->clear(); }
  void TearDown() override { connection.stop(); }

  void connect(FakeScanner& scanner, const GatewayConfig& config) {
    ASSERT_TRUE(scanner.listening());
    connection = GatewayConnection::create(io.io(), listener);
    connection.start(config);
  }

  IoThread io;
  std::shared_ptr<RecordingGatewayListener> listener = std::make_shared<RecordingGatewayListener>();
  GatewayConnection connection;
};

TEST_F(GatewayConnectionTest,
       WithEveryPreludeTheScannerIsDrainedUpgradedIdentifiedProbedAndStreams) {
  FakeScannerModel model;
  FakeScanner scanner(script_with_stream_tail(model));
  GatewayConfig config = config_for(scanner);
  config.scan_start_step = 0;
  config.scan_end_step = 1080;
  connect(scanner, config);

  ASSERT_TRUE(listener->wait_phase(GatewayPhase::Complete));
  EXPECT_EQ(scanner.received(),
            std::string("QT\nZEVA2.0\nVV\nPP\nII\n") + kProbes + "MD0044072501000\n");
  const auto times = scanner.line_times();
  ASSERT_GE(times.size(), 2u);
  EXPECT_GE(times[1] - times[0], 280ms);
  EXPECT_TRUE(contains(kv::network::testing::log_messages(), "gateway: drained sensor for 300 ms"));

  EXPECT_EQ(listener->states(), (std::vector<State>{{GatewayPhase::Connecting, ""},
                                                    {GatewayPhase::InHandshake, ""},
                                                    {GatewayPhase::Complete, ""}}));
  EXPECT_EQ(listener->events(),
            (std::vector<std::string>{"state", "state", "identity", "vv", "geometry", "pp", "ii",
                                      "status info", "support", "state"}));
  const GatewayIdentity identity{model.vendor, model.product, model.firmware, model.protocol,
                                 model.serial};
  EXPECT_EQ(listener->identities(), std::vector<GatewayIdentity>{identity});
  EXPECT_EQ(connection.identity(), identity);
  const GatewayGeometry geometry{44, 725, 384, 1024, 2400, 20, 30000};
  EXPECT_EQ(connection.geometry(), geometry);
  EXPECT_EQ(listener->masks(), std::vector<std::uint16_t>{0x0FFF});
  EXPECT_EQ(connection.scan_support(), 0x0FFF);
  EXPECT_EQ(connection.phase(), GatewayPhase::Complete);
  EXPECT_EQ(connection.status_text(), "");
  EXPECT_EQ(connection.requested_window(), (RequestedWindow{44, 725, 1}));
  EXPECT_GE(connection.handshake_ms(), 280);
  EXPECT_LE(connection.handshake_ms(), 65535);
  EXPECT_TRUE(listener->scans().empty());  // the drained tail reached nobody

  // Streaming: scans reach the listener, "%ST" messages are read, "TM" echoes ignored.
  const std::array<std::uint16_t, 4> distances{500, 0, 4000, 1234};
  ASSERT_TRUE(scanner.send(kv::network::testing::distance_frame("MD0044072501000", distances, 77)));
  ASSERT_TRUE(scanner.send(st_message("104") + st_message("004") + st_message("0a4") +
                           "%ST\n00P\n\nTM0\n00P\n\n"));
  ASSERT_TRUE(listener->wait([](const auto& l) { return l.st_.size() == 2 && !l.scans_.empty(); }));
  const auto scans = listener->scans();
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].timestamp, 77u);
  ASSERT_EQ(scans[0].ranges.size(), 4u);
  EXPECT_EQ(scans[0].ranges[0].distance_mm, 500u);
  EXPECT_EQ(scans[0].ranges[3].distance_mm, 1234u);
  EXPECT_EQ(listener->st(), (std::vector<SensorStatusCode>{{4, true}, {4, false}}));

  // stop sends QT while streaming and reports NotStarted with an empty text.
  connection.stop();
  EXPECT_TRUE(kv::network::testing::eventually([&] {
    const auto r = scanner.received();
    return r.size() >= 3 && r.substr(r.size() - 3) == "QT\n";
  }));
  EXPECT_EQ(connection.phase(), GatewayPhase::NotStarted);
  EXPECT_EQ(listener->states().back(), (State{GatewayPhase::NotStarted, ""}));
  EXPECT_EQ(connection.identity(), identity);  // kept after stop
}

TEST_F(GatewayConnectionTest, WhatArrivesWhileDrainingIsLoggedButReachesNobody) {
  FakeScanner scanner(script_with_stream_tail({}));
  GatewayConfig config = quick_config(scanner);
  config.prelude_qt = true;
  connect(scanner, config);
  ASSERT_TRUE(listener->wait_phase(GatewayPhase::Complete));
  EXPECT_EQ(scanner.received(), "QT\nVV\nPP\nII\nMD0044072501000\n");
  EXPECT_TRUE(listener->scans().empty());
  const auto log = connection.wire_log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].direction, WireDirection::TX);
  EXPECT_EQ(log[0].state, "Draining");
  EXPECT_EQ(log[0].text, "QT\\n");
  EXPECT_EQ(log[0].bytes, 3u);
  EXPECT_EQ(log[1].direction, WireDirection::RX);
  EXPECT_EQ(log[1].text, "QT\\n");
  const bool drained_frame_logged =
      std::any_of(log.begin(), log.end(), [](const GatewayWireEvent& e) {
        return e.direction == WireDirection::RX && e.state == "Draining" &&
               e.text == "MD0044072501000\\n";
      });
  EXPECT_TRUE(drained_frame_logged);
  const auto vv = std::find_if(log.begin(), log.end(), [](const GatewayWireEvent& e) {
    return e.direction == WireDirection::TX && e.text == "VV\\n";
  });
  ASSERT_NE(vv, log.end());
  EXPECT_EQ(vv->state, "AwaitVV");
}

TEST_F(GatewayConnectionTest, WithoutPreludesVVGoesFirstAndTheRequestIsClampedAndBounded) {
  FakeScanner scanner(standard_script());
  GatewayConfig config = quick_config(scanner);
  config.mode = ScanMode{1, 0, 1, 0};  // ME
  config.scan_start_step = -50;
  config.scan_end_step = 600;
  config.scan_cluster = 0;
  config.scan_skip = -3;
  connect(scanner, config);
  ASSERT_TRUE(listener->wait_phase(GatewayPhase::Complete));
  EXPECT_EQ(scanner.received(), "VV\nPP\nII\nME0044060001000\n");
  EXPECT_EQ(listener->masks(), std::vector<std::uint16_t>{0});
  EXPECT_EQ(connection.requested_window(), (RequestedWindow{44, 600, 1}));
  const auto messages = kv::network::testing::log_messages();
  EXPECT_FALSE(contains(messages, "gateway: drained sensor for 300 ms"));
}

TEST_F(GatewayConnectionTest, WithOnlyTheUpgradeNothingGoesOutUntilTheDrainEnds) {
  // Any answer to the upgrade leads on to VV, a malformed one too.
  auto script = [base = standard_script()](FakeScanner& s, std::string_view line) {
    return line == "ZEVA2.0\n" ? std::string("ZEVA2.0\n00X\n\n") : base(s, line);
  };
  FakeScanner scanner(script);
  GatewayConfig config = quick_config(scanner);
  config.prelude_zeva2 = true;
  const auto started = std::chrono::steady_clock::now();
  connect(scanner, config);
  ASSERT_TRUE(listener->wait_phase(GatewayPhase::Complete));
  EXPECT_EQ(scanner.received(), "ZEVA2.0\nVV\nPP\nII\nMD0044072501000\n");
  EXPECT_GE(scanner.line_times().front() - started, 280ms);
  EXPECT_TRUE(contains(kv::network::testing::log_messages(),
                       "gateway: ZEVA2.0 reply malformed (status checksum mismatch); treating "
                       "upgrade as complete"));
}

struct FailureCase {
  const char* name;
  std::function<void(FakeScannerModel&, GatewayConfig&)> setup;
  // Replaces the standard answer to one request.
  std::string request;
  std::string answer;
  std::string sent;  // what the scanner receives in all
  std::string text;
};

TEST_F(GatewayConnectionTest, EveryHandshakeFailureIsReportedWithItsTextAndClosesTheLink) {
  const auto none = [](FakeScannerModel&, GatewayConfig&) {};
  const std::vector<FailureCase> cases = {
      {"VV refused", none, "VV\n", status_reply("VV", "0E"), "VV\n", "VV status 0E"},
      {"PP refused", none, "PP\n", status_reply("PP", "0E"), "VV\nPP\n", "PP status 0E"},
      {"PP without geometry", [](FakeScannerModel& m, GatewayConfig&) { m.amin = m.amax = 0; }, "",
       "", "VV\nPP\n", "PP reply missing geometry fields"},
      {"PP without steps a revolution", [](FakeScannerModel& m, GatewayConfig&) { m.ares = 0; }, "",
       "", "VV\nPP\n", "PP reply missing geometry fields"},
      {"PP status checksum", none, "PP\n", "PP\n00Q\n\n", "VV\nPP\n",
       "protocol: status checksum mismatch (PP reply) \u2014 sensor may not be in ZEVA 2.0 mode"},
      {"VV data checksum", none, "VV\n", "VV\n00P\nVEND:x;?\n\n", "VV\n",
       "protocol: data checksum mismatch (VV reply)"},
      {"II refused", none, "II\n", status_reply("II", "01"), "VV\nPP\nII\n", "II status 01"},
      {"MD unknown to the probe",
       [](FakeScannerModel& m, GatewayConfig& c) {
         m.unknown_commands = {"MD"};
         c.prelude_probe = true;
       },
       "", "", std::string("VV\nPP\nII\n") + kProbes, "unsupported scan command: MD"},
      {"I/O family without probe",
       [](FakeScannerModel& m, GatewayConfig&) { m.product = "mwr-4c-x"; }, "", "", "VV\nPP\nII\n",
       "unsupported scan command: MD"},
      {"empty window",
       [](FakeScannerModel&, GatewayConfig& c) {
         c.scan_start_step = 800;
         c.scan_end_step = 100;
       },
       "", "", "VV\nPP\nII\n", "scan window: start_step > end_step"},
      {"stream refused", none, "MD0044072501000\n", status_reply("MD0044072501000", "0F"),
       "VV\nPP\nII\nMD0044072501000\n", "stream ack status 0F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScannerModel model;
    GatewayConfig config;
    config.prelude_probe = false;
    c.setup(model, config);
    auto script = [base = standard_script(model), c](FakeScanner& s, std::string_view line) {
      return !c.request.empty() && line == c.request ? c.answer : base(s, line);
    };
    FakeScanner scanner(script);
    auto listener_for_case = std::make_shared<RecordingGatewayListener>();
    GatewayConfig run = quick_config(scanner);
    run.prelude_probe = config.prelude_probe;
    run.scan_start_step = config.scan_start_step;
    run.scan_end_step = config.scan_end_step;
    auto conn = GatewayConnection::create(io.io(), listener_for_case);
    conn.start(run);
    ASSERT_TRUE(listener_for_case->wait([](const auto& l) {
      return !l.states_.empty() && l.states_.back().phase == GatewayPhase::NotStarted;
    }));
    const auto states = listener_for_case->states();
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[states.size() - 2], (State{GatewayPhase::Interrupted, c.text}));
    EXPECT_EQ(states.back(), (State{GatewayPhase::NotStarted, ""}));
    EXPECT_EQ(conn.status_text(), c.text);
    EXPECT_EQ(conn.phase(), GatewayPhase::NotStarted);
    EXPECT_TRUE(contains(kv::network::testing::log_messages(), "gateway: " + c.text));
    EXPECT_TRUE(kv::network::testing::eventually([&] { return !scanner.connected(); }));
    EXPECT_EQ(scanner.received(), c.sent);
    conn.stop();
  }
}

TEST_F(GatewayConnectionTest, UnusableGeometryIsStoredAllTheSame) {
  FakeScannerModel model;
  model.amin = 0;
  model.amax = 0;
  FakeScanner scanner(standard_script(model));
  connect(scanner, quick_config(scanner));
  ASSERT_TRUE(listener->wait_phase(GatewayPhase::Interrupted));
  EXPECT_EQ(connection.geometry(), (GatewayGeometry{0, 0, 384, 1024, 2400, 20, 30000}));
  EXPECT_TRUE(listener->geometries().empty());
}

TEST_F(GatewayConnectionTest, AStrayReplyIsDroppedAndTheStepTimesOut) {
  auto script = [base = standard_script()](FakeScanner& s, std::string_view line) {
    return line == "VV\n" ? kv::network::testing::pp_reply({}) : base(s, line);
  };
  FakeScanner scanner(script);
  connect(scanner, quick_config(scanner));
  ASSERT_TRUE(listener->wait_phase(GatewayPhase::Interrupted, 15s));
  EXPECT_EQ(connection.status_text(), "handshake: AwaitVV timeout");
  const auto messages = kv::network::testing::log_messages();
  EXPECT_TRUE(contains(messages, "gateway: dropping stray reply (echo `PP` while awaiting `VV`)"));
  EXPECT_TRUE(contains(messages, "gateway: handshake: AwaitVV timeout"));
  EXPECT_EQ(scanner.received(), "VV\n");
}

TEST_F(GatewayConnectionTest, AMalformedProbeReplyAbandonsTheProbeAndStreams) {
  auto script = [base = standard_script()](FakeScanner& s, std::string_view line) {
    return line == "HD\n" ? std::string("HD\n0CX\n\n") : base(s, line);
  };
  FakeScanner scanner(script);
  GatewayConfig config = quick_config(scanner);
  config.prelude_probe = true;
  config.mode = ScanMode{1, 1, 1, 0};  // NE: not among the probed so far, yet the check is off
  connect(scanner, config);
  ASSERT_TRUE(listener->wait_phase(GatewayPhase::Complete));
  EXPECT_EQ(scanner.received(), "VV\nPP\nII\nGD\nGE\nHD\nNE0044072501000\n");
  EXPECT_EQ(listener->masks(), std::vector<std::uint16_t>{0x3});
  EXPECT_TRUE(contains(kv::network::testing::log_messages(),
                       "gateway: probe `HD` returned malformed reply (status checksum mismatch); "
                       "abandoning probe and proceeding to stream"));
}

TEST_F(GatewayConnectionTest, StreamFailuresAndUndecodableFrames) {
  FakeScanner scanner(standard_script());
  connect(scanner, quick_config(scanner));
  ASSERT_TRUE(listener->wait_phase(GatewayPhase::Complete));
  // A frame whose payload does not decode is dropped with a warning; streaming goes on.
  ASSERT_TRUE(scanner.send("MD0044072501000\n99b\n\n"));
  const std::array<std::uint16_t, 2> d{10, 20};
  ASSERT_TRUE(scanner.send(kv::network::testing::distance_frame("MD0044072501000", d, 1)));
  ASSERT_TRUE(listener->wait([](const auto& l) { return l.scans_.size() == 1; }));
  EXPECT_TRUE(
      contains(kv::network::testing::log_messages(), "gateway: dropped malformed scan frame"));
  ASSERT_TRUE(scanner.send(kv::network::testing::distance_frame("MD0044072501000", d, 2, "01")));
  ASSERT_TRUE(listener->wait_phase(GatewayPhase::NotStarted));
  EXPECT_EQ(connection.status_text(), "scan status 01");
}

// While `booting`, the scanner answers VV with its boot banner, whose status fails the checksum;
// with `boots_once` it is up again after that one banner.
struct BootingScanner {
  bool boots_once;
  std::atomic<bool> booting{false};
  std::atomic<int> vv_seen{0};

  kv::network::testing::FakeScannerScript script() {
    return [base = standard_script(), this](FakeScanner& s, std::string_view line) {
      if (line != "VV\n") return base(s, line);
      vv_seen.fetch_add(1);
      if (!booting.load()) return base(s, line);
      if (boots_once) booting = false;
      return std::string("VV\n0L\n\n");
    };
  }
};

// A rebooting scanner answers both RB requests between scans, drops the link and, while it
// boots, answers every command with a banner that fails the handshake.
TEST_F(GatewayConnectionTest, AfterARebootTheBootPhaseIsRetriedAsALostLink) {
  BootingScanner boot{/*boots_once=*/true};
  FakeScanner scanner(boot.script());
  auto& booting = boot.booting;
  auto& vv_seen = boot.vv_seen;
  connect(scanner, quick_config(scanner));
  ASSERT_TRUE(listener->wait_phase(GatewayPhase::Complete));
  connection.reboot();
  ASSERT_TRUE(kv::network::testing::eventually(
      [&] { return scanner.received().find("RB\nRB\n") != std::string::npos; }));
  ASSERT_TRUE(scanner.send(status_reply("RB", "01")));
  ASSERT_TRUE(scanner.send(status_reply("RB", "00")));
  const std::array<std::uint16_t, 2> d{10, 20};
  ASSERT_TRUE(scanner.send(kv::network::testing::distance_frame("MD0044072501000", d, 1)));
  ASSERT_TRUE(listener->wait([](const auto& l) { return l.scans_.size() == 1; }));
  EXPECT_EQ(connection.phase(), GatewayPhase::Complete);

  booting = true;
  scanner.drop();
  ASSERT_TRUE(listener->wait(
      [](const auto& l) {
        return std::count_if(l.states_.begin(), l.states_.end(),
                             [](const State& s) { return s.phase == GatewayPhase::Complete; }) == 2;
      },
      20s));
  EXPECT_EQ(vv_seen.load(), 3);
  const auto states = listener->states();
  EXPECT_TRUE(std::find(states.begin(), states.end(),
                        State{GatewayPhase::Interrupted,
                              "protocol: status checksum mismatch (VV reply)"}) != states.end());
  for (const auto& st : states) EXPECT_NE(st.phase, GatewayPhase::NotStarted);
  EXPECT_EQ(connection.status_text(), "");
}

// A scanner that never finishes booting is not retried for ever: after the attempt budget the
// failure ends the connection as any handshake failure does.
TEST_F(GatewayConnectionTest, AHandshakeThatKeepsFailingAfterALostStreamEndsAfterTheBudget) {
  BootingScanner boot{/*boots_once=*/false};
  FakeScanner scanner(boot.script());
  auto& booting = boot.booting;
  auto& vv_seen = boot.vv_seen;
  GatewayConfig config = quick_config(scanner);
  config.attempt_budget = 2;
  connect(scanner, config);
  ASSERT_TRUE(listener->wait_phase(GatewayPhase::Complete));
  booting = true;
  scanner.drop();
  ASSERT_TRUE(listener->wait_phase(GatewayPhase::NotStarted, 20s));
  EXPECT_EQ(connection.status_text(), "protocol: status checksum mismatch (VV reply)");
  EXPECT_EQ(vv_seen.load(), 4);  // the first handshake, then the retry budget plus one
  EXPECT_EQ(connection.phase(), GatewayPhase::NotStarted);
}

TEST_F(GatewayConnectionTest, ALostLinkIsReportedWithTheHandshakeStateAndRetried) {
  // The first II goes unanswered and the scanner resets the link; later ones are answered.
  std::atomic<int> ii_seen{0};
  auto script = [base = standard_script(), &ii_seen](FakeScanner& s, std::string_view line) {
    if (line == "II\n" && ii_seen.fetch_add(1) == 0) return std::string{};
    return base(s, line);
  };
  FakeScanner scanner(script);
  connect(scanner, quick_config(scanner));
  ASSERT_TRUE(kv::network::testing::eventually([&] { return ii_seen.load() == 1; }));
  scanner.drop();
  ASSERT_TRUE(listener->wait_phase(GatewayPhase::Complete));
  const auto states = listener->states();
  const auto interrupted = std::find_if(states.begin(), states.end(), [](const State& s) {
    return s.phase == GatewayPhase::Interrupted;
  });
  ASSERT_NE(interrupted, states.end());
  EXPECT_EQ(interrupted->text, "handshake reset during AwaitII: read: connection reset");

  // The same loss while streaming gives the transport's text alone.
  scanner.drop();
  ASSERT_TRUE(listener->wait([](const auto& l) {
    return std::count_if(l.states_.begin(), l.states_.end(),
                         [](const State& s) { return s.phase == GatewayPhase::Interrupted; }) == 2;
  }));
  const auto later = listener->states();
  const auto second = std::find_if(later.rbegin(), later.rend(), [](const State& s) {
    return s.phase == GatewayPhase::Interrupted;
  });
  EXPECT_EQ(second->text, "read: connection reset");
  ASSERT_TRUE(listener->wait([](const auto& l) {
    return std::count_if(l.states_.begin(), l.states_.end(),
                         [](const State& s) { return s.phase == GatewayPhase::Complete; }) == 2;
  }));
}

TEST_F(GatewayConnectionTest, ASpentAttemptBudgetStaysFailed) {
  kv::platform::testing::LoopbackPort refusing;
  GatewayConfig config;
  config.host = "127.0.0.1";
  config.port = refusing.port();
  config.attempt_budget = 1;
  connection = GatewayConnection::create(io.io(), listener);
  connection.start(config);
  ASSERT_TRUE(listener->wait_phase(GatewayPhase::Failed));
  EXPECT_EQ(connection.status_text(), "gave up after 1 attempts: connect: connection refused");
  // Starting again drops the failed transport; its Disconnected does not clear Failed.
  connection.start(config);
  ASSERT_TRUE(listener->wait([](const auto& l) {
    return std::count_if(l.states_.begin(), l.states_.end(),
                         [](const State& s) { return s.phase == GatewayPhase::Failed; }) == 2;
  }));
  for (const auto& s : listener->states()) EXPECT_NE(s.phase, GatewayPhase::NotStarted);
}

TEST_F(GatewayConnectionTest, StopOnANeverStartedConnectionReportsNotStartedAndSendsNothing) {
  connection = GatewayConnection::create(io.io(), listener);
  connection.stop();
  EXPECT_EQ(listener->states(), (std::vector<State>{{GatewayPhase::NotStarted, ""}}));
  EXPECT_TRUE(connection.wire_log().empty());
  // An empty handle does nothing.
  GatewayConnection empty;
  empty.stop();
  EXPECT_EQ(empty.phase(), GatewayPhase::NotStarted);
  EXPECT_TRUE(empty.wire_log().empty());
}

TEST_F(GatewayConnectionTest, TheWireLogKeepsTheLast64Events) {
  FakeScanner scanner(standard_script());
  connect(scanner, quick_config(scanner));
  ASSERT_TRUE(listener->wait_phase(GatewayPhase::Complete));
  const std::array<std::uint16_t, 1> d{10};
  for (std::uint32_t i = 0; i < 20; ++i) {
    ASSERT_TRUE(scanner.send(kv::network::testing::distance_frame("MD0044072501000", d, i)));
  }
  ASSERT_TRUE(listener->wait([](const auto& l) { return l.scans_.size() == 20; }));
  const auto log = connection.wire_log();
  ASSERT_EQ(log.size(), 64u);
  EXPECT_EQ(log.back().direction, WireDirection::RX);
  EXPECT_EQ(log.back().text, "\\n");
  EXPECT_EQ(log.back().state, "Streaming");
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_LE(log[i - 1].time_ns, log[i].time_ns);
}

}  // namespace
}  // namespace kv::devices
