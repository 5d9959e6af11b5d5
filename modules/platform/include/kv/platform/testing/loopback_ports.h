#pragma once
// Test support for code that connects out on 127.0.0.1: a port that refuses, a listener, and a
// listener that answers nothing because its accept queue is full. Header-only, plain sockets,
// so every module's tests can use it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace kv::platform::testing {

// A socket bound to an ephemeral 127.0.0.1 port. Until listen, connects to the port are
// refused, and no other program can take the port meanwhile.
class LoopbackPort {
 public:
  LoopbackPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  // 0 when no port could be bound.
  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }

  bool listen(int backlog = SOMAXCONN) { return fd_ >= 0 && ::listen(fd_, backlog) == 0; }

  // The next accepted connection's descriptor (the caller owns it), or -1 when none arrived
  // within the limit.
  int accept(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A listener with a backlog of 0 whose accept queue is held full by a connection it never
// accepts: the kernel then drops further SYNs, so a connect to it hangs until its time limit.
class FullBacklogListener {
 public:
  FullBacklogListener() {
    if (!port_.listen(0)) return;
    // Two fillers: the first fills the queue, the second stays half-open behind it.
    for (int i = 0; i < 2; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) return;
      fillers_.push_back(fd);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port_.port());
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    }
    // The first filler is established once it becomes writable.
    pollfd p{fillers_.front(), POLLOUT, 0};
    ready_ = ::poll(&p, 1, 5000) > 0;
  }
  ~FullBacklogListener() {
    for (int fd : fillers_) ::close(fd);
  }
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;

  // False when the queue could not be filled; the test cannot run then.
  bool ready() const { return ready_ && port_.port() != 0; }
  std::uint16_t port() const { return port_.port(); }

 private:
  LoopbackPort port_;
  std::vector<int> fillers_;
  bool ready_ = false;
};

}  // namespace kv::platform::testing
