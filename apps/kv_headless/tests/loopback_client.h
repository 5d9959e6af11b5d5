#pragma once
// Plain sockets on 127.0.0.1 for the tests that talk to the running program.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::headless::testing {

inline sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A socket listening on a port the system chose; holds the port until destroyed.
class TcpListener {
 public:
  TcpListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~TcpListener() { ::close(fd_); }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A port that was free a moment ago; the program binds it right after.
inline std::uint16_t free_loopback_port() { return TcpListener().port(); }

// One client connection with reads bounded in time.
class TcpClient {
 public:
  explicit TcpClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = loopback(port);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~TcpClient() { ::close(fd_); }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  // Shuts the sending side, as a one-shot client (nc, a script) does after its requests.
  void shutdown_send() { ::shutdown(fd_, SHUT_WR); }

  // Everything the server sends until it closes the connection; nullopt when it is still open
  // once the time runs out.
  std::optional<std::string> read_until_closed(
      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string all = std::move(pending_);
    pending_.clear();
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char buffer[4096];
      const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return all;
      all.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Whether a reply has begun to arrive (or is already whole), so that read_reply would not
  // wait for the server to send one.
  bool reply_arriving() {
    if (pending_.find("\n\n") != std::string::npos) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  // Bytes up to and including the next blank line (a reply ends with "\n\n"); what arrived
  // so far when the time runs out or the server closes. The deadline is generous: a sanitised
  // server on a machine busy with other work can take seconds to answer.
  std::string read_reply(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pending_.find("\n\n") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        break;
      }
      char buffer[4096];
      const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        break;
      }
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    const auto end = pending_.find("\n\n");
    const std::size_t take = end == std::string::npos ? pending_.size() : end + 2;
    std::string reply = pending_.substr(0, take);
    pending_.erase(0, take);
    return reply;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

// The reply to a single-scan request (the laser on) once it carries a scan. Until the
// simulation has published its first scan the program rightly answers status "20", and how
// soon that scan comes depends on how busy the machine is; so the request is repeated until
// the reply is another one, or the time runs out (then the last reply).
inline std::string scan_reply(TcpClient& client, const std::string& request,
                              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string no_scan_yet = request.substr(0, request.find('\n')) + "\n20R\n\n";
  for (;;) {
    client.send(request);
    std::string reply = client.read_reply();
    if (reply != no_scan_yet || std::chrono::steady_clock::now() >= deadline) return reply;
    // A pause between asks, so the wait does not keep the program's network thread busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The 24-bit millisecond time stamp of a scan reply: four 6-bit characters offset by 0x30.
inline std::uint32_t decode_time_stamp(const std::string& chars) {
  std::uint32_t value = 0;
  for (const char c : chars.substr(0, 4)) {
    value = (value << 6) | static_cast<std::uint32_t>(c - 0x30);
  }
  return value;
}

// The lines of one reply, its closing blank line dropped.
inline std::vector<std::string> reply_lines(const std::string& reply) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < reply.size()) {
    const auto end = reply.find('\n', start);
    if (end == std::string::npos || end == start) break;
    lines.push_back(reply.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace kv::headless::testing
