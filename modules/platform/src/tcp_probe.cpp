/*
 * Tests whether a TCP port accepts connections by opening one and closing it at once, without
 * sending data. The host name is resolved to IPv4 and the first address is tried with a
 * non-blocking connect. The wait for its outcome is bounded by the caller's timeout, while the
 * elapsed time also includes the name lookup.
 */
#include "kv/editor/tcp_probe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace kv::editor {
namespace {

std::int32_t elapsed_since(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  // Capped so that a very long time cannot wrap to a negative number.
  return static_cast<std::int32_t>(std::min<long long>(ms, INT32_MAX));
}

// Waits until the socket is writable, for at most the given wait; true when it is.
bool wait_writable(int fd, const ProbeWait& wait) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait.seconds) +
                        std::chrono::microseconds(wait.microseconds);
  for (;;) {
    // Recomputed on each pass, so interruptions do not extend the deadline. Rounding up turns a
    // remaining 0.4 ms into 1 ms rather than a poll that returns at once.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    if (n > 0) return true;
    if (n == 0) return false;
    // A signal interrupts the wait, not the probe; any other failure of the wait ends it.
    if (errno != EINTR || left <= 0) return false;
  }
}

}  // namespace

// Splits milliseconds into whole seconds and microseconds: 1500 becomes 1 and 500000.
ProbeWait probe_wait(std::int64_t timeout_ms) {
  if (timeout_ms <= 0) return {};
  return {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
}

// Sockets here need no library start-up; the call stays so both probes keep one entry step.
void ensure_socket_library() {}

TcpProbeResult probe_tcp_reachable(const std::string& host, std::uint16_t port,
                                   std::int64_t timeout_ms) {
  ensure_socket_library();
  const auto start = std::chrono::steady_clock::now();
  TcpProbeResult result;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* raw = nullptr;
  const int gai = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw);
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> resolved(raw, ::freeaddrinfo);
  if (gai != 0 || !raw) {
    // On this path error may hold a resolver code instead of an errno value; resolve_error carries
    // the matching text. The fallback keeps error from being 0 on failure.
    result.error = gai == EAI_SYSTEM ? errno : gai;
    if (result.error == 0) result.error = EAI_NONAME;
    result.resolve_error = gai == EAI_SYSTEM ? std::strerror(result.error)
                                             : ::gai_strerror(gai != 0 ? gai : EAI_NONAME);
    result.elapsed_ms = elapsed_since(start);
    return result;
  }

  const int fd =
      ::socket(raw->ai_family, raw->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, raw->ai_protocol);
  if (fd < 0) {
    result.error = errno;
    result.elapsed_ms = elapsed_since(start);
    return result;
  }

  if (::connect(fd, raw->ai_addr, raw->ai_addrlen) == 0) {
    result.reachable = true;
  } else if (errno != EINPROGRESS) {
    result.error = errno;
  } else if (wait_writable(fd, probe_wait(timeout_ms))) {
    // A refused connect also ends the wait, so waking up proves nothing yet. SO_ERROR holds the
    // outcome: 0 when connected, else the reason, such as ECONNREFUSED.
    int pending = 0;
    socklen_t len = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) pending = errno;
    result.reachable = pending == 0;
    result.error = pending;
  } else {
    result.error = ETIMEDOUT;
  }
  result.elapsed_ms = elapsed_since(start);
  ::close(fd);
  return result;
}

}  // namespace kv::editor
