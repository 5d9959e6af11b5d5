/*
 * Runs probe_command_support over real loopback connections against three kinds of peer: a
 * scripted scanner, a port nobody listens on, and raw peers that mostly break the protocol.
 * Whatever the peer does, the probe must return one result for each of the twelve commands. A
 * failure's text is compared by its start only, as the rest depends on the cause.
 */
#include "kv/profile_sensor/command_probe.h"

#include <gtest/gtest.h>

#include <thread>

#include "kv/network/testing/fake_scanner.h"
#include "probe_peer.h"

namespace kv::profile_sensor {
namespace {

using kv::network::testing::FakeScanner;
using kv::network::testing::FakeScannerModel;
using kv::network::testing::standard_script;
using testing::RawPeer;

TEST(CommandProbeTest, StatusesFollowTheScannersAnswersAndStreamsAreStopped) {
  FakeScannerModel model;
  // These eight are answered with 0E; the other four come first in kProbeCommands and get 0C,
  // hence the i < 4 below.
  model.unknown_commands = {"HD", "ND", "HE", "NE", "GF", "GG", "MF", "MG"};
  // The scripted scanner reads bare line feeds; the probe ends its lines with CR LF.
  FakeScanner scanner([base = standard_script(model)](FakeScanner& self, std::string_view line) {
    std::string text(line);
    std::erase(text, '\r');
    return base(self, text);
  });
  ASSERT_TRUE(scanner.listening());
  std::string error;
  const auto results = probe_command_support("127.0.0.1", scanner.port(), error);
  ASSERT_EQ(results.size(), 12u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].command, kProbeCommands[i]);
    EXPECT_EQ(results[i].status, i < 4 ? "0C" : "0E") << results[i].command;
  }
  EXPECT_EQ(error, "");
  EXPECT_EQ(scanner.accepted(), 12);

  // Each command on its own connection, QT after every streamed one and nothing else.
  std::vector<std::string> expected;
  for (const auto command : kProbeCommands) {
    expected.push_back(std::string(command) + "\r\n");
    // QT is expected after M and N commands even when they were refused, as ND and NE are here.
    if (command[0] == 'M' || command[0] == 'N') expected.push_back("QT\r\n");
  }
  EXPECT_EQ(scanner.lines(), expected);
}

TEST(CommandProbeTest, AnUnreachableScannerGivesErrForEveryCommand) {
  std::uint16_t port = 0;
  {
    // The scanner is destroyed at once to obtain a port number on which nothing listens any more.
    FakeScanner scanner(standard_script());
    port = scanner.port();
  }
  std::string error;
  const auto results = probe_command_support("127.0.0.1", port, error);
  ASSERT_EQ(results.size(), 12u);
  for (const auto& r : results) EXPECT_EQ(r.status, "ERR") << r.command;
  // rfind with position 0 tests for a prefix. MG is not among the first four commands, so the text
  // kept is not that of the first failure.
  EXPECT_EQ(error.rfind("connect failed while probing 'MG': ", 0), 0u) << error;
}

TEST(CommandProbeTest, HostilePeersGiveFmtOrErrAndTheProbeGoesOn) {
  struct Case {
    const char* what;
    RawPeer::Handler handler;
    const char* status;
    const char* error_prefix;
  };
  const Case cases[] = {
      {"closes after the echo",
       [](int fd) {
         // The two echoed letters and a line feed form a whole line, so the failure falls on the
         // status line.
         const auto line = RawPeer::read_line(fd);
         RawPeer::send_all(fd, line.substr(0, 2) + "\n");
       },
       "FMT", "read status failed for '"},
      {"never answers",
       [](int fd) {
         RawPeer::read_line(fd);
         char c;
         ::recv(fd, &c, 1, 0);  // until the probe gives up and closes
       },
       "FMT", "read echo failed for '"},
      {"endless line",
       [](int fd) {
         RawPeer::read_line(fd);
         RawPeer::send_all(fd, std::string(3 * kMaxReplyLineBytes, 'x'));
       },
       "FMT", "read echo failed for '"},
      {"short status",
       [](int fd) {
         const auto line = RawPeer::read_line(fd);
         // A status line of one character is a different failure from a missing one: ERR, not FMT.
         RawPeer::send_all(fd, line.substr(0, 2) + "\r\n0\r\n\r\n");
       },
       "ERR", "short status line for '"},
      {"all in one segment, CR LF",
       [](int fd) {
         const auto line = RawPeer::read_line(fd);
         // The reply is sent in one piece; the status is only the first two characters of 01Q.
         RawPeer::send_all(fd, line.substr(0, 2) + "\r\n01Q\r\n1234\r\n\r\n");
         RawPeer::read_line(fd);  // QT of the streamed ones, or the close
       },
       "01", ""},
  };
  for (const auto& c : cases) {
    // Its destructor joins the handler threads, so every handler above must return once the probe
    // closes its connection.
    RawPeer peer(c.handler);
    ASSERT_NE(peer.port(), 0);
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    // A short deadline keeps the peer that never answers from making the twelve probes slow.
    const auto results =
        probe_command_support("127.0.0.1", peer.port(), error, std::chrono::milliseconds(300));
    ASSERT_EQ(results.size(), 12u) << c.what;
    for (const auto& r : results) EXPECT_EQ(r.status, c.status) << c.what << " " << r.command;
    if (*c.error_prefix == '\0') {
      EXPECT_EQ(error, "") << c.what;
    } else {
      EXPECT_EQ(error.rfind(std::string(c.error_prefix) + "MG': ", 0), 0u)
          << c.what << ": " << error;
    }
    // Every wait is bounded: twelve commands at a few deadlines each at most.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << c.what;
  }
}

}  // namespace
}  // namespace kv::profile_sensor
