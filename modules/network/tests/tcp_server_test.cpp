// The listening side: binding, retries and fallback ports, stop and restart, session ids,
// closing sessions, and teardown.

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <optional>
#include <system_error>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kv/core/rate_limited_log.h"
#include "server_fixture.h"

namespace kv::network::testing {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// Listeners that hold a run of consecutive loopback ports, as another program would.
struct PortBlock {
  // The ports are held only while these acceptors live, so a test must keep the block until its
  // last check.
  std::vector<std::unique_ptr<tcp::acceptor>> holders;
  std::uint16_t first = 0;
};

// Returns null when the port cannot be bound or listened on. Errors of open and set_option are not
// looked at separately: after a failed open the bind fails as well. Port 0 lets the system choose.
std::unique_ptr<tcp::acceptor> hold_port(asio::io_context& io, std::uint16_t port) {
  auto a = std::make_unique<tcp::acceptor>(io);
  std::error_code ec;
  a->open(tcp::v4(), ec);
  // Connections of earlier tests linger in TIME_WAIT on many loopback ports; they must not
  // count as taken.
  a->set_option(asio::socket_base::reuse_address(true), ec);
  a->bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  // Listening is what makes the port count as taken. On Linux two sockets with SO_REUSEADDR may
  // bind the same port as long as neither of them listens.
  if (!ec) a->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return nullptr;
  return a;
}

// count held ports starting at a system-chosen one, plus `free_after` free ports after them.
std::optional<PortBlock> hold_ports(asio::io_context& io, int count, int free_after) {
  // A try ends at the first neighbour that is taken. Its block then goes out of scope, which frees
  // the ports already held before the next try starts elsewhere.
  for (int attempt = 0; attempt < 50; ++attempt) {
    PortBlock block;
    auto first = hold_port(io, 0);
    if (!first) continue;
    block.first = first->local_endpoint().port();
    // Keeps the run within the port range, so the casts below cannot wrap. For count 3 and
    // free_after 1, the highest first port let through is 65531 and the run ends at 65534.
    if (block.first > 65535 - count - free_after) continue;
    block.holders.push_back(std::move(first));
    bool ok = true;
    for (int i = 1; i < count && ok; ++i) {
      auto h = hold_port(io, static_cast<std::uint16_t>(block.first + i));
      ok = h != nullptr;
      if (ok) block.holders.push_back(std::move(h));
    }
    // A port is found free by holding it for a moment. The temporary acceptor closes at the end of
    // the statement, so the port is open to the server again.
    for (int i = 0; i < free_after && ok; ++i)
      ok = hold_port(io, static_cast<std::uint16_t>(block.first + count + i)) != nullptr;
    if (ok) return block;
  }
  return std::nullopt;
}

// Eight fallback ports after the port itself make nine candidates in all.
kv::runtime::ZevaServerSettings with_fallback(std::uint16_t port) {
  auto settings = loopback_settings();
  settings.port = port;
  settings.port_fallback_count = 8;
  return settings;
}

// The count includes "." and ".." and the descriptor of the directory being read. These are the
// same on each call, so only the difference between two counts means something.
std::size_t open_descriptors() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

// The whole message has to match; use count_prefix when the end of a line is not known.
bool logged(const std::string& message) {
  const auto logs = log_messages();
  return std::find(logs.begin(), logs.end(), message) != logs.end();
}

std::size_t count_prefix(const std::string& prefix) {
  const auto logs = log_messages();
  return static_cast<std::size_t>(std::count_if(
      logs.begin(), logs.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

class TcpServerTest : public ServerTest {
 protected:
  // Starts a server on the I/O thread; the text of the error it throws, empty when none.
  std::string start_error(TcpServer& server) {
    // The exception is caught inside the task, on the thread where start() runs. Errors other than
    // std::system_error are not turned into text.
    return io_.run([&]() -> std::string {
      try {
        server.start();
      } catch (const std::system_error& e) {
        // The explicit std::string return type copies the text before the exception that owns it
        // is destroyed.
        return e.what();
      }
      return "";
    });
  }
};

TEST_F(TcpServerTest, PortZeroListensOnTheSystemsChoiceAndReportsIt) {
  auto& server = start();
  EXPECT_TRUE(server.is_listening());
  const auto port = server.local_port();
  EXPECT_NE(port, 0);
  // The chosen port replaces the 0 in the stored settings, so a later restart comes back on the
  // same port.
  EXPECT_EQ(server.settings().port, port);
  EXPECT_EQ(server.bound_port(), port);
  EXPECT_TRUE(logged(fmt::format("TcpServer listening on 127.0.0.1:{}", port)));

  auto client = connect();
  ASSERT_TRUE(client.send("VV\n"));
  EXPECT_EQ(client.read_exactly(3), "VV\n");
  const auto id = session_id();
  EXPECT_TRUE(logged(fmt::format("session {} opened from 127.0.0.1:{}", id, client.local_port())));
  EXPECT_EQ(server.session_count(), 1u);
  client.close();
  EXPECT_TRUE(eventually([&] {
    return logged(fmt::format("session {} closed from 127.0.0.1:{}", id, port)) ||
           count_prefix(fmt::format("session {} closed from 127.0.0.1:", id)) == 1;
  }));
}

TEST_F(TcpServerTest, StartWhileListeningAndStopWhileStoppedChangeNothing) {
  auto& server = start();
  const auto port = server.local_port();
  // If this start bound again, a second "listening" line would be logged or the port would change.
  io_.run([&] { server.start(); });
  EXPECT_TRUE(server.is_listening());
  EXPECT_EQ(server.local_port(), port);
  EXPECT_EQ(count_prefix("TcpServer listening on"), 1u);
  io_.run([&] {
    server.stop();
    server.stop();
  });
  EXPECT_FALSE(server.is_listening());
  // After a stop, local_port still gives the stored port that a restart will use, while bound_port
  // is 0 because nothing is bound.
  EXPECT_EQ(server.local_port(), port);
  EXPECT_EQ(server.bound_port(), 0);
}

TEST_F(TcpServerTest, StopKeepsClientsServedAndRefusesNewOnesUntilRestarted) {
  auto& server = start();
  const auto port = server.local_port();
  auto client = connect();
  const auto first = session_id();
  io_.run([&] { server.stop(); });

  LoopbackClient refused;
  // Stopping ends only the listening. A new connect is refused, while the session opened before
  // still gets its replies.
  EXPECT_FALSE(refused.connect(port));
  ASSERT_TRUE(client.send("PP\n"));
  EXPECT_EQ(client.read_exactly(3), "PP\n");
  EXPECT_EQ(server.session_count(), 1u);

  // A restart binds the stored port again, despite the connection still open on it.
  io_.run([&] { server.start(); });
  EXPECT_EQ(server.local_port(), port);
  auto second_client = connect();
  const auto second = session_id(1);
  // The session from before the stop is still open, so its id must not be given out again.
  EXPECT_GT(second, first);
  ASSERT_TRUE(second_client.send("II\n"));
  EXPECT_EQ(second_client.read_exactly(3), "II\n");
}

TEST_F(TcpServerTest, SessionIdsGrowAcrossRestartsAndServers) {
  auto& server = start();
  auto a = connect();
  const auto first = session_id(0);
  io_.run([&] {
    server.stop();
    server.start();
  });
  auto b = connect();
  const auto second = session_id(1);
  EXPECT_EQ(second, first + 1);

  // The count is not kept in the server object: a second server in the same process goes on where
  // the first one was. The handler shared by both can therefore tell sessions apart by id alone.
  extra_ = std::make_unique<TcpServer>(io_.io(), loopback_settings(), handler_);
  io_.run([&] { extra_->start(); });
  LoopbackClient c;
  ASSERT_TRUE(c.connect(extra_->local_port()));
  EXPECT_EQ(session_id(2), second + 1);
}

// A started server with a recording handler on an I/O thread of its own, for the tests that
// run in a child process.
struct OwnServer {
  // The order of the members matters. They are built from top to bottom, and the server needs both
  // io and handler; on destruction the server goes first, while its I/O context still exists.
  IoThread io;
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  TcpServer server{io.io(), loopback_settings(), handler};
  // The constructor returns once start() has run, so local_port() is valid straight away.
  OwnServer() {
    io.run([this] { server.start(); });
  }
};

TEST(TcpServerProcess, FirstSessionOfTheProcessIsOne) {
  // The "threadsafe" style runs the test binary anew for the child instead of only forking, so no
  // session or I/O thread of an earlier test is carried over. The child leaves through _Exit with
  // 0 only if it connected and id 1 was the sole session opened.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process, where no session has been created before.
  EXPECT_EXIT(
      {
        OwnServer own;
        auto& server = own.server;
        auto& handler = own.handler;
        LoopbackClient client;
        const bool connected = client.connect(server.local_port());
        eventually([&] { return !handler->opened().empty(); });
        const auto opened = handler->opened();
        std::_Exit(connected && opened == std::vector<std::uint64_t>{1} ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TcpServerTest, BusyPortWithoutFallbackRetriesFiveTimesThenFails) {
  auto& first = start();
  const auto port = first.local_port();
  // Both listeners set SO_REUSEADDR; that must not let the second share the port.
  auto settings = loopback_settings();
  settings.port = port;
  extra_ = std::make_unique<TcpServer>(io_.io(), settings, handler_);
  const auto error = start_error(*extra_);
  EXPECT_EQ(error, "TcpServer bind: Address already in use");
  EXPECT_FALSE(extra_->is_listening());
  const auto retry =
      fmt::format("bind on 127.0.0.1:{} failed (Address already in use); retrying in 100ms", port);
  const auto logs = log_messages();
  // Five tries have four waits between them. The fifth failure is thrown to the caller and logs no
  // retry line.
  EXPECT_EQ(std::count(logs.begin(), logs.end(), retry), 4);
  EXPECT_TRUE(first.is_listening());
}

TEST_F(TcpServerTest, BusyPortWithFallbackBindsTheFirstFreeFollowingPort) {
  // Three taken ports followed by a free one force the server to step over two busy fallback ports
  // before it succeeds.
  auto block = hold_ports(io_.io(), 3, 1);
  ASSERT_TRUE(block) << "no run of four free loopback ports";
  const auto settings = with_fallback(block->first);
  auto& server = start(settings);
  // With a first port of 40000, ports 40000 to 40002 are held and the server must end up on 40003.
  const auto expected = static_cast<std::uint16_t>(block->first + 3);
  EXPECT_EQ(server.local_port(), expected);
  EXPECT_EQ(server.settings().port, expected);
  EXPECT_TRUE(
      logged(fmt::format("port {} in use; bound fallback port {}", block->first, expected)));
  EXPECT_EQ(count_prefix("bind on "), 0u);  // the busy port itself is tried once
  auto client = connect();
  ASSERT_TRUE(client.send("VV\n"));
  EXPECT_EQ(client.read_exactly(3), "VV\n");
}

TEST_F(TcpServerTest, EveryFallbackPortBusyFailsWithTheLastBindError) {
  // Nine held ports cover the configured port and its eight fallbacks, so no candidate is left.
  auto block = hold_ports(io_.io(), 9, 0);
  ASSERT_TRUE(block) << "no run of nine free loopback ports";
  const auto settings = with_fallback(block->first);
  server_ = std::make_unique<TcpServer>(io_.io(), settings, handler_);
  const auto error = start_error(*server_);
  EXPECT_EQ(error, "TcpServer bind: Address already in use");
  EXPECT_FALSE(server_->is_listening());
  // A failed start leaves the configured port in the settings, so a later start begins from the
  // same place.
  EXPECT_EQ(server_->settings().port, block->first);
}

TEST_F(TcpServerTest, FallbackStopsAtTheLastPortInsteadOfWrappingToZero) {
  auto top = hold_port(io_.io(), 65535);
  auto below = hold_port(io_.io(), 65534);
  // Another program may own these two fixed ports, and then the case cannot be set up.
  if (!top || !below) GTEST_SKIP() << "ports 65534 and 65535 are not free here";
  // Only 65535 remains as a fallback after 65534. The next number, 65536, is 0 in 16 bits, and
  // binding port 0 would succeed on a system-chosen port. The expected error thus shows that the
  // search did not wrap.
  const auto settings = with_fallback(65534);
  server_ = std::make_unique<TcpServer>(io_.io(), settings, handler_);
  const auto error = start_error(*server_);
  EXPECT_EQ(error, "TcpServer bind: Address already in use");
  EXPECT_FALSE(server_->is_listening());
  EXPECT_EQ(server_->local_port(), 65534);
}

TEST_F(TcpServerTest, HostThatIsNotANumericAddressFailsBeforeOpening) {
  // The cases are a name that would need a lookup, an empty host, an octet above 255, an address
  // with three parts, which some older parsers accept, and an IPv6 address with two "::".
  for (const char* host : {"localhost", "", "127.0.0.256", "1.2.3", "::1::2"}) {
    auto settings = loopback_settings();
    settings.host = host;
    server_ = std::make_unique<TcpServer>(io_.io(), settings, handler_);
    std::optional<std::error_code> error;
    // The code is carried out of the task in `error`, which stays empty if start() does not throw.
    io_.run([&] {
      try {
        server_->start();
      } catch (const std::system_error& e) {
        error = e.code();
      }
    });
    ASSERT_TRUE(error) << host;
    EXPECT_EQ(*error, asio::error::invalid_argument) << host;
    EXPECT_FALSE(server_->is_listening());
    // A retry line would mean that a bind had been tried; a bad address has to fail before that.
    EXPECT_EQ(count_prefix("bind on "), 0u);
    // Destroys the server on the I/O thread. Otherwise the assignment in the next round would
    // destroy it on the test thread.
    io_.run([&] { server_.reset(); });
  }
}

TEST_F(TcpServerTest, Ipv6LoopbackEndpointsHaveNoBrackets) {
  auto settings = loopback_settings();
  settings.host = "::1";
  server_ = std::make_unique<TcpServer>(io_.io(), settings, handler_);
  try {
    // run() passes an exception of start() on to this thread, so a machine without IPv6 skips the
    // test instead of failing it.
    io_.run([&] { server_->start(); });
  } catch (const std::system_error& e) {
    GTEST_SKIP() << "no IPv6 loopback: " << e.what();
  }
  asio::io_context client_io;
  tcp::socket client(client_io);
  // The test uses an asio socket of its own here because the peer address has to be ::1.
  client.connect(tcp::endpoint(asio::ip::address_v6::loopback(), server_->local_port()));
  const auto id = session_id();
  EXPECT_TRUE(eventually([&] {
    return logged(fmt::format("session {} opened from ::1:{}", id, client.local_endpoint().port()));
  }));
  EXPECT_TRUE(logged(fmt::format("TcpServer listening on ::1:{}", server_->local_port())));
}

TEST_F(TcpServerTest, CloseAllSessionsClosesEveryClientAndNotifiesTheHandler) {
  auto& server = start();
  std::vector<LoopbackClient> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(connect());
  // A connect succeeds as soon as the kernel has queued it, before the server accepts it. Without
  // this wait, close_all_sessions could run before all three sessions exist and would miss some.
  ASSERT_TRUE(eventually([&] { return handler_->opened().size() == 3; }));
  io_.run([&] { server.close_all_sessions(); });
  for (auto& c : clients) EXPECT_TRUE(c.wait_closed());
  EXPECT_TRUE(eventually([&] {
    auto closed = handler_->closed();
    auto opened = handler_->opened();
    // The sessions may end in any order, so the closed ids are sorted. The opened ids are already
    // rising, since ids grow with each session.
    std::sort(closed.begin(), closed.end());
    return closed == opened;
  }));
  EXPECT_TRUE(eventually([&] { return server.session_count() == 0; }));
  EXPECT_TRUE(server.is_listening());
  // Calling it from another thread queues the closes on the I/O thread.
  auto late = connect();
  // As above, the session must exist before the close is queued, or the client would stay
  // connected.
  ASSERT_TRUE(eventually([&] { return handler_->opened().size() == 4; }));
  server.close_all_sessions();
  EXPECT_TRUE(late.wait_closed());
}

TEST_F(TcpServerTest, DestroyingTheServerLeavesSessionsToEndByThemselves) {
  start();
  auto client = connect();
  const auto id = session_id();
  // The server is destroyed on the I/O thread between two events of the session. The session has
  // to go on without it, so it must not refer back to the server object.
  io_.run([&] { server_.reset(); });
  ASSERT_TRUE(client.send("VV\n"));
  EXPECT_EQ(client.read_exactly(3), "VV\n");
  client.close();
  // The handler hears of the end even though no server is left.
  EXPECT_TRUE(eventually([&] { return handler_->closed() == std::vector<std::uint64_t>{id}; }));
}

TEST_F(TcpServerTest, ClosingSessionsHereWorksAfterTheIoContextStopped) {
  auto& server = start();
  auto client = connect();
  const auto id = session_id();
  // From here on no queued work runs, so close_all_sessions, which queues its closes when called
  // from another thread, could not be used. The variant below closes on the calling thread, which
  // is possible only because the I/O thread no longer touches the sessions.
  io_.stop();
  server.close_all_sessions_here();
  // Checked without waiting: the handler has been told by the time the call returns.
  EXPECT_EQ(handler_->closed(), std::vector<std::uint64_t>{id});
  EXPECT_TRUE(client.wait_closed());
  server_.reset();
}

// The descriptor of this process's listening socket on port, or -1.
int listening_descriptor(std::uint16_t port) {
  int found = -1;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    // The entries "." and ".." turn into 0 in atoi and are passed over together with the standard
    // streams.
    while (const dirent* entry = ::readdir(d)) {
      const int fd = std::atoi(entry->d_name);
      sockaddr_in addr{};
      socklen_t len = sizeof addr;
      int listening = 0;
      socklen_t flag_len = sizeof listening;
      if (fd <= 2 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
      if (addr.sin_family != AF_INET || ntohs(addr.sin_port) != port) continue;
      // Accepted connections have the same local port as their listener, so the port alone is not
      // enough; SO_ACCEPTCONN is set only on the listening socket.
      if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_len) == 0 && listening) {
        found = fd;
      }
    }
    ::closedir(d);
  }
  return found;
}

// The child's exit code tells how far it came: 2 when the setup failed, 3 when no warning was
// logged or no client got in, 4 when a new client was not served afterwards, 5 when the server had
// stopped listening or still held an accept error, and 0 when all went well.
TEST(TcpServerProcess, RunningOutOfDescriptorsOnlyPausesAccepting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child of its own: the descriptor limit is lowered for the whole process, and a flood
  // of connections from this same process uses up what is left of it.
  EXPECT_EXIT(
      {
        OwnServer own;
        auto& io = own.io;
        auto& server = own.server;
        const auto port = server.local_port();
        {
          // One whole session first: the sanitizers' run-time checks of these calls need a
          // descriptor of their own the first time, and there will be none left later.
          LoopbackClient warm;
          if (!warm.connect(port) || !warm.send("VV\n") || warm.read_exactly(3) != "VV\n")
            std::_Exit(2);
        }
        eventually([&] { return server.session_count() == 0; });
        // The same for the warning and its retry timer, which only the flood will reach.
        kv::core::RateLimitedLog("suppressed {} warm-up lines")
            .warn(fmt::format("warm-up: {}",
                              std::error_code(EMFILE, std::system_category()).message()));
        {
          asio::steady_timer timer(io.io(), 1ms);
          std::promise<void> waited;
          timer.async_wait([&](const std::error_code&) { waited.set_value(); });
          waited.get_future().wait();
        }
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        rlimit tight{};
        ::getrlimit(RLIMIT_NOFILE, &tight);
        tight.rlim_cur = static_cast<rlim_t>(lowest_free + 40);
        if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) std::_Exit(2);

        // Made before the flood, so it can still connect once no descriptor is left.
        const int trigger = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        std::vector<LoopbackClient> flood;
        for (;;) {
          // Both ends of each connection take a descriptor from the small rest left under the
          // lowered limit. The loop ends when no further client can connect.
          LoopbackClient c;
          if (!c.connect(port)) break;
          // Keeping the client alive keeps its descriptor in use; clearing the vector later gives
          // them all back at once.
          flood.push_back(std::move(c));
        }
        eventually([&] { return server.session_count() == flood.size(); }, 2s);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (trigger < 0 ||
            ::connect(trigger, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
          std::_Exit(2);
        const bool warned = eventually(
            [] {
              // The warning must come from the server's own accept, which fails once the trigger
              // connection waits in the backlog and no descriptor is left for it.
              const auto logs = log_messages();
              return std::find(logs.begin(), logs.end(), "acceptor error: Too many open files") !=
                     logs.end();
            },
            5s);
        if (!warned || flood.empty()) std::_Exit(3);
        flood.clear();
        ::close(trigger);

        // The flood has gone: the connections it left in the backlog are taken and end, and a
        // new client is served.
        LoopbackClient late;
        const bool connected = eventually([&] { return late.connect(port); }, 5s);
        const bool served = connected && late.send("VV\n") && late.read_exactly(3) == "VV\n";
        std::_Exit(!served ? 4 : server.is_listening() && server.accept_error().empty() ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TcpServerTest, AcceptErrorThatCannotClearEndsListeningVisibly) {
  auto& server = start();
  const auto port = server.local_port();
  // A listening socket shut down under the server fails every accept with EINVAL.
  const int fd = listening_descriptor(port);
  // Without this check a missing socket would pass -1 to shutdown and the test would fail further
  // on with a less clear reason.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::shutdown(fd, SHUT_RDWR), 0);
  ASSERT_TRUE(eventually([&] { return !server.is_listening(); }, 3s));
  // The reason can still be read after listening has ended, so an owner can tell this from an
  // ordinary stop.
  EXPECT_EQ(server.accept_error(), "Invalid argument");
  EXPECT_TRUE(logged("acceptor error: Invalid argument"));
  LoopbackClient refused;
  EXPECT_FALSE(refused.connect(port));
  // A new start listens again.
  io_.run([&] { server.start(); });
  EXPECT_TRUE(server.is_listening());
  // A successful start clears the old error.
  EXPECT_EQ(server.accept_error(), "");
  auto client = connect();
  ASSERT_TRUE(client.send("VV\n"));
  EXPECT_EQ(client.read_exactly(3), "VV\n");
}

TEST_F(TcpServerTest, ManyConnectCyclesLeakNoDescriptorsOrSessions) {
  auto& server = start();
  { auto warm = connect(); }
  ASSERT_TRUE(eventually([&] { return server.session_count() == 0; }));
  // The baseline is taken after one whole session, so descriptors that are opened once on first
  // use are already counted and do not look like a leak.
  const auto before = open_descriptors();
  // Together with the first session these make the 10001 closes awaited below. Waiting for both
  // numbers ensures that the descriptors are counted only after the server has finished with every
  // connection.
  for (int i = 0; i < 10000; ++i) {
    LoopbackClient c;
    ASSERT_TRUE(c.connect(server.local_port())) << i;
    c.abort();
  }
  // Generous: on a loaded machine the server has taken past 20 s to close the last of them.
  EXPECT_TRUE(eventually(
      [&] { return server.session_count() == 0 && handler_->closed().size() == 10001; }, 120s));
  EXPECT_LE(open_descriptors(), before);
}

}  // namespace
}  // namespace kv::network::testing
