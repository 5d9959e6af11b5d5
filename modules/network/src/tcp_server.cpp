#include "kv/network/tcp_server.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "kv/core/logging.h"
#include "kv/network/detail/session.h"
#include "kv/network/detail/session_log.h"

namespace kv::network {

struct TcpServer::State {
  State(asio::io_context& io_context, kv::runtime::ZevaServerSettings s,
        std::shared_ptr<IRequestHandler> h)
      : io(io_context),
        settings(std::move(s)),
        handler(std::move(h)),
        acceptor(io_context),
        accept_retry(io_context) {}

  asio::io_context& io;
  kv::runtime::ZevaServerSettings settings;
  std::shared_ptr<IRequestHandler> handler;
  asio::ip::tcp::acceptor acceptor;
  // Arms the next accept a little later after an error that clears by itself.
  asio::steady_timer accept_retry;
  // Shared with every session: sessions can outlive the server, and each one decrements the
  // counter in its destructor.
  std::shared_ptr<std::atomic<std::uint64_t>> live_sessions =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<bool> listening{false};
  std::atomic<std::uint16_t> bound_port{0};
  // Counts starts, so an accept that completes after a stop and a new start is not mistaken
  // for one of the new listening socket.
  std::uint64_t generation = 0;
  std::vector<std::weak_ptr<detail::Session>> sessions;
  mutable std::mutex accept_error_mutex;
  std::string accept_error;
};

namespace {

constexpr int kBindRetryDelayMs = 100;
constexpr int kBindAttemptsWithoutFallback = 5;
// Long enough for a flood of connections to leave and free its descriptors, short enough
// that a client arriving after it hardly notices.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

// Errors of one accept that say nothing about the listening socket: the process or the system
// is short of descriptors or memory for a moment, or one handshake failed. Accepting goes on.
bool is_temporary_accept_error(const std::error_code& ec) {
  if (ec.category() != asio::error::get_system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void fail_start(asio::ip::tcp::acceptor& acceptor, const std::error_code& ec,
                             const char* what) {
  std::error_code ignored;
  acceptor.close(ignored);
  throw std::system_error(ec, what);
}

// The socket layer reports errors in its own category, which does not map them to the
// portable conditions; test both.
bool is_address_in_use(const std::error_code& ec) {
  return ec == asio::error::address_in_use || ec == std::errc::address_in_use;
}

asio::ip::address parse_host(const std::string& host) {
  std::error_code ec;
  const auto v6 = asio::ip::make_address_v6(host.c_str(), ec);
  if (!ec) return asio::ip::address(v6);
  const auto v4 = asio::ip::make_address_v4(host.c_str(), ec);
  if (!ec) return asio::ip::address(v4);
  throw std::system_error(ec);
}

}  // namespace

void TcpServer::bind_(State& st) {
  auto& acceptor = st.acceptor;
  auto& settings = st.settings;
  const auto address = parse_host(settings.host);

  std::error_code ec;
  acceptor.open(asio::ip::tcp::endpoint(address, 0).protocol(), ec);
  if (ec) fail_start(acceptor, ec, "open");

  // Lets the port be bound again right after a reboot closed the sessions (their connections
  // linger in TIME_WAIT); a second listener on the same port still fails to bind.
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) kv::core::logger()->warn("SO_REUSEADDR setsockopt failed: {}", ec.message());

  const int attempts = settings.port_fallback_count > 0 ? 1 : kBindAttemptsWithoutFallback;
  std::error_code bind_ec;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    acceptor.bind(asio::ip::tcp::endpoint(address, settings.port), bind_ec);
    if (!bind_ec) break;
    if (attempt < attempts) {
      kv::core::logger()->warn("bind on {}:{} failed ({}); retrying in {}ms", settings.host,
                               settings.port, bind_ec.message(), kBindRetryDelayMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(kBindRetryDelayMs));
    }
  }

  if (bind_ec) {
    if (!is_address_in_use(bind_ec) || settings.port_fallback_count == 0) {
      fail_start(acceptor, bind_ec, "TcpServer bind");
    }
    bool bound = false;
    for (std::uint32_t i = 1; i <= settings.port_fallback_count; ++i) {
      const std::uint32_t candidate = std::uint32_t{settings.port} + i;
      // Past the last port there is nothing to fall back to; wrapping would bind port 0,
      // a random port nobody was told about.
      if (candidate > 65535) break;
      acceptor.bind(asio::ip::tcp::endpoint(address, static_cast<std::uint16_t>(candidate)),
                    bind_ec);
      if (!bind_ec) {
        kv::core::logger()->info("port {} in use; bound fallback port {}", settings.port,
                                 candidate);
        settings.port = static_cast<std::uint16_t>(candidate);
        bound = true;
        break;
      }
    }
    if (!bound) fail_start(acceptor, bind_ec, "TcpServer bind");
  }

  if (settings.port == 0) {
    const auto local = acceptor.local_endpoint(ec);
    if (!ec) settings.port = local.port();
  }

  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) fail_start(acceptor, ec, "listen");
}

void TcpServer::arm_accept_(const std::shared_ptr<State>& state) {
  const auto generation = state->generation;
  std::weak_ptr<State> weak = state;
  state->acceptor.async_accept(
      [weak, generation](const std::error_code& ec, asio::ip::tcp::socket socket) {
        const auto st = weak.lock();
        if (!st) return;
        if (generation != st->generation || !st->listening) {
          // Accepted just before a stop: the port is closed now, so is this connection.
          std::error_code ignored;
          socket.close(ignored);
          return;
        }
        if (ec == asio::error::operation_aborted) return;
        if (is_temporary_accept_error(ec)) {
          // Any host can run the process out of descriptors; that must not end the service.
          // The next accept waits on a timer, since the pending connection would fail the
          // same way at once.
          detail::accept_error_log().warn(fmt::format("acceptor error: {}", ec.message()));
          st->accept_retry.expires_after(kAcceptRetryDelay);
          st->accept_retry.async_wait([weak, generation](const std::error_code& wait_ec) {
            const auto retry = weak.lock();
            if (wait_ec || !retry || generation != retry->generation || !retry->listening) return;
            arm_accept_(retry);
          });
          return;
        }
        if (ec) {
          kv::core::logger()->warn("acceptor error: {}", ec.message());
          // Nothing accepts any more: release the port and say so, rather than report a
          // listening server that leaves new clients waiting in the backlog.
          std::error_code ignored;
          st->acceptor.close(ignored);
          st->listening = false;
          std::lock_guard lock(st->accept_error_mutex);
          st->accept_error = ec.message();
          return;
        }

        auto session = std::make_shared<detail::Session>(
            std::move(socket), st->handler, st->settings.max_frame_bytes,
            st->settings.max_write_queue_bytes, st->live_sessions, st->settings.wire_trace);
        std::erase_if(st->sessions,
                      [](const std::weak_ptr<detail::Session>& s) { return s.expired(); });
        st->sessions.push_back(session);
        if (detail::session_log().admit())
          kv::core::logger()->info("session {} opened from {}", session->id(), session->endpoint());
        st->handler->on_session_opened(session->id(), session);
        session->start();
        arm_accept_(st);
      });
}

TcpServer::TcpServer(asio::io_context& io, kv::runtime::ZevaServerSettings settings,
                     std::shared_ptr<IRequestHandler> handler)
    : state_(std::make_shared<State>(io, std::move(settings), std::move(handler))) {}

TcpServer::~TcpServer() = default;

void TcpServer::start() {
  auto& st = *state_;
  if (st.listening) return;
  bind_(st);

  std::error_code ec;
  const auto local = st.acceptor.local_endpoint(ec);
  if (ec) fail_start(st.acceptor, ec, "local_endpoint");
  st.bound_port = local.port();
  kv::core::logger()->info("TcpServer listening on {}:{}", st.settings.host, local.port());

  ++st.generation;
  {
    std::lock_guard lock(st.accept_error_mutex);
    st.accept_error.clear();
  }
  st.listening = true;
  arm_accept_(state_);
}

void TcpServer::stop() {
  auto& st = *state_;
  if (!st.listening) return;
  std::error_code ignored;
  st.acceptor.close(ignored);
  st.accept_retry.cancel();
  st.listening = false;
}

void TcpServer::close_all_sessions() {
  auto sessions = std::exchange(state_->sessions, {});
  for (const auto& weak : sessions) {
    if (auto session = weak.lock()) session->close();
  }
}

void TcpServer::close_all_sessions_here() {
  auto sessions = std::exchange(state_->sessions, {});
  for (const auto& weak : sessions) {
    if (auto session = weak.lock()) session->close_here();
  }
}

std::uint16_t TcpServer::local_port() const {
  return state_->listening ? state_->bound_port.load() : state_->settings.port;
}

std::uint16_t TcpServer::bound_port() const {
  return state_->listening ? state_->bound_port.load() : 0;
}

bool TcpServer::is_listening() const { return state_->listening; }

std::uint64_t TcpServer::session_count() const { return state_->live_sessions->load(); }

std::string TcpServer::accept_error() const {
  std::lock_guard lock(state_->accept_error_mutex);
  return state_->accept_error;
}

kv::runtime::ZevaServerSettings& TcpServer::settings() { return state_->settings; }

const kv::runtime::ZevaServerSettings& TcpServer::settings() const { return state_->settings; }

}  // namespace kv::network
