#pragma once
// Test support for code that serves TCP on 127.0.0.1: an I/O thread to run the server on, a
// blocking client with time limits, and the recent log messages without their prefix.
// Header-only so that every module's tests can use it without linking anything more.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "kv/core/logging.h"

namespace kv::network::testing {

// An I/O context run by one thread until destruction.
class IoThread {
 public:
  IoThread() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~IoThread() { stop(); }
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  asio::io_context& io() { return io_; }

  // Runs fn on the I/O thread and returns its result; once the context has stopped, runs it
  // here instead of waiting for ever.
  template <class F>
  auto run(F&& fn) -> decltype(fn()) {
    if (io_.stopped()) return fn();
    std::packaged_task<decltype(fn())()> task(std::forward<F>(fn));
    auto result = task.get_future();
    asio::post(io_, [&task] { task(); });
    return result.get();
  }

  // Lets the queued work finish, then stops and joins the thread.
  void stop() {
    if (!thread_.joinable()) return;
    guard_.reset();
    io_.stop();
    thread_.join();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// A blocking TCP client whose every wait is bounded.
class LoopbackClient {
 public:
  LoopbackClient() = default;
  // Takes over a connected descriptor, such as one a test listener accepted.
  explicit LoopbackClient(int fd) : fd_(fd) {}
  ~LoopbackClient() { close(); }
  LoopbackClient(LoopbackClient&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}
  LoopbackClient& operator=(LoopbackClient&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
      pending_ = std::move(other.pending_);
    }
    return *this;
  }

  // Connects to 127.0.0.1:port; false when refused. receive_buffer > 0 shrinks the socket's
  // receive buffer first, so a client that does not read stalls its peer sooner.
  bool connect(std::uint16_t port, int receive_buffer = 0) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (receive_buffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      close();
      return false;
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
  }

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // The client's own port, as the server sees it.
  std::uint16_t local_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
  }

  // Half-closes the sending direction: the server sees the end of the stream.
  void shutdown_send() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until n bytes have arrived, the peer closed, or the time ran out.
  std::string read_exactly(std::size_t n,
                           std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::string out = pending_.substr(0, std::min(n, pending_.size()));
    pending_.erase(0, out.size());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.size() < n) {
      if (!wait_readable(deadline)) break;
      char buf[65536];
      const auto want = std::min(sizeof buf, n - out.size());
      const auto got = ::recv(fd_, buf, want, 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }

  // Reads up to and including the first occurrence of terminator (Zeva replies end in a blank
  // line); what arrived after it is kept for the next read. Less when time runs out first.
  std::string read_until(std::string_view terminator,
                         std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t searched = 0;
    for (;;) {
      const auto at = pending_.find(terminator, searched);
      if (at != std::string::npos) {
        std::string out = pending_.substr(0, at + terminator.size());
        pending_.erase(0, at + terminator.size());
        return out;
      }
      searched = pending_.size() >= terminator.size() ? pending_.size() - terminator.size() + 1 : 0;
      if (!wait_readable(deadline)) break;
      char buf[65536];
      const auto got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) break;
      pending_.append(buf, static_cast<std::size_t>(got));
    }
    return std::exchange(pending_, {});
  }

  // True when the peer closed (or reset) the connection within the limit; data that arrives
  // first is read and discarded.
  bool wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (!wait_readable(deadline)) return false;
      char buf[65536];
      const auto got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) return true;
    }
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
  }

  // Closes with a reset, so no TIME_WAIT is left behind on a loopback port.
  void abort() {
    if (fd_ < 0) return;
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
  }

 private:
  bool wait_readable(std::chrono::steady_clock::time_point deadline) const {
    if (fd_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
  }

  int fd_ = -1;
  std::string pending_;  // received beyond what read_until returned
};

// The logged messages since the buffer was last cleared, without time, level and logger name.
inline std::vector<std::string> log_messages() {
  std::vector<std::string> out;
  for (const auto& line : kv::core::LogBuffer::instance()->snapshot().lines) {
    const auto at = line.text.find("] [kv] ");
    out.push_back(at == std::string::npos ? line.text : line.text.substr(at + 7));
  }
  return out;
}

// Waits until pred holds, checking every millisecond, for at most limit.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kv::network::testing
