// The serial client over pseudo-terminal pairs: the purge at open, lines both ways, a refused
// line option, a missing port, and a line that goes away.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include <gtest/gtest.h>

#include "kv/network/serial_client.h"

#include "kv/network/detail/serial_speed.h"
#include "kv/network/testing/loopback.h"
#include "pty_pair.h"
#include "transport_fixture.h"

namespace kv::network::testing {
namespace {

using namespace std::chrono_literals;
using S = TransportState;

// How many of this process's descriptors are open on the given path.
int descriptors_on(const std::string& path) {
  int n = 0;
  // Each entry is a symlink to the file that descriptor has open. "." and ".." are no links, so
  // readlink fails with -1 and they are skipped; the descriptor opendir itself holds points at the
  // folder, not at the path counted. If the folder can't be opened the count is 0.
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) {
      char target[PATH_MAX] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      // readlink writes no terminating zero, so the name is built from the returned length.
      const auto len = ::readlink(link.c_str(), target, sizeof target - 1);
      if (len > 0 && path == std::string(target, static_cast<std::size_t>(len))) ++n;
    }
    ::closedir(d);
  }
  return n;
}

using SerialClientTest = TransportTest<SerialClient, SerialClientSettings>;

TEST_F(SerialClientTest, PurgesStaleBytesAtOpenThenCarriesLinesBothWays) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  pty.send("stale line from before\n");
  // The bytes must already be in the slave's input queue when the client opens it. Otherwise the
  // purge could run first and the stale line would arrive later as a fresh one.
  ASSERT_TRUE(pty.wait_pending(1));

  SerialClientSettings settings;
  settings.serial_port = pty.path();
  auto& client = make(settings);
  // Written before open(), so this also checks that the bytes are kept and go out once the port is
  // connected.
  client.write(std::vector<char>{'V', 'V', '\n'});
  client.open();
  ASSERT_TRUE(handler_->wait_for_state(S::Connected));
  EXPECT_EQ(handler_->states(),
            (std::vector<StateReport>{report(S::Connecting), report(S::Connected)}));
  EXPECT_TRUE(client.connected_since());
  EXPECT_EQ(pty.read_until_lf(), "VV\n");

  pty.send("one\ntwo\n");
  ASSERT_TRUE(handler_->wait_for_lines(2));
  // The exact comparison also proves the purge: a surviving stale line would come first in this
  // list.
  EXPECT_EQ(handler_->lines(), (std::vector<std::string>{"one\n", "two\n"}));
  client.write(std::vector<char>{'G', 'D', '\n'});
  EXPECT_EQ(pty.read_until_lf(), "GD\n");
}

TEST_F(SerialClientTest, RefusedBaudRateFailsInSetOptionAndLeavesThePortClosed) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // The pair keeps its own slave descriptor open on this path, so the count to return to is this
  // one, not zero.
  const int before = descriptors_on(pty.path());
  // 0 would hang the line up rather than set a speed.
  std::size_t failures = 0;
  for (const int baud : {12345, -1, 0}) {
    SerialClientSettings settings;
    settings.serial_port = pty.path();
    settings.baud_rate = baud;
    // Without reconnecting, a refused option ends in Failed at once instead of passing through
    // Reconnecting.
    settings.auto_reconnect = false;
    make(settings).open();
    // All three rounds report to the same handler, so each waits for one more Failed than the
    // last: 1, 2, 3. Waiting for the first alone would be met at once by an earlier round.
    ASSERT_TRUE(handler_->wait_for_state(S::Failed, ++failures));
    EXPECT_EQ(handler_->states().back(), report(S::Failed, "set_option: Invalid argument"));
    EXPECT_EQ(descriptors_on(pty.path()), before) << baud;
  }
}

TEST_F(SerialClientTest, SpeedsWithoutATermiosConstantAreSetThroughTermios2) {
  std::size_t connects = 0;
  for (const int baud : {250000, 750000}) {
    SCOPED_TRACE(baud);
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialClientSettings settings;
    settings.serial_port = pty.path();
    settings.baud_rate = baud;
    settings.auto_reconnect = false;
    auto& client = make(settings);
    client.open();
    ASSERT_TRUE(handler_->wait_for_state(S::Connected, ++connects));
    // The speed belongs to the terminal, not to a descriptor, so a second descriptor on the slave
    // reads what the client set. O_NOCTTY keeps the terminal from becoming this process's
    // controlling terminal.
    const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A pseudo-terminal passes bytes whatever its speed, so the lines exchanged below would not
    // reveal a wrong one; only this read-back does.
    EXPECT_EQ(detail::line_output_speed(fd), std::optional<std::uint32_t>(baud));
    ::close(fd);
    client.write(std::vector<char>{'V', 'V', '\n'});
    EXPECT_EQ(pty.read_until_lf(), "VV\n");
    // The pair is destroyed at the end of each round, so the client lets go of the line before its
    // master side vanishes.
    client.close();
  }
}

TEST_F(SerialClientTest, MissingPortIsRetriedUntilTheBudgetIsSpent) {
  SerialClientSettings settings;
  settings.serial_port = "/dev/kv-no-such-port";
  // Keeps the waits between the attempts short. The number of attempts is left at its default,
  // which the expectations below take to be 5.
  settings.initial_backoff_ms = 5;
  auto& client = make(settings);
  client.open();
  ASSERT_TRUE(handler_->wait_for_state(S::Failed));
  const std::string missing = "open: No such file or directory";
  std::vector<StateReport> expected;
  // Four attempts each give Connecting then Reconnecting, and the fifth gives Connecting then
  // Failed: ten reports in all, with one reconnect fewer than attempts.
  for (int i = 0; i < 4; ++i) {
    expected.push_back(report(S::Connecting));
    expected.push_back(report(S::Reconnecting, missing));
  }
  expected.push_back(report(S::Connecting));
  expected.push_back(report(S::Failed, "gave up after 5 attempts: " + missing));
  EXPECT_EQ(handler_->states(), expected);
  EXPECT_EQ(client.reconnects(), 4u);
  EXPECT_EQ(client.attempts(), 5u);
}

TEST_F(SerialClientTest, LineThatGoesAwayDropsThePartialLineAndReconnects) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialClientSettings settings;
  settings.serial_port = pty.path();
  settings.auto_reconnect = false;
  auto& client = make(settings);
  client.open();
  ASSERT_TRUE(handler_->wait_for_state(S::Connected));
  pty.send("whole\npart");
  // The whole line must be delivered before the pair closes, so that the hang-up can't overtake
  // it; "part" has no LF and must never be handed on.
  ASSERT_TRUE(handler_->wait_for_lines(1));
  // With the test's slave descriptor gone, the client's is the last one on the line when the
  // master closes.
  pty.close_slave();
  pty.close_master();
  ASSERT_TRUE(handler_->wait_for_state(S::Failed));
  EXPECT_EQ(handler_->lines(), std::vector<std::string>{"whole\n"});
  const auto last = handler_->states().back();
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // system's error text open.
  EXPECT_EQ(last.text.rfind("read: ", 0), 0u) << last.text;
  EXPECT_FALSE(client.connected_since());
}

TEST_F(SerialClientTest, OverlongLineFailsTheRead) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialClientSettings settings;
  settings.serial_port = pty.path();
  // The cap counts the LF: "1234567\n" is exactly 8 bytes and passes, while "123456789\n" has no
  // LF within its first 8 and fails the read, after the first line was delivered.
  settings.max_line_bytes = 8;
  settings.auto_reconnect = false;
  make(settings).open();
  ASSERT_TRUE(handler_->wait_for_state(S::Connected));
  pty.send("1234567\n123456789\n");
  ASSERT_TRUE(handler_->wait_for_state(S::Failed));
  EXPECT_EQ(handler_->lines(), std::vector<std::string>{"1234567\n"});
  EXPECT_EQ(handler_->states().back(), report(S::Failed, "read: Element not found"));
}

TEST(SerialDevicePathTest, BareNamesLiveUnderDevAndPathsStayAsTheyAre) {
  struct Case {
    const char* port;
    const char* path;
  };
  // A slash anywhere marks a path, even a relative one such as "serial/by-id/x", and leaves it
  // alone. An empty name stays empty rather than becoming "/dev/", and "COM3" gets the prefix like
  // any other bare name.
  for (const auto& c : {Case{"ttyUSB0", "/dev/ttyUSB0"}, Case{"COM3", "/dev/COM3"},
                        Case{"/dev/ttyACM1", "/dev/ttyACM1"}, Case{"./pty", "./pty"},
                        Case{"serial/by-id/x", "serial/by-id/x"}, Case{"", ""}}) {
    EXPECT_EQ(serial_device_path(c.port), c.path) << c.port;
  }
}

TEST(DescribeErrorTest, UsesTheErrorsOwnMessage) {
  // The result is the operation, a colon and a space, then the message of the error code.
  EXPECT_EQ(describe_error("open", std::make_error_code(std::errc::no_such_file_or_directory)),
            "open: No such file or directory");
  EXPECT_EQ(describe_error("set_option", std::make_error_code(std::errc::invalid_argument)),
            "set_option: Invalid argument");
}

}  // namespace
}  // namespace kv::network::testing
