/*
 * Asks a scanner about each scan command in turn and records a status or a failure mark for each.
 * Every command gets a fresh connection, over which the command is written and its echo and status
 * lines are read. Connects, writes and reads start as asynchronous operations whose handlers set a
 * local flag; the connection runs its own context until that flag is set or the deadline passes,
 * then turns the outcome into success or an error text.
 */
#include "kv/profile_sensor/command_probe.h"

#include <asio/buffer.hpp>
#include <asio/buffers_iterator.hpp>
#include <asio/connect.hpp>
#include <asio/error.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <istream>
#include <system_error>

namespace kv::profile_sensor {

// The socket is built from io_, so io_ has to stay declared before it in the class. The buffer's
// size limit is what makes an overlong line fail in read_line.
ProbeConnection::ProbeConnection(std::chrono::milliseconds timeout)
    : timeout_(timeout), socket_(io_), buffer_(kMaxReplyLineBytes) {}

// The flag is a local of the caller, set by the operation's handler while the context runs on this
// same thread, so no locking is needed.
bool ProbeConnection::run_until_done(const bool& done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  // A context that ran out of work in the previous operation stays stopped; without the restart
  // the next run would return at once and be taken for a time-out.
  io_.restart();
  while (!done) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Blocks in the reactor until an operation completes or the time is up: no busy wait.
    if (io_.run_one_for(deadline - now) == 0 && io_.stopped()) break;
  }
  if (done) return true;
  std::error_code ignored;
  socket_.cancel(ignored);
  // Lets the cancelled operation's handler run so nothing refers to this call's state.
  io_.restart();
  while (!done && io_.run_one() > 0) {
  }
  // Still false if the operation finished during the draining above, so the caller reports a
  // time-out either way.
  return false;
}

namespace {

std::string timed_out(std::chrono::milliseconds timeout) {
  return "timed out after " + std::to_string(timeout.count()) + " ms";
}

}  // namespace

bool ProbeConnection::settle(bool finished, const std::error_code& result, std::string& error) {
  // An aborted operation counts as a time-out, because cancelling at the deadline is what aborts
  // it.
  if (!finished || result == asio::error::operation_aborted) {
    error = timed_out(timeout_);
    return false;
  }
  if (result) {
    error = result.message();
    return false;
  }
  return true;
}

bool ProbeConnection::connect(const asio::ip::tcp::resolver::results_type& endpoints,
                              std::string& error) {
  bool done = false;
  std::error_code result;
  asio::async_connect(socket_, endpoints,
                      [&](const std::error_code& ec, const asio::ip::tcp::endpoint&) {
                        result = ec;
                        done = true;
                      });
  return settle(run_until_done(done), result, error);
}

bool ProbeConnection::write_all(std::string_view bytes, std::string& error) {
  bool done = false;
  std::error_code result;
  asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                    [&](const std::error_code& ec, std::size_t) {
                      result = ec;
                      done = true;
                    });
  return settle(run_until_done(done), result, error);
}

// The count passed to the handler includes the line feed, while the buffer may already hold more.
// With "00P\r\nabc" received, length is 5, the line becomes "00P" and "abc" stays for the next
// call.
std::optional<std::string> ProbeConnection::read_line(std::string& error) {
  bool done = false;
  std::error_code result;
  std::size_t length = 0;
  asio::async_read_until(socket_, buffer_, '\n', [&](const std::error_code& ec, std::size_t n) {
    result = ec;
    length = n;
    done = true;
  });
  const bool finished = run_until_done(done);
  // A full buffer without a line feed ends in not_found; it is tested before settle, which would
  // give only the system's generic message.
  if (finished && result == asio::error::not_found) {
    error = "reply line longer than " + std::to_string(kMaxReplyLineBytes) + " bytes";
    return std::nullopt;
  }
  if (!settle(finished, result, error)) return std::nullopt;
  std::string line(asio::buffers_begin(buffer_.data()),
                   asio::buffers_begin(buffer_.data()) + static_cast<std::ptrdiff_t>(length));
  buffer_.consume(length);
  // Cannot hit an empty string, since a successful read ends with the line feed.
  line.pop_back();  // the line feed
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void ProbeConnection::close() {
  // Shutdown fails when the peer has already gone; the socket is closed regardless.
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

std::optional<std::string> read_reply_line(ProbeConnection& connection, std::string& error) {
  return connection.read_line(error);
}

std::optional<std::string> send_command(ProbeConnection& connection, std::string_view command,
                                        std::string& error) {
  const std::string name(command);
  std::string why;
  if (!connection.write_all(name + "\r\n", why)) {
    error = "write failed for '" + name + "': " + why;
    return std::nullopt;
  }
  // The echo only has to arrive; its text is not compared with the command.
  if (!read_reply_line(connection, why)) {
    error = "read echo failed for '" + name + "': " + why;
    return std::nullopt;
  }
  const auto status = read_reply_line(connection, why);
  if (!status) {
    // probe_command_support searches for this wording and that of the echo failure, so changing
    // either text changes the recorded mark.
    error = "read status failed for '" + name + "': " + why;
    return std::nullopt;
  }
  if (status->size() < 2) {
    error = "short status line for '" + name + "': '" + *status + "'";
    return std::nullopt;
  }
  return status->substr(0, 2);
}

// A failure never ends the loop, so there is one result per command. The error text is written
// only on failure: a later failure replaces it, a later success leaves it.
std::vector<ProbeResult> probe_command_support(const std::string& host, std::uint16_t port,
                                               std::string& error,
                                               std::chrono::milliseconds timeout) {
  std::vector<ProbeResult> results;
  results.reserve(kProbeCommands.size());
  for (const auto command : kProbeCommands) {
    const std::string name(command);
    // Declared before the resolver, which uses its context and so must be destroyed first.
    ProbeConnection connection(timeout);
    std::error_code ec;
    asio::ip::tcp::resolver resolver(connection.io());
    const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if (ec) {
      results.push_back({name, "ERR"});
      error = "resolve failed during probing: " + ec.message();
      continue;
    }
    std::string why;
    if (!connection.connect(endpoints, why)) {
      results.push_back({name, "ERR"});
      error = "connect failed while probing '" + name + "': " + why;
      continue;
    }
    std::string send_error;
    if (const auto status = send_command(connection, name, send_error)) {
      results.push_back({name, *status});
      // A streamed command the scanner accepted would keep streaming into a closed socket.
      if (name[0] == 'M' || name[0] == 'N') {
        // The result is already recorded, so failures from here on go to a separate string and
        // change neither it nor the reported error.
        std::string ignored;
        if (connection.write_all("QT\r\n", ignored)) {
          static_cast<void>(read_reply_line(connection, ignored));
          static_cast<void>(read_reply_line(connection, ignored));
        }
      }
    } else {
      // Lost or overlong replies become "FMT"; a failed write or a one-character status line
      // becomes "ERR".
      const bool unreadable = send_error.find("read echo failed") != std::string::npos ||
                              send_error.find("read status failed") != std::string::npos;
      results.push_back({name, unreadable ? "FMT" : "ERR"});
      error = send_error;
    }
    connection.close();
  }
  return results;
}

}  // namespace kv::profile_sensor
