// Stream frames shared by many sessions: each session writes the same buffer without copying
// it, in order with its other sends, and a shared buffer counts against the write-queue cap
// like any other.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kv/network/shared_bytes_sink.h"
#include "server_fixture.h"

namespace kv::network::testing {
namespace {

class SessionSharedBytesTest : public ServerTest {
 protected:
  // The sinks held here are the sessions themselves; they must go before the fixture waits
  // for every session to end.
  void TearDown() override {
    sinks_.clear();
    ServerTest::TearDown();
  }

  ISharedBytesSink* shared_sink(std::uint64_t id) {
    sinks_.push_back(handler_->sink(id));
    return dynamic_cast<ISharedBytesSink*>(sinks_.back().get());
  }

  std::vector<std::shared_ptr<ISessionSink>> sinks_;
};

TEST_F(SessionSharedBytesTest, OneBufferReachesEverySessionWholeAndInOrderAndIsReleased) {
  start();
  auto first = connect();
  const auto first_id = session_id(0);
  auto second = connect();
  const auto second_id = session_id(1);

  std::vector<char> pattern(20000);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('a' + i % 26);
  auto frame = std::make_shared<const std::vector<char>>(pattern);
  const std::string expected = "<" + std::string(pattern.begin(), pattern.end()) + ">";

  for (const auto id : {first_id, second_id}) {
    auto* sink = shared_sink(id);
    ASSERT_NE(sink, nullptr);
    sinks_.back()->send({'<'});
    sink->send_shared(frame);
    sink->send_shared(nullptr);
    sink->send_shared(std::make_shared<const std::vector<char>>());
    sinks_.back()->send({'>'});
  }
  EXPECT_EQ(first.read_exactly(expected.size()), expected);
  EXPECT_EQ(second.read_exactly(expected.size()), expected);
  EXPECT_EQ(*frame, pattern);
  // Written buffers leave the queues: only this test holds the frame afterwards.
  EXPECT_TRUE(eventually([&] { return frame.use_count() == 1; }));
}

TEST_F(SessionSharedBytesTest, ABacklogOfFramesAndRepliesLeavesWholeAndInOrder) {
  // A client that stops reading lets frames and small replies pile up, and its socket takes
  // them only in pieces; when it reads again every byte comes, in the order sent, however the
  // queue was split into writes.
  start();
  auto client = connect(4096);
  auto* sink = shared_sink(session_id());
  ASSERT_NE(sink, nullptr);
  std::string expected;
  std::vector<SharedBytes> frames;
  for (int i = 0; i < 300; ++i) {
    std::vector<char> bytes(1500 + 37 * (i % 50), static_cast<char>('A' + i % 26));
    bytes.back() = '\n';
    frames.push_back(std::make_shared<const std::vector<char>>(std::move(bytes)));
    expected.append(frames.back()->begin(), frames.back()->end());
    sink->send_shared(frames.back());
    const std::string reply = "r" + std::to_string(i) + "\n";
    sinks_.back()->send(std::vector<char>(reply.begin(), reply.end()));
    expected += reply;
  }
  EXPECT_EQ(client.read_exactly(expected.size()), expected);
  frames.clear();
}

TEST_F(SessionSharedBytesTest, FramesFromAnotherThreadAndEchoedRepliesNeverInterleave) {
  // A stream thread writes its frames itself into an idle connection while the I/O thread
  // queues replies to the client's requests: each side's lines arrive whole and in order.
  start();
  auto client = connect();
  auto* sink = shared_sink(session_id());
  ASSERT_NE(sink, nullptr);
  constexpr int kFrames = 2000;
  constexpr int kRequests = 500;
  std::thread stream([&] {
    for (int i = 0; i < kFrames; ++i) {
      const std::string line = "F" + std::to_string(i) + std::string(40 + i % 300, 'f') + "\n";
      sink->send_shared(std::make_shared<const std::vector<char>>(line.begin(), line.end()));
    }
  });
  std::string requests;
  for (int i = 0; i < kRequests; ++i) requests += "R" + std::to_string(i) + "\n";
  client.send(requests);
  std::string all;
  std::size_t frames = 0;
  std::size_t replies = 0;
  int next_frame = 0;
  int next_reply = 0;
  while (frames < kFrames || replies < kRequests) {
    std::string line = client.read_until("\n", std::chrono::seconds(30));
    ASSERT_FALSE(line.empty()) << "after " << frames << " frames and " << replies << " replies";
    if (line[0] == 'F') {
      const std::string expected =
          "F" + std::to_string(next_frame) + std::string(40 + next_frame % 300, 'f') + "\n";
      ASSERT_EQ(line, expected);
      ++next_frame;
      ++frames;
    } else {
      ASSERT_EQ(line, "R" + std::to_string(next_reply) + "\n");
      ++next_reply;
      ++replies;
    }
  }
  stream.join();
}

TEST_F(SessionSharedBytesTest, AFramePublishedWhileTheRequestIsAnsweredComesAfterTheReply) {
  // A streaming request subscribes its session before its acknowledgement is queued; a frame
  // that a delivery thread publishes in between must not reach the client ahead of it.
  start();
  auto client = connect();
  const auto id = session_id();
  auto* sink = shared_sink(id);
  ASSERT_NE(sink, nullptr);
  handler_->set_reply([sink](std::uint64_t, std::string_view frame) {
    std::thread delivery([sink] {
      const std::string line = "99 frame\n";
      sink->send_shared(std::make_shared<const std::vector<char>>(line.begin(), line.end()));
    });
    delivery.join();
    const std::string ack = std::string(frame) + "00 ack\n";
    return std::vector<char>(ack.begin(), ack.end());
  });
  client.send("MD\n");
  EXPECT_EQ(client.read_exactly(std::string("MD\n00 ack\n99 frame\n").size()),
            "MD\n00 ack\n99 frame\n");
}

TEST_F(SessionSharedBytesTest, AFrameOfAnEndedStreamReachingTheQueueAfterTheReplyIsDropped) {
  // A delivery thread hands over a frame of the session's stream just before the request that
  // replaces or ends the stream names its successor; the frame reaches the queue only after
  // that request's reply, and the client, told the stream is over, must not read it. Frames of
  // the stream named last still pass, and so do sends that belong to no stream.
  start();
  auto client = connect();
  auto* sink = shared_sink(session_id());
  ASSERT_NE(sink, nullptr);
  const auto bytes = [](const std::string& text) {
    return std::make_shared<const std::vector<char>>(text.begin(), text.end());
  };
  struct Step {
    std::string request;
    std::uint64_t ended;  // the stream whose frame is handed over before the change
    std::uint64_t named;  // the stream named before the reply (0: none)
  };
  handler_->set_reply([&](std::uint64_t, std::string_view frame) {
    static const std::vector<Step> steps = {{"MD1\n", 0, 7}, {"MD2\n", 7, 8}, {"QT\n", 8, 0}};
    const auto step =
        std::find_if(steps.begin(), steps.end(), [&](const Step& s) { return s.request == frame; });
    if (step == steps.end()) return std::vector<char>(frame.begin(), frame.end());
    const auto deliver = [&](const std::string& text, std::uint64_t stream) {
      std::thread delivery([&] { sink->send_stream_frame(bytes(text), stream); });
      delivery.join();
    };
    if (step->ended != 0) deliver("99 late " + std::to_string(step->ended) + "\n", step->ended);
    sink->set_stream(step->named);
    if (step->named != 0) deliver("99 new " + std::to_string(step->named) + "\n", step->named);
    deliver("99 none\n", 0);
    const std::string ack = std::string(frame) + "00\n";
    return std::vector<char>(ack.begin(), ack.end());
  });
  const auto expect_next = [&](const std::string& request, const std::string& expected) {
    client.send(request);
    EXPECT_EQ(client.read_exactly(expected.size()), expected) << request;
  };
  expect_next("MD1\n", "MD1\n00\n99 new 7\n99 none\n");
  expect_next("MD2\n", "MD2\n00\n99 new 8\n99 none\n");
  expect_next("QT\n", "QT\n00\n99 none\n");
  // Nothing of stream 8 is still on its way behind the echo.
  expect_next("RS\n", "RS\n");
  // A frame of the stream that is current goes out from any thread.
  sink->set_stream(9);
  std::thread([&] { sink->send_stream_frame(bytes("99 live 9\n"), 9); }).join();
  sink->send_stream_frame(bytes("99 stale 8\n"), 8);
  expect_next("RS\n", "99 live 9\nRS\n");
}

TEST_F(SessionSharedBytesTest, SendsRacingACloseEndCleanly) {
  // The client goes while a thread still sends: writes stop at the close, nothing is written
  // after it and the session ends.
  start();
  auto client = connect(4096);
  const auto id = session_id();
  auto* sink = shared_sink(id);
  ASSERT_NE(sink, nullptr);
  std::atomic<bool> go{true};
  std::thread stream([&] {
    const auto frame = std::make_shared<const std::vector<char>>(700, 'x');
    while (go.load()) sink->send_shared(frame);
  });
  (void)client.read_exactly(10000);
  client.close();
  EXPECT_TRUE(eventually([&] { return handler_->closed() == std::vector<std::uint64_t>{id}; }));
  go = false;
  stream.join();
}

TEST_F(SessionSharedBytesTest, SharedFrameOverTheWriteQueueCapClosesWithTheWarning) {
  struct Case {
    std::size_t size;
    bool closes;
  };
  for (const auto& c : {Case{1000, false}, Case{1001, true}}) {
    kv::core::LogBuffer::instance()->clear();
    auto settings = loopback_settings();
    settings.max_write_queue_bytes = 1000;
    handler_ = std::make_shared<RecordingHandler>();
    start(settings);
    auto client = connect();
    const auto id = session_id();
    auto* sink = shared_sink(id);
    ASSERT_NE(sink, nullptr);
    sink->send_shared(std::make_shared<const std::vector<char>>(c.size, 's'));
    const auto warning = fmt::format(
        "session {} from 127.0.0.1:{} write queue would exceed 1000 bytes; closing (slow or stuck "
        "client)",
        id, client.local_port());
    if (c.closes) {
      EXPECT_TRUE(client.wait_closed());
      EXPECT_TRUE(eventually([&] { return handler_->closed() == std::vector<std::uint64_t>{id}; }));
      const auto logs = log_messages();
      EXPECT_EQ(std::count(logs.begin(), logs.end(), warning), 1);
    } else {
      EXPECT_EQ(client.read_exactly(c.size), std::string(c.size, 's'));
      const auto logs = log_messages();
      EXPECT_EQ(std::find(logs.begin(), logs.end(), warning), logs.end());
    }
    client.close();
    TearDown();
  }
}

}  // namespace
}  // namespace kv::network::testing
