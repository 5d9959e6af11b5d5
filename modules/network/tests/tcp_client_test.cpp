// The TCP client transport against loopback peers: backoff and the attempt budget, lines,
// the write queue and its bound, time-outs, close and reopen, and the error texts.

#include <poll.h>

#include <algorithm>
#include <memory>

#include <asio/error.hpp>
#include <gtest/gtest.h>

#include "kv/network/tcp_client.h"
#include "kv/network/testing/loopback.h"
#include "kv/platform/testing/loopback_ports.h"
#include "transport_fixture.h"

namespace kv::network::testing {
namespace {

using namespace std::chrono_literals;
using kv::platform::testing::FullBacklogListener;
using kv::platform::testing::LoopbackPort;
using S = TransportState;

std::vector<char> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Every field not set here keeps its default. The first test below relies on that: it expects the
// default budget of 5 attempts and a first retry delay of 250 ms.
TcpClientSettings loopback(std::uint16_t port) {
  TcpClientSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  return s;
}

class TcpClientTest : public TransportTest<TcpClient, TcpClientSettings> {
 protected:
  // The peer end of the client's next connection.
  LoopbackClient accept(LoopbackPort& port) {
    // A failed or timed-out accept shows up as a negative descriptor. It is only an EXPECT,
    // because ASSERT needs a function that returns void, so a LoopbackClient is still returned and
    // the test goes on to fail at its next use.
    const int fd = port.accept(10s);
    EXPECT_GE(fd, 0);
    return LoopbackClient(fd);
  }
};

TEST_F(TcpClientTest, RefusedPortBacksOffThenGivesUpAfterTheBudget) {
  // The port is reserved but never listens, so each connect to it is refused at once.
  LoopbackPort refusing;
  ASSERT_NE(refusing.port(), 0);
  auto& client = make(loopback(refusing.port()));
  EXPECT_EQ(client.attempt_budget(), 5);
  client.open();
  // A lost timer would leave the client reconnecting for ever; a busy machine only delays it.
  ASSERT_TRUE(handler_->wait_for_state(S::Failed, 1, 60s));

  const std::string refused = "connect: connection refused";
  const auto states = handler_->states();
  // Five attempts make ten reports. Each Connecting is followed by its refusal, and the fifth
  // refusal becomes Failed instead of Reconnecting. The reports expected here carry no matching
  // time, so the comparison cannot depend on the field `at`.
  const std::vector<StateReport> expected = {
      report(S::Connecting), report(S::Reconnecting, refused),
      report(S::Connecting), report(S::Reconnecting, refused),
      report(S::Connecting), report(S::Reconnecting, refused),
      report(S::Connecting), report(S::Reconnecting, refused),
      report(S::Connecting), report(S::Failed, "gave up after 5 attempts: " + refused)};
  // This is an ASSERT because the loop below indexes up to states[8].
  ASSERT_EQ(states, expected);
  // Each retry waits at least its delay (a busy machine may make it longer).
  const int delays_ms[] = {250, 500, 1000, 2000};
  for (int i = 0; i < 4; ++i) {
    // Reconnecting reports sit at odd indexes and the Connecting that ends each wait comes right
    // after. For i = 3 that is states[7] to states[8], which must be at least 1998 ms apart; the 2
    // ms are tolerance.
    const auto waited = states[2 * i + 2].at - states[2 * i + 1].at;
    EXPECT_GE(waited, std::chrono::milliseconds(delays_ms[i] - 2)) << i;
  }
  // Only the retries count as reconnects: four of them after the first attempt, against five
  // attempts in all.
  EXPECT_EQ(client.reconnects(), 4u);
  EXPECT_EQ(client.attempts(), 5u);
  EXPECT_FALSE(client.connected_since());

  // Open after Failed starts over: Disconnected, then attempt 1 again.
  client.open();
  // The number counts reports since the start of the test. Four Reconnecting reports came before
  // Failed, so the fifth is the first one of the new run.
  ASSERT_TRUE(handler_->wait_for_state(S::Reconnecting, 5));
  const auto again = handler_->states();
  // The first run filled indexes 0 to 9, so the new run starts at 10.
  EXPECT_EQ(again[10], report(S::Disconnected));
  EXPECT_EQ(again[11], report(S::Connecting));
  EXPECT_EQ(again[12], report(S::Reconnecting, refused));
  // Opening after Failed restarts the count, which gives the client a whole new budget. A close
  // without Failed keeps the count, as a later test shows.
  EXPECT_EQ(client.attempts(), 1u);
}

TEST_F(TcpClientTest, WithoutAutoReconnectTheFirstRefusalFails) {
  LoopbackPort refusing;
  auto settings = loopback(refusing.port());
  // With no retries to give up on, Failed carries the bare connect error, without the "gave up
  // after" prefix.
  settings.auto_reconnect = false;
  auto& client = make(settings);
  client.open();
  ASSERT_TRUE(handler_->wait_for_state(S::Failed));
  EXPECT_EQ(handler_->states(),
            (std::vector<StateReport>{report(S::Connecting),
                                      report(S::Failed, "connect: connection refused")}));
  EXPECT_EQ(client.reconnects(), 0u);
}

TEST_F(TcpClientTest, DeliversOneLinePerCallAndSendsWritesQueuedBeforeOpen) {
  LoopbackPort port;
  ASSERT_TRUE(port.listen());
  auto& client = make(loopback(port.port()));
  client.write({});  // dropped
  client.write(bytes("VV\n"));
  EXPECT_FALSE(client.connected_since());
  client.open();
  auto peer = accept(port);
  EXPECT_EQ(peer.read_until("\n"), "VV\n");
  // Seeing the bytes at the peer does not prove that the handler has already been told, so the
  // state is awaited before the connection time is checked.
  ASSERT_TRUE(handler_->wait_for_state(S::Connected));
  EXPECT_TRUE(client.connected_since());

  // Two lines in one segment, then a line in three pieces.
  ASSERT_TRUE(peer.send("first\nsecond\n"));
  ASSERT_TRUE(peer.send("th"));
  // The pauses make it likely that the pieces arrive in separate reads. Sent back to back, they
  // could be merged by TCP and the joining of a line across reads would go untested.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(peer.send("ir"));
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(peer.send("d\npartial"));
  // Only finished lines count, so three is the most that can come: "partial" has no newline.
  ASSERT_TRUE(handler_->wait_for_lines(3));

  // The scanner closes: the partial line is dropped and the reconnect cycle starts.
  peer.close();
  ASSERT_TRUE(handler_->wait_for_state(S::Reconnecting));
  EXPECT_EQ(handler_->lines(), (std::vector<std::string>{"first\n", "second\n", "third\n"}));
  // An orderly close by the peer is an end of file, which describe_socket_error prints as "error
  // 2"; see the table at the end.
  EXPECT_EQ(handler_->states(),
            (std::vector<StateReport>{report(S::Connecting), report(S::Connected),
                                      report(S::Reconnecting, "read: error 2")}));
  EXPECT_FALSE(client.connected_since());
  EXPECT_EQ(client.reconnects(), 1u);

  // The retry connects again and writes still go through.
  auto second = accept(port);
  ASSERT_TRUE(handler_->wait_for_state(S::Connected, 2));
  client.write(bytes("GD\n"));
  EXPECT_EQ(second.read_until("\n"), "GD\n");
  // A successful connect sets the count back to 0, so failures before it do not use up the budget
  // of a later outage.
  EXPECT_EQ(client.attempts(), 0u);
}

TEST_F(TcpClientTest, LineOfExactlyTheCapacityIsDeliveredOneByteMoreFails) {
  LoopbackPort port;
  ASSERT_TRUE(port.listen());
  auto settings = loopback(port.port());
  // The limit includes the newline: 15 letters and "\n" make 16 bytes and pass, while 16 letters
  // and "\n" make 17 and fail.
  settings.max_line_bytes = 16;
  make(settings).open();
  auto peer = accept(port);
  ASSERT_TRUE(handler_->wait_for_state(S::Connected));

  const std::string exact = std::string(15, 'a') + "\n";
  ASSERT_TRUE(peer.send(exact));
  ASSERT_TRUE(handler_->wait_for_lines(1));
  ASSERT_TRUE(peer.send(std::string(16, 'b') + "\n"));
  ASSERT_TRUE(handler_->wait_for_state(S::Reconnecting));
  EXPECT_EQ(handler_->lines(), std::vector<std::string>{exact});
  // Error 3 is asio's not_found, which its delimiter search gives when the buffer is full and
  // holds no newline. Nothing of the long line reaches the handler, and the link is given up
  // because the stream can no longer be split reliably.
  EXPECT_EQ(handler_->states().back(), report(S::Reconnecting, "read: error 3"));
}

TEST_F(TcpClientTest, ListenerThatNeverAnswersTimesOut) {
  // A connect here is neither accepted nor refused, so only connect_timeout_ms can end the
  // attempt.
  FullBacklogListener silent;
  ASSERT_TRUE(silent.ready());
  auto settings = loopback(silent.port());
  settings.connect_timeout_ms = 300;
  settings.auto_reconnect = false;
  make(settings).open();
  ASSERT_TRUE(handler_->wait_for_state(S::Failed));
  const auto states = handler_->states();
  EXPECT_EQ(states, (std::vector<StateReport>{report(S::Connecting),
                                              report(S::Failed, "connect: timeout")}));
  // The lower bound shows that the timer ended the attempt and not some earlier error; 5 ms of the
  // 300 are tolerance.
  EXPECT_GE(states[1].at - states[0].at, 295ms);
}

TEST_F(TcpClientTest, FailedConnectKeepsTheQueueForTheNextConnect) {
  LoopbackPort port;  // refuses until it listens
  auto settings = loopback(port.port());
  // A short first delay brings the retry soon after the port starts to listen. A retry that comes
  // too early is refused, and a later one gets through.
  settings.initial_backoff_ms = 50;
  auto& client = make(settings);
  client.write(bytes("one\n"));
  client.open();
  ASSERT_TRUE(handler_->wait_for_state(S::Reconnecting));
  // This is written between two attempts. It must line up behind "one\n", which the failed connect
  // has to leave in the queue.
  client.write(bytes("two\n"));
  ASSERT_TRUE(port.listen());
  auto peer = accept(port);
  EXPECT_EQ(peer.read_exactly(8), "one\ntwo\n");
}

TEST_F(TcpClientTest, WriteThatWouldPassTheBoundIsDroppedAndReported) {
  LoopbackPort port;
  auto settings = loopback(port.port());
  settings.max_write_queue_bytes = 8;
  auto& client = make(settings);

  // Not connected: the state stays, is reported again with the text, and the write is lost.
  client.write(bytes("abcd\n"));
  // Five bytes are queued already and five more would make 10, over the bound of 8. The write is
  // dropped whole and the queue stays at 5 bytes.
  client.write(bytes("efgh\n"));
  client.write(bytes("ijkl\n"));  // same text again: not reported twice
  ASSERT_TRUE(port.listen());
  client.open();
  auto peer = accept(port);
  ASSERT_TRUE(handler_->wait_for_state(S::Connected));
  EXPECT_EQ(peer.read_until("\n"), "abcd\n");

  // Connected: a peer that takes nothing more is a failed link.
  client.write(bytes("0123456789\n"));
  // The 11 bytes pass the bound of 8 even when the queue is empty, so the peer need not be stuck.
  // While connected, a dropped write ends the link instead of only being reported.
  ASSERT_TRUE(handler_->wait_for_state(S::Reconnecting));
  EXPECT_EQ(handler_->states(),
            (std::vector<StateReport>{report(S::Disconnected, "write: queue full"),
                                      report(S::Connecting), report(S::Connected),
                                      report(S::Reconnecting, "write: queue full")}));
  EXPECT_TRUE(peer.wait_closed());
}

// An owner that keeps within the room never meets the bound, and hears when the queue empties.
TEST_F(TcpClientTest, WriteRoomCountsTheQueueAndItsDrainingIsReported) {
  LoopbackPort port;
  auto settings = loopback(port.port());
  settings.max_write_queue_bytes = 100;
  auto& client = make(settings);
  EXPECT_EQ(client.write_room(), 100u);
  // On the I/O thread a write counts at once.
  EXPECT_EQ(io_.run([&] {
    client.write(std::vector<char>(58, 'a'));
    client.write(bytes("b\n"));
    return client.write_room();
  }),
            40u);
  // Filling the queue to exactly 100 is allowed. The state list at the end has no "write: queue
  // full", so only going past the bound counts.
  EXPECT_EQ(io_.run([&] {
    client.write(std::vector<char>(40, 'c'));
    return client.write_room();
  }),
            0u);
  ASSERT_TRUE(port.listen());
  client.open();
  auto peer = accept(port);
  EXPECT_EQ(peer.read_exactly(100), std::string(58, 'a') + "b\n" + std::string(40, 'c'));
  // The peer may hold all 100 bytes before the client has handled the end of its own write, so the
  // drain report is awaited before the room is read.
  ASSERT_TRUE(handler_->wait_for_drains(1));
  EXPECT_EQ(client.write_room(), 100u);
  EXPECT_EQ(handler_->states(),
            (std::vector<StateReport>{report(S::Connecting), report(S::Connected)}));
}

TEST_F(TcpClientTest, QueueBoundHoldsAgainstAPeerThatStopsReading) {
  LoopbackPort port;
  ASSERT_TRUE(port.listen());
  auto settings = loopback(port.port());
  // The bound of 1 MiB holds four of the 256 KiB writes below, while the 64 writes add up to 16
  // MiB.
  settings.max_write_queue_bytes = 1 << 20;
  auto& client = make(settings);
  client.open();
  auto peer = accept(port);  // never reads
  ASSERT_TRUE(handler_->wait_for_state(S::Connected));
  // Far more than the socket buffers and the bound hold together.
  for (int i = 0; i < 64; ++i) client.write(std::vector<char>(256 * 1024, 'x'));
  ASSERT_TRUE(handler_->wait_for_state(S::Reconnecting));
  // The listener still accepts, so the retry may already have connected again by now: look for
  // the failure among the reports rather than at the last one.
  const auto states = handler_->states();
  EXPECT_NE(std::find(states.begin(), states.end(), report(S::Reconnecting, "write: queue full")),
            states.end());
}

TEST_F(TcpClientTest, CloseWhileReconnectingStopsTheRetryAndReopenCountsOn) {
  LoopbackPort refusing;
  auto settings = loopback(refusing.port());
  // With a delay of one minute the retry timer cannot fire during the test, so a second Connecting
  // can only come from the open below.
  settings.initial_backoff_ms = 60000;
  auto& client = make(settings);
  client.open();
  ASSERT_TRUE(handler_->wait_for_state(S::Reconnecting));
  client.close();
  // Closing twice must not add a second Disconnected to the list checked below.
  client.close();
  // The empty task runs behind whatever the closes queued on the I/O thread, so the reports are
  // complete when it returns.
  io_.run([] {});
  EXPECT_EQ(handler_->states(),
            (std::vector<StateReport>{report(S::Connecting),
                                      report(S::Reconnecting, "connect: connection refused"),
                                      report(S::Disconnected)}));
  // Without Failed in between, the attempt count goes on.
  client.open();
  ASSERT_TRUE(handler_->wait_for_state(S::Reconnecting, 2));
  // The refusal before the close was attempt 1 and this one is attempt 2.
  EXPECT_EQ(client.attempts(), 2u);
}

TEST_F(TcpClientTest, AttemptCutShortByCloseAndOpenFailsOnlyOnce) {
  LoopbackPort refusing;
  auto settings = loopback(refusing.port());
  settings.initial_backoff_ms = 60000;
  auto& client = make(settings);
  // The first attempt's resolution completes after the second attempt has begun.
  io_.run([&] {
    // The three calls run inside one task, so no completion can be handled between them and the
    // first attempt is still pending when the second begins.
    client.open();
    client.close();
    client.open();
  });
  ASSERT_TRUE(handler_->wait_for_state(S::Reconnecting));
  // Gives a stale completion time to do harm. If it were taken for a result of the second attempt,
  // a further Reconnecting would appear; the long delay rules out a real retry as its source.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(handler_->states(),
            (std::vector<StateReport>{report(S::Connecting), report(S::Disconnected),
                                      report(S::Connecting),
                                      report(S::Reconnecting, "connect: connection refused")}));
  EXPECT_EQ(client.reconnects(), 1u);
}

TEST_F(TcpClientTest, HandlerMayCloseAndDestroyTheClientFromInsideItsCallbacks) {
  LoopbackPort port;
  ASSERT_TRUE(port.listen());
  // The hook runs while the client is delivering a line, so the client object goes away underneath
  // its own call. What runs after the callback must not touch the object or deliver more.
  handler_->on_data_hook = [this](std::string_view) {
    client_->close();
    client_.reset();
  };
  make(loopback(port.port())).open();
  auto peer = accept(port);
  ASSERT_TRUE(handler_->wait_for_state(S::Connected));
  // Both lines go out in one send, so the second is probably already buffered when the first
  // callback destroys the client.
  ASSERT_TRUE(peer.send("bye\nignored\n"));
  ASSERT_TRUE(handler_->wait_for_state(S::Disconnected));
  EXPECT_TRUE(peer.wait_closed());
  io_.run([] {});
  EXPECT_EQ(handler_->lines(), std::vector<std::string>{"bye\n"});
  EXPECT_EQ(handler_->states().back(), report(S::Disconnected));
}

TEST_F(TcpClientTest, ThrowingHandlerDoesNotEndTheIoThread) {
  LoopbackPort port;
  ASSERT_TRUE(port.listen());
  // An exception that left the I/O thread's function would terminate the process, so the client
  // has to contain it.
  handler_->on_data_hook = [](std::string_view) { throw std::runtime_error("handler bug"); };
  make(loopback(port.port())).open();
  auto peer = accept(port);
  ASSERT_TRUE(peer.send("a\nb\n"));
  // The second line shows that reading continues after the first throw.
  ASSERT_TRUE(handler_->wait_for_lines(2));
  // The result can only come back if the thread still runs tasks.
  EXPECT_EQ(io_.run([] { return 7; }), 7);
}

TEST(DescribeSocketErrorTest, GivesTheShortTextOfEachError) {
  struct Case {
    std::error_code ec;
    const char* text;
  };
  // A timeout is listed in the system and in the generic category, and both must give the same
  // text. Codes without a text of their own fall back to their number, which leaves out the
  // category: asio's eof gives "error 2".
  const Case cases[] = {
      {asio::error::connection_refused, "connect: connection refused"},
      {asio::error::operation_aborted, "connect: aborted"},
      {asio::error::timed_out, "connect: timeout"},
      {std::make_error_code(std::errc::timed_out), "connect: timeout"},
      {asio::error::connection_reset, "connect: connection reset"},
      {asio::error::connection_aborted, "connect: connection aborted"},
      {asio::error::host_unreachable, "connect: host unreachable"},
      {asio::error::network_unreachable, "connect: network unreachable"},
      {asio::error::not_connected, "connect: not connected"},
      {asio::error::address_in_use, "connect: address in use"},
      {asio::error::would_block, "connect: would block"},
      {asio::error::in_progress, "connect: would block"},
      {asio::error::interrupted, "connect: interrupted"},
      {asio::error::access_denied, "connect: permission denied"},
      {asio::error::invalid_argument, "connect: invalid argument"},
      {asio::error::not_socket, "connect: not a socket"},
      {asio::error::network_down, "connect: network down"},
      {asio::error::network_reset, "connect: network reset"},
      {asio::error::no_buffer_space, "connect: no buffer space"},
      {asio::error::shut_down, "connect: shutdown"},
      {asio::error::host_unreachable, "connect: host unreachable"},
      {std::error_code(EHOSTDOWN, std::system_category()), "connect: host down"},
      {std::error_code(EADDRNOTAVAIL, std::system_category()), "connect: address not available"},
      {asio::error::host_not_found, "connect: name resolution failed"},
      {asio::error::host_not_found_try_again, "connect: name try again"},
      {asio::error::no_data, "connect: name no data"},
      {asio::error::no_recovery, "connect: name no recovery"},
      {asio::error::eof, "connect: error 2"},
      {asio::error::not_found, "connect: error 3"},
      {std::error_code(EBADF, std::system_category()), "connect: error 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_socket_error("connect", c.ec), c.text) << c.ec;
  // The prefix is the caller's word for the step that failed; the rest depends on the code alone.
  EXPECT_EQ(describe_socket_error("read", asio::error::eof), "read: error 2");
  EXPECT_EQ(describe_socket_error("resolve", asio::error::host_not_found),
            "resolve: name resolution failed");
}

}  // namespace
}  // namespace kv::network::testing
