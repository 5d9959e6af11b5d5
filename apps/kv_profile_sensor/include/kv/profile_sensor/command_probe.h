#pragma once
// Which of the twelve scan commands a scanner answers, asked on connections of the tool's own:
// one connection per command, the bare command, its echo and status lines. Blocking, but every
// connect, write and read gives up after the probe's deadline, and no reply line may grow
// beyond kMaxReplyLineBytes.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/streambuf.hpp>

#include "kv/profile_sensor/profile_capture.h"

namespace kv::profile_sensor {

// The twelve scan commands in probe order.
inline constexpr std::array<std::string_view, 12> kProbeCommands = {
    "GD", "MD", "GE", "ME", "HD", "ND", "HE", "NE", "GF", "GG", "MF", "MG"};

// Far above any echo or status line; a peer that sends more without a line feed is cut off.
inline constexpr std::size_t kMaxReplyLineBytes = 8192;
// A real scanner answers a bare command within milliseconds.
inline constexpr std::chrono::milliseconds kProbeOperationTimeout{2000};

// One probe connection: its socket, its own receive buffer (bytes after a line feed wait for
// the next line) and the deadline of each operation.
class ProbeConnection {
 public:
  explicit ProbeConnection(std::chrono::milliseconds timeout = kProbeOperationTimeout);

  // Tries the resolved addresses in turn; the system's message (or the time-out) on failure.
  bool connect(const asio::ip::tcp::resolver::results_type& endpoints, std::string& error);
  bool write_all(std::string_view bytes, std::string& error);
  // One line without its line feed and one trailing carriage return.
  std::optional<std::string> read_line(std::string& error);
  void close();

  asio::io_context& io() { return io_; }

 private:
  // Runs the context until `done` or the deadline; on the deadline the socket's operations
  // are cancelled and false is returned.
  bool run_until_done(const bool& done);
  // The outcome of one operation: the time-out, the system's message, or success.
  bool settle(bool finished, const std::error_code& result, std::string& error);

  std::chrono::milliseconds timeout_;
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  asio::streambuf buffer_;
};

// Reads one reply line through the connection's buffer.
std::optional<std::string> read_reply_line(ProbeConnection& connection, std::string& error);
// Writes the command with CR LF and reads echo and status; the status's first two characters.
std::optional<std::string> send_command(ProbeConnection& connection, std::string_view command,
                                        std::string& error);
// One result per command in probe order; `error` holds the last failure's text, or stays
// empty when every command was answered.
std::vector<ProbeResult> probe_command_support(
    const std::string& host, std::uint16_t port, std::string& error,
    std::chrono::milliseconds timeout = kProbeOperationTimeout);

}  // namespace kv::profile_sensor
