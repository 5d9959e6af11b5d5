// One client session: framing, the two caps, handler failures, tracing, and closing.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kv/network/session_flow_control.h"
#include "server_fixture.h"

namespace kv::network::testing {
namespace {

using namespace std::chrono_literals;

class SessionTest : public ServerTest {};

TEST_F(SessionTest, SplitsTheStreamIntoFramesAtEachLf) {
  struct Case {
    const char* name;
    std::vector<std::string> segments;
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      {"lf", {"VV\n"}, {"VV\n"}},
      {"cr kept", {"VV\r\n"}, {"VV\r\n"}},
      {"empty line", {"\n"}, {"\n"}},
      {"two in one segment", {"VV\nPP\n"}, {"VV\n", "PP\n"}},
      {"split over segments", {"V", "V", "\n"}, {"VV\n"}},
      {"tail waits for its lf", {"VV\nP", "P\n"}, {"VV\n", "PP\n"}},
  };
  start();
  std::size_t n = 0;
  for (const auto& c : cases) {
    auto client = connect();
    const auto id = session_id(n++);
    std::string all;
    for (const auto& s : c.segments) {
      ASSERT_TRUE(client.send(s));
      std::this_thread::sleep_for(2ms);  // lets each segment arrive on its own
      all += s;
    }
    // The echo handler answers frame by frame; whole frames only, in order.
    std::string expected;
    for (const auto& f : c.frames) expected += f;
    EXPECT_EQ(client.read_exactly(expected.size()), expected) << c.name;
    EXPECT_EQ(handler_->frames_of(id), c.frames) << c.name;
  }
}

TEST_F(SessionTest, LineLongerThanTheFrameCapClosesTheSession) {
  struct Case {
    std::uint64_t cap;
    std::size_t line;  // bytes before the LF
    bool with_lf;
    bool closes;
  };
  const Case cases[] = {
      {8192, 8191, true, false}, {8192, 8192, false, true},
      {8192, 8192, true, true},  // the LF would be byte 8193
      {16, 15, true, false},     {16, 100, false, true},
  };
  for (const auto& c : cases) {
    auto settings = loopback_settings();
    settings.max_frame_bytes = c.cap;
    handler_ = std::make_shared<RecordingHandler>();
    start(settings);
    auto client = connect();
    const auto id = session_id();
    std::string line(c.line, 'x');
    if (c.with_lf) line += '\n';
    ASSERT_TRUE(client.send(line));
    if (c.closes) {
      EXPECT_TRUE(client.wait_closed()) << c.cap << "/" << c.line;
      EXPECT_TRUE(handler_->frames_of(id).empty());
      EXPECT_TRUE(eventually([&] { return handler_->closed() == std::vector<std::uint64_t>{id}; }));
    } else {
      EXPECT_EQ(client.read_exactly(line.size()), line);
      EXPECT_EQ(handler_->frames_of(id), std::vector<std::string>{line});
    }
    client.close();
    TearDown();
  }
}

TEST_F(SessionTest, FrameCapZeroClosesEverySessionAtOnce) {
  auto settings = loopback_settings();
  settings.max_frame_bytes = 0;
  start(settings);
  auto client = connect();
  EXPECT_TRUE(client.wait_closed());
  EXPECT_TRUE(eventually([&] { return handler_->closed().size() == 1; }));
}

TEST_F(SessionTest, BytesAfterTheLastLfAreDroppedWhenThePeerCloses) {
  start();
  auto client = connect();
  const auto id = session_id();
  ASSERT_TRUE(client.send("VV\nPARTIAL"));
  EXPECT_EQ(client.read_exactly(3), "VV\n");
  client.shutdown_send();
  EXPECT_TRUE(client.wait_closed());
  EXPECT_TRUE(eventually([&] { return handler_->closed() == std::vector<std::uint64_t>{id}; }));
  EXPECT_EQ(handler_->frames_of(id), std::vector<std::string>{"VV\n"});
}

// A one-shot client sends its requests, shuts its sending side and reads: a reply the handler
// still owes it (held back, as the device holds a scan for its boundary) must reach it before
// the session closes; one that never comes must not keep the session open past the bound.
TEST_F(SessionTest, HalfClosedClientGetsWhatItIsOwedWithinTheBound) {
  handler_->set_reply([this](std::uint64_t id, std::string_view frame) -> std::vector<char> {
    if (frame == "HOLD\n") {
      handler_->set_owed(id, true);
      return {};
    }
    return {frame.begin(), frame.end()};
  });
  handler_->set_linger(60s);
  start();

  // The held reply comes late, from another thread, and the session closes after writing it.
  auto patient = connect();
  const auto first = session_id(0);
  ASSERT_TRUE(patient.send("A\nHOLD\nB\nPARTIAL"));
  patient.shutdown_send();
  EXPECT_EQ(patient.read_exactly(4), "A\nB\n");
  ASSERT_TRUE(eventually([&] { return handler_->input_ended() == std::vector{first}; }));
  EXPECT_TRUE(handler_->closed().empty()) << "closed while a reply was owed";
  handler_->set_owed(first, false);
  handler_->sink(first)->send({'L', 'A', 'T', 'E', '\n'});
  EXPECT_EQ(patient.read_exactly(5), "LATE\n");
  EXPECT_TRUE(patient.wait_closed());
  EXPECT_TRUE(eventually([&] { return handler_->closed() == std::vector{first}; }));
  EXPECT_EQ(handler_->frames_of(first), (std::vector<std::string>{"A\n", "HOLD\n", "B\n"}));

  // Owed forever: the bound closes the session.
  handler_->set_linger(100ms);
  auto stranded = connect();
  const auto second = session_id(1);
  ASSERT_TRUE(stranded.send("HOLD\n"));
  stranded.shutdown_send();
  EXPECT_TRUE(stranded.wait_closed());
  EXPECT_TRUE(eventually([&] { return handler_->closed() == std::vector{first, second}; }));

  // Nothing owed: closed as soon as the replies are written, whatever the bound.
  handler_->set_linger(60s);
  auto plain = connect();
  const auto third = session_id(2);
  ASSERT_TRUE(plain.send("C\n"));
  plain.shutdown_send();
  EXPECT_EQ(plain.read_exactly(2), "C\n");
  EXPECT_TRUE(plain.wait_closed());
  EXPECT_TRUE(eventually([&] { return handler_->closed() == std::vector{first, second, third}; }));
}

TEST_F(SessionTest, HandlerExceptionIsLoggedAndClosesTheSession) {
  handler_->set_reply([](std::uint64_t, std::string_view frame) -> std::vector<char> {
    if (frame == "BAD\n") throw std::runtime_error("no such command");
    return {frame.begin(), frame.end()};
  });
  start();
  auto client = connect();
  const auto id = session_id();
  ASSERT_TRUE(client.send("OK\n"));
  EXPECT_EQ(client.read_exactly(3), "OK\n");
  ASSERT_TRUE(client.send("BAD\nOK\n"));
  EXPECT_TRUE(client.wait_closed());
  EXPECT_TRUE(eventually([&] { return handler_->closed() == std::vector<std::uint64_t>{id}; }));
  // Nothing after the failing frame is handled.
  EXPECT_EQ(handler_->frames_of(id), (std::vector<std::string>{"OK\n", "BAD\n"}));
  const auto logs = log_messages();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "handler threw: no such command"), logs.end());
}

TEST_F(SessionTest, ReplyUpToTheWriteQueueCapIsSentAndOneByteMoreCloses) {
  struct Case {
    std::size_t reply;
    bool closes;
  };
  for (const auto& c : {Case{1000, false}, Case{1001, true}}) {
    kv::core::LogBuffer::instance()->clear();
    auto settings = loopback_settings();
    settings.max_write_queue_bytes = 1000;
    handler_ = std::make_shared<RecordingHandler>(
        [n = c.reply](std::uint64_t, std::string_view) { return std::vector<char>(n, 'r'); });
    start(settings);
    auto client = connect();
    const auto id = session_id();
    ASSERT_TRUE(client.send("A\n"));
    const auto warning = fmt::format(
        "session {} from 127.0.0.1:{} write queue would exceed 1000 bytes; closing (slow or stuck "
        "client)",
        id, client.local_port());
    if (c.closes) {
      EXPECT_TRUE(client.wait_closed());
      EXPECT_TRUE(eventually([&] { return handler_->closed().size() == 1; }));
      const auto logs = log_messages();
      EXPECT_NE(std::find(logs.begin(), logs.end(), warning), logs.end());
    } else {
      EXPECT_EQ(client.read_exactly(c.reply), std::string(c.reply, 'r'));
      const auto logs = log_messages();
      EXPECT_EQ(std::find(logs.begin(), logs.end(), warning), logs.end());
    }
    client.close();
    TearDown();
  }
}

TEST_F(SessionTest, ClientThatNeverReadsIsClosedAtTheCapWithoutHarmingOthers) {
  start();  // default cap 1048576
  auto stuck = connect(4096);
  const auto stuck_id = session_id(0);
  auto reader = connect();
  const auto reader_id = session_id(1);
  auto stuck_sink = handler_->sink(stuck_id);
  auto reader_sink = handler_->sink(reader_id);
  ASSERT_TRUE(stuck_sink && reader_sink);

  // Push numbered 64 KiB blocks to both until the stuck one is dropped; the reader drains
  // its socket as it goes and must get every block, whole and in order.
  std::string received;
  std::string expected;
  bool dropped = false;
  for (int block = 0; block < 1000 && !dropped; ++block) {
    std::vector<char> bytes(65536, static_cast<char>('a' + block % 26));
    expected.append(bytes.begin(), bytes.end());
    stuck_sink->send(bytes);
    reader_sink->send(std::move(bytes));
    received += reader.read_exactly(65536, 2s);
    dropped = !handler_->closed().empty();
  }
  ASSERT_TRUE(
      eventually([&] { return handler_->closed() == std::vector<std::uint64_t>{stuck_id}; }));
  EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size();
  EXPECT_TRUE(stuck.wait_closed());

  const auto warning = fmt::format(
      "session {} from 127.0.0.1:{} write queue would exceed 1048576 bytes; closing (slow or stuck "
      "client)",
      stuck_id, stuck.local_port());
  const auto logs = log_messages();
  EXPECT_EQ(std::count(logs.begin(), logs.end(), warning), 1);

  // The reader is still served.
  ASSERT_TRUE(reader.send("VV\n"));
  EXPECT_EQ(reader.read_exactly(3), "VV\n");
}

TEST_F(SessionTest, SendAfterCloseAndEmptySendAreIgnored) {
  start();
  auto client = connect();
  const auto id = session_id();
  auto sink = handler_->sink(id);
  sink->send({});
  sink->send({'h', 'i'});
  EXPECT_EQ(client.read_exactly(2), "hi");
  sink->close();
  sink->close();
  sink->send({'x'});
  EXPECT_TRUE(client.wait_closed());
  EXPECT_TRUE(eventually([&] { return handler_->closed() == std::vector<std::uint64_t>{id}; }));
}

// A stream fan-out sends under its own lock and takes that lock again when a session closes;
// the close notice must not arrive while the send is still running.
TEST_F(SessionTest, OverflowInsideASendUnderALockDoesNotDeadlock) {
  auto settings = loopback_settings();
  settings.max_write_queue_bytes = 10;
  start(settings);
  auto client = connect();
  const auto id = session_id();
  std::mutex fanout_lock;
  bool notice_got_lock = false;
  handler_->set_on_closed_hook([&](std::uint64_t) {
    // Polled rather than a timed lock: the thread checker cannot see a timed lock being taken
    // and would take its unlock for a fault.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!fanout_lock.try_lock()) {
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(1ms);
    }
    notice_got_lock = true;
    fanout_lock.unlock();
  });
  auto sink = handler_->sink(id);
  io_.run([&] {
    std::lock_guard lock(fanout_lock);
    sink->send(std::vector<char>(11, 's'));
  });
  sink.reset();
  EXPECT_TRUE(client.wait_closed());
  ASSERT_TRUE(eventually([&] { return handler_->closed().size() == 1; }));
  io_.run([] {});
  EXPECT_TRUE(notice_got_lock);
}

TEST_F(SessionTest, WireTraceLogsReceivedFramesAndQueuedReplies) {
  auto settings = loopback_settings();
  settings.wire_trace = true;
  handler_->set_reply([](std::uint64_t, std::string_view) {
    const std::string reply = "VV\n00P\n\x80\n\n";
    return std::vector<char>(reply.begin(), reply.end());
  });
  start(settings);
  auto client = connect();
  const auto id = session_id();
  ASSERT_TRUE(client.send("VV\n"));
  EXPECT_EQ(client.read_exactly(10), "VV\n00P\n\x80\n\n");

  const std::regex rx("wire RX \\[s" + std::to_string(id) +
                      "\\] t\\+\\d+\\.\\d{3}ms \\(3B\\) \"VV\\\\n\"");
  const std::regex tx("wire TX \\[s" + std::to_string(id) +
                      "\\] t\\+\\d+\\.\\d{3}ms \\(10B\\) \"VV\\\\n00P\\\\n\\\\x80\\\\n\\\\n\"");
  const auto logs = log_messages();
  const auto rx_at = std::find_if(logs.begin(), logs.end(),
                                  [&](const std::string& l) { return std::regex_match(l, rx); });
  const auto tx_at = std::find_if(logs.begin(), logs.end(),
                                  [&](const std::string& l) { return std::regex_match(l, tx); });
  ASSERT_NE(rx_at, logs.end());
  ASSERT_NE(tx_at, logs.end());
  EXPECT_LT(rx_at, tx_at);
}

TEST_F(SessionTest, NoTraceWithoutTheFlag) {
  start();
  auto client = connect();
  ASSERT_TRUE(client.send("VV\n"));
  EXPECT_EQ(client.read_exactly(3), "VV\n");
  for (const auto& line : log_messages()) EXPECT_NE(line.rfind("wire ", 0), 0u) << line;
}

}  // namespace
}  // namespace kv::network::testing

namespace kv::network::testing {
namespace {

using namespace std::chrono_literals;

class SessionFlowTest : public ServerTest {};

TEST_F(SessionFlowTest, ThousandsOfTinyFramesInOnePacketAreAnsweredWholeAndInOrder) {
  start();
  auto client = connect();
  std::string frames;
  for (int i = 0; i < 20000; ++i) frames += std::to_string(i % 10) + "\n";
  ASSERT_TRUE(client.send(frames));
  EXPECT_TRUE(client.read_exactly(frames.size(), 20s) == frames);
  EXPECT_EQ(handler_->frames_of(session_id()).size(), 20000u);
}

TEST_F(SessionFlowTest, PausedSessionHandsOnNothingUntilResumedThenEverythingInOrder) {
  // The handler holds the session's reading at "HOLD", as the device does behind a held reply.
  handler_->set_reply([this](std::uint64_t id, std::string_view frame) {
    if (frame == "HOLD\n") {
      auto* flow = dynamic_cast<ISessionFlowControl*>(handler_->sink(id).get());
      if (flow != nullptr) flow->pause_reading();
    }
    return std::vector<char>(frame.begin(), frame.end());
  });
  start();
  auto client = connect();
  const auto id = session_id();
  ASSERT_TRUE(client.send("A\nHOLD\nB\nC\n"));
  EXPECT_EQ(client.read_exactly(7), "A\nHOLD\n");
  // Sent later still waits: nothing is read while paused.
  ASSERT_TRUE(client.send("D\n"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(handler_->frames_of(id), (std::vector<std::string>{"A\n", "HOLD\n"}));
  EXPECT_EQ(client.read_exactly(1, 50ms), "");

  auto sink = handler_->sink(id);
  dynamic_cast<ISessionFlowControl&>(*sink).resume_reading();
  EXPECT_EQ(client.read_exactly(6), "B\nC\nD\n");
  EXPECT_EQ(handler_->frames_of(id),
            (std::vector<std::string>{"A\n", "HOLD\n", "B\n", "C\n", "D\n"}));
  // A peer that leaves while paused is noticed once reading resumes.
  ASSERT_TRUE(client.send("HOLD\n"));
  EXPECT_EQ(client.read_exactly(5), "HOLD\n");
  client.close();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(handler_->closed().empty());
  dynamic_cast<ISessionFlowControl&>(*sink).resume_reading();
  sink.reset();
  EXPECT_TRUE(eventually([&] { return handler_->closed() == std::vector<std::uint64_t>{id}; }));
}

}  // namespace
}  // namespace kv::network::testing
