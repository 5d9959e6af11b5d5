#pragma once
// Test support: a small scripted scanner on a loopback address, for code that connects to a
// real one (the gateway, the proxy, the profiling tool). It accepts one client at a time,
// records every byte and line it receives with its arrival time, answers each line with what
// the test's script returns, and lets the test push bytes (scan frames) or drop the client.
// Header-only and plain sockets, so every module's tests can use it.
//
//   FakeScannerModel, standard_script    a well-behaved scanner's answers
//   vv_reply, pp_reply, ii_reply, ...    exact reply bytes, checksums included
//   FakeScanner                          the listener and its thread

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kv/core/worker_guard.h"
#include "kv/devices/zeva/zeva_codec.h"

namespace kv::network::testing {

// What a scripted scanner says about itself.
struct FakeScannerModel {
  std::string vendor = "Lumaro Test Works";
  std::string product = "TSL-10LX";
  std::string firmware = "1.2.3";
  std::string protocol = "ZEVA2.0";
  std::string serial = "T1234567";
  int dmin = 20;
  int dmax = 30000;
  int ares = 1024;
  int amin = 44;
  int amax = 725;
  int afrt = 384;
  int scan = 2400;
  // Probe commands answered "0E" (not defined); the others "0C", which counts as support.
  std::set<std::string, std::less<>> unknown_commands;
};

inline std::string to_string(const std::vector<char>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// echo LF, status with checksum LF, LF.
inline std::string status_reply(std::string_view echo, std::string_view status) {
  return to_string(kv::devices::zeva::make_status_reply(echo, status));
}

// echo LF, "00" with checksum LF, one checked "key:value;" line a field, LF.
inline std::string info_reply(std::string_view echo, const std::vector<std::string>& fields,
                              std::string_view status = "00") {
  kv::devices::zeva::Buffer out(echo.begin(), echo.end());
  out.push_back('\n');
  kv::devices::zeva::append_checked_line(out, status);
  for (const auto& field : fields) kv::devices::zeva::append_info_field(out, field);
  out.push_back('\n');
  return to_string(out);
}

inline std::string vv_reply(const FakeScannerModel& m) {
  return info_reply("VV", {"VEND:" + m.vendor, "PROD:" + m.product, "FIRM:" + m.firmware,
                           "PROT:" + m.protocol, "SERI:" + m.serial});
}

inline std::string pp_reply(const FakeScannerModel& m) {
  return info_reply("PP", {"MODL:" + m.product, "DMIN:" + std::to_string(m.dmin),
                           "DMAX:" + std::to_string(m.dmax), "ARES:" + std::to_string(m.ares),
                           "AMIN:" + std::to_string(m.amin), "AMAX:" + std::to_string(m.amax),
                           "AFRT:" + std::to_string(m.afrt), "SCAN:" + std::to_string(m.scan)});
}

inline std::string ii_reply(const FakeScannerModel& m) {
  return info_reply("II",
                    {"MODL:" + m.product, "LASR:ON", "SCSP:" + std::to_string(m.scan), "MESM:Idle",
                     "SBPS:Ethernet 100 [Mbps]", "TIME:000000", "STAT:Stable 000 no error."});
}

// One streamed distance frame: echo LF, "99" LF, time stamp, three-character values, LF.
inline std::string distance_frame(std::string_view echo, std::span<const std::uint16_t> distances,
                                  std::uint32_t timestamp_ms, std::string_view status = "99") {
  kv::devices::zeva::Buffer out(echo.begin(), echo.end());
  out.push_back('\n');
  kv::devices::zeva::append_checked_line(out, status);
  kv::devices::zeva::append_timestamp_line(out, timestamp_ms);
  kv::devices::zeva::encode_distance_block(out, distances);
  out.push_back('\n');
  return to_string(out);
}

class FakeScanner;
// The answer to one received line (LF included); empty sends nothing.
using FakeScannerScript = std::function<std::string(FakeScanner&, std::string_view line)>;

// A scanner that answers the handshake, acknowledges any scan request, echoes an IP change and
// answers the rest with status "00".
inline FakeScannerScript standard_script(FakeScannerModel model = {}) {
  return [model = std::move(model)](FakeScanner&, std::string_view line) -> std::string {
    std::string_view text = line;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text == "VV") return vv_reply(model);
    if (text == "PP") return pp_reply(model);
    if (text == "II") return ii_reply(model);
    if (text.substr(0, 3) == "$IP") return std::string(line);
    if (text.size() == 2 && text != "QT" && text != "RB") {
      return status_reply(text, model.unknown_commands.count(text) != 0 ? "0E" : "0C");
    }
    return status_reply(text, "00");
  };
}

class FakeScanner {
 public:
  // Listens on host:port (port 0: an ephemeral one). listening() tells whether it could.
  explicit FakeScanner(FakeScannerScript script, std::string host = "127.0.0.1",
                       std::uint16_t port = 0)
      : script_(std::move(script)), host_(std::move(host)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) != 1 ||
        ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      close_fd(listen_fd_);
      return;
    }
    port_ = ntohs(addr.sin_port);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      close_fd(listen_fd_);
      return;
    }
    thread_ = std::thread([this] {
      kv::core::run_guarded_loop(
          guard_, [this] { return !stopping_.load(); }, [this] { poll_once(); });
    });
  }

  ~FakeScanner() {
    stopping_.store(true);
    wake();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    close_fd(client_fd_);
    close_fd(listen_fd_);
    close_fd(wake_[0]);
    close_fd(wake_[1]);
  }

  FakeScanner(const FakeScanner&) = delete;
  FakeScanner& operator=(const FakeScanner&) = delete;

  bool listening() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const std::string& host() const { return host_; }

  void set_script(FakeScannerScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }

  // Every byte received, over all connections, in order.
  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Every line received (LF included) and the steady-clock time it arrived at.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::chrono::steady_clock::time_point> line_times() const {
    std::lock_guard lock(mutex_);
    return line_times_;
  }
  std::size_t line_count() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }
  int accepted() const { return accepted_.load(); }
  bool connected() const {
    std::lock_guard lock(mutex_);
    return client_fd_ >= 0;
  }

  // Sends to the present client; false without one.
  bool send(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    return send_locked(bytes);
  }

  // Closes the present client with a reset, as a scanner that reboots or crashes does.
  void drop() {
    std::lock_guard lock(mutex_);
    if (client_fd_ < 0) return;
    linger l{1, 0};
    ::setsockopt(client_fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close_fd(client_fd_);
    pending_.clear();
  }

  // Reads at most about bytes_per_second from the client (0: as fast as it can), through a
  // small socket receive buffer, so that what the peer sends backs up as behind a slow link.
  // Set it before the client connects.
  void set_receive_rate(std::size_t bytes_per_second) {
    std::lock_guard lock(mutex_);
    receive_rate_ = bytes_per_second;
    if (listen_fd_ >= 0 && bytes_per_second > 0) {
      int bytes = kSlowReceiveBuffer;
      ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
  }

  // Stops accepting: later connects are refused.
  void close_listener() {
    std::lock_guard lock(mutex_);
    close_fd(listen_fd_);
  }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  void wake() {
    if (wake_[1] >= 0) {
      const char b = 1;
      [[maybe_unused]] const auto n = ::write(wake_[1], &b, 1);
    }
  }

  bool send_locked(std::string_view bytes) {
    if (client_fd_ < 0) return false;
    while (!bytes.empty()) {
      const auto n = ::send(client_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void poll_once() {
    pollfd fds[3];
    int listen_fd = -1;
    int client_fd = -1;
    {
      std::lock_guard lock(mutex_);
      listen_fd = listen_fd_;
      client_fd = client_fd_;
    }
    fds[0] = {wake_[0], POLLIN, 0};
    fds[1] = {listen_fd, POLLIN, 0};
    fds[2] = {client_fd, POLLIN, 0};
    if (::poll(fds, 3, 20) <= 0) return;
    if (fds[0].revents != 0) {
      char buf[64];
      while (::read(wake_[0], buf, sizeof buf) > 0) {
      }
    }
    if (listen_fd >= 0 && (fds[1].revents & POLLIN) != 0) accept_client();
    if (client_fd >= 0 && fds[2].revents != 0) read_client(client_fd);
  }

  void accept_client() {
    std::lock_guard lock(mutex_);
    if (listen_fd_ < 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // One client at a time, as a scanner with a single command slot.
    close_fd(client_fd_);
    pending_.clear();
    client_fd_ = fd;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    accepted_.fetch_add(1);
  }

  void read_client(int fd) {
    char buf[65536];
    // Checked under the mutex before reading: a descriptor dropped meanwhile may already
    // belong to another socket of this process.
    std::unique_lock lock(mutex_);
    if (fd != client_fd_) return;
    // A paced scanner takes a hundredth of its rate, then rests for a hundredth of a second.
    const std::size_t want = receive_rate_ == 0
                                 ? sizeof buf
                                 : std::clamp<std::size_t>(receive_rate_ / 100, 1, sizeof buf);
    if (receive_rate_ != 0) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lock.lock();
      if (fd != client_fd_) return;
    }
    const auto got = ::recv(fd, buf, want, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
      close_fd(client_fd_);
      pending_.clear();
      return;
    }
    if (got < 0) return;
    received_.append(buf, static_cast<std::size_t>(got));
    pending_.append(buf, static_cast<std::size_t>(got));
    for (auto at = pending_.find('\n'); at != std::string::npos; at = pending_.find('\n')) {
      std::string line = pending_.substr(0, at + 1);
      pending_.erase(0, at + 1);
      lines_.push_back(line);
      line_times_.push_back(std::chrono::steady_clock::now());
      const FakeScannerScript script = script_;
      lock.unlock();
      const std::string answer = script ? script(*this, line) : std::string{};
      lock.lock();
      if (fd != client_fd_) return;
      if (!answer.empty()) send_locked(answer);
    }
  }

  static constexpr int kSlowReceiveBuffer = 16384;

  FakeScannerScript script_;
  std::string host_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  int client_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  mutable std::mutex mutex_;
  std::size_t receive_rate_ = 0;
  std::string pending_;
  std::string received_;
  std::vector<std::string> lines_;
  std::vector<std::chrono::steady_clock::time_point> line_times_;
  kv::core::WorkerGuard guard_{"fake scanner"};
  std::thread thread_;
};

}  // namespace kv::network::testing
