#pragma once
// A pseudo-terminal pair for tests of serial links: the test plays the scanner on the master
// side, the code under test opens the slave's path.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "kv/network/testing/loopback.h"

namespace kv::network::testing {

// A pseudo-terminal pair in raw mode: the test plays the scanner on the master side, the
// client opens the slave's path.
class PtyPair {
 public:
  PtyPair() {
    char name[PATH_MAX] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    path_ = name;
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  ~PtyPair() {
    close_master();
    if (slave_ >= 0) ::close(slave_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && !path_.empty(); }
  const std::string& path() const { return path_; }

  void send(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Waits until the slave side holds at least n unread bytes.
  bool wait_pending(int n) {
    return eventually([&] {
      int pending = 0;
      return ::ioctl(slave_, FIONREAD, &pending) == 0 && pending >= n;
    });
  }

  std::string read_until_lf(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.empty() || out.back() != '\n') {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{master_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char c;
      if (::read(master_, &c, 1) != 1) break;
      out.push_back(c);
    }
    return out;
  }

  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  void close_slave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace kv::network::testing
