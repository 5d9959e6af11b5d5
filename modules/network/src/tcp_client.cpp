/*
 * Opens a TCP connection for a line transport and turns socket errors into short texts. An attempt
 * runs as a chain of asynchronous steps: resolve the host, arm the optional connect timer, connect
 * to the resolved addresses, then report either link_up_ or handle_failure_. Each step carries the
 * generation of its attempt and does nothing once that is no longer current, so late completions
 * cannot disturb a newer attempt. Error texts come from a series of lookups, with the bare error
 * number as the last resort.
 */
#include "kv/network/tcp_client.h"

#include <cerrno>
#include <utility>

#include <asio/connect.hpp>
#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>

#include "kv/core/logging.h"
#include "line_transport.h"

namespace kv::network {
namespace {

using asio::ip::tcp;

const char* generic_text(std::errc condition) {
  switch (condition) {
    case std::errc::operation_canceled:
      return "aborted";
    case std::errc::connection_aborted:
      return "connection aborted";
    case std::errc::connection_refused:
      return "connection refused";
    case std::errc::connection_reset:
      return "connection reset";
    case std::errc::host_unreachable:
      return "host unreachable";
    case std::errc::network_unreachable:
      return "network unreachable";
    case std::errc::not_connected:
      return "not connected";
    case std::errc::timed_out:
      return "timeout";
    default:
      return nullptr;
  }
}

// The socket errors that have a short text of their own, by the system's error number.
const char* system_text(int value) {
  switch (value) {
    case ECANCELED:
      return "aborted";
    case EINTR:
      return "interrupted";
    case EACCES:
      return "permission denied";
    case EINVAL:
      return "invalid argument";
    case EWOULDBLOCK:
    case EINPROGRESS:
      return "would block";
    case ENOTSOCK:
      return "not a socket";
    case EADDRINUSE:
      return "address in use";
    case EADDRNOTAVAIL:
      return "address not available";
    case ENETDOWN:
      return "network down";
    case ENETUNREACH:
      return "network unreachable";
    case ENETRESET:
      return "network reset";
    case ECONNABORTED:
      return "connection aborted";
    case ECONNRESET:
      return "connection reset";
    case ENOBUFS:
      return "no buffer space";
    case ENOTCONN:
      return "not connected";
    case ESHUTDOWN:
      return "shutdown";
    case ETIMEDOUT:
      return "timeout";
    case ECONNREFUSED:
      return "connection refused";
    case EHOSTDOWN:
      return "host down";
    case EHOSTUNREACH:
      return "host unreachable";
    default:
      return nullptr;
  }
}

// Name-resolution failures, by what they mean rather than by any platform's numbering.
const char* resolution_text(const std::error_code& ec) {
  // Error numbers mean something only within their category. Without this test, an end of stream,
  // also a small number, could read as a failed name lookup.
  if (ec.category() != asio::error::get_netdb_category()) return nullptr;
  switch (ec.value()) {
    case asio::error::host_not_found:
      return "name resolution failed";
    case asio::error::host_not_found_try_again:
      return "name try again";
    case asio::error::no_data:
      return "name no data";
    case asio::error::no_recovery:
      return "name no recovery";
    default:
      return nullptr;
  }
}

}  // namespace

// The first lookup that knows the error wins. For example, std::errc::timed_out under "connect"
// gives "connect: timeout", while EADDRINUSE is unknown to generic_text and gets "address in use"
// from system_text.
std::string describe_socket_error(std::string_view operation, const std::error_code& ec) {
  std::string out(operation);
  out += ": ";
  const auto condition = ec.default_error_condition();
  // A category without a portable mapping returns a condition of its own, whose value must not be
  // cast to std::errc.
  if (condition.category() == std::generic_category()) {
    if (const char* text = generic_text(static_cast<std::errc>(condition.value()))) {
      return out + text;
    }
  }
  // Socket errors carry the system's error number, in the I/O library's category or the
  // standard one.
  if (ec.category() == asio::error::get_system_category() ||
      ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    if (const char* text = system_text(ec.value())) return out + text;
  }
  if (const char* text = resolution_text(ec)) return out + text;
  // The I/O library's own conditions land here: the end of the stream reads "error 2", a line
  // past the read buffer's capacity "error 3".
  return out + "error " + std::to_string(ec.value());
}

// Supplies the TCP side of LineTransport: how an attempt starts, how it is cancelled and how its
// errors read.
class TcpClient::Impl final : public detail::LineTransport<tcp::socket> {
 public:
  Impl(asio::io_context& io, TcpClientSettings settings, std::shared_ptr<ITransportHandler> handler)
      : LineTransport(io, detail::policy_of(settings), std::move(handler), "tcp client"),
        settings_(std::move(settings)),
        resolver_(io),
        connect_timer_(io) {}

 protected:
  void start_attempt_() override {
    if (!can_attempt_()) return;
    if (!begin_attempt_()) return;
    // Copied by value into the handlers, so each one compares its own attempt with the current
    // one.
    const auto generation = generation_;
    // The name is resolved anew on every attempt, so a reconnect picks up a changed address.
    resolver_.async_resolve(settings_.host, std::to_string(settings_.port),
                            [self = shared_self_(), generation](
                                const std::error_code& ec, tcp::resolver::results_type results) {
                              self->on_resolve_(generation, ec, std::move(results));
                            });
  }

  // Cancelling does not recall a completion that is already queued; the generation checks in the
  // handlers deal with those.
  void cancel_attempt_() override {
    resolver_.cancel();
    connect_timer_.cancel();
  }

  std::string describe_(std::string_view operation, const std::error_code& ec) const override {
    return describe_socket_error(operation, ec);
  }

 private:
  // Handlers hold this pointer so the object outlives its pending operations. It requires that a
  // shared_ptr already owns the object, so it cannot be used in the constructor.
  std::shared_ptr<Impl> shared_self_() {
    return std::static_pointer_cast<Impl>(shared_from_this());
  }

  void on_resolve_(std::uint64_t generation, const std::error_code& ec,
                   tcp::resolver::results_type results) {
    if (!still_current_(generation)) return;
    if (ec) {
      handle_failure_(describe_socket_error("resolve", ec));
      return;
    }
    // Cleared for each attempt; a leftover true would make a plain abort look like a time-out.
    connect_timed_out_ = false;
    // Zero or less means no timer, leaving the limit to the system. Time spent resolving is not
    // counted, as the timer starts only here.
    if (settings_.connect_timeout_ms > 0) {
      connect_timer_.expires_after(detail::timer_delay(settings_.connect_timeout_ms));
      connect_timer_.async_wait([self = shared_self_(), generation](const std::error_code& e) {
        if (e || !self->still_current_(generation)) return;
        // The connect in flight completes as aborted; further addresses are still tried, with
        // no new timer.
        self->connect_timed_out_ = true;
        std::error_code ignored;
        self->stream_.cancel(ignored);
      });
    }
    // Tries the addresses in turn until one connects; if none does, the handler gets the last
    // error.
    asio::async_connect(
        stream_, results,
        [self = shared_self_(), generation](const std::error_code& e, const tcp::endpoint&) {
          self->on_connect_(generation, e);
        });
  }

  void on_connect_(std::uint64_t generation, std::error_code ec) {
    // A stale completion leaves the timer alone: it may already time a later attempt, and a
    // close cancelled this attempt's own.
    if (!still_current_(generation)) return;
    connect_timer_.cancel();
    if (ec) {
      // Only our own timer's cancel is a time-out; a cancel from anywhere else stays aborted.
      if (ec == asio::error::operation_aborted && connect_timed_out_) {
        // Makes the message "connect: timeout" instead of "connect: aborted".
        ec = std::make_error_code(std::errc::timed_out);
      }
      handle_failure_(describe_socket_error("connect", ec));
      return;
    }
    std::error_code nodelay_ec;
    // Turns off Nagle's algorithm so short lines are not held back. A failure costs only latency,
    // so the link still comes up.
    stream_.set_option(tcp::no_delay(true), nodelay_ec);
    if (nodelay_ec) {
      kv::core::logger()->warn("TCP_NODELAY setsockopt failed: {}", nodelay_ec.message());
    }
    link_up_();
  }

  TcpClientSettings settings_;
  tcp::resolver resolver_;
  asio::steady_timer connect_timer_;
  // Set by the timer's handler before it cancels the socket, and read in on_connect_ to tell that
  // cancel from others.
  bool connect_timed_out_ = false;
};

TcpClient::TcpClient(asio::io_context& io, TcpClientSettings settings,
                     std::shared_ptr<ITransportHandler> handler)
    : LinkTransport(std::make_shared<Impl>(io, std::move(settings), std::move(handler))) {}

}  // namespace kv::network
