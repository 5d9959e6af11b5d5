#pragma once
// The listening side of the emulated scanner: binds one TCP port, accepts clients and hands
// each session to one request handler. Everything but construction runs on the I/O thread;
// is_listening, local_port and session_count may be read from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <asio/io_context.hpp>

#include "kv/network/request_handler.h"
#include "kv/runtime/zeva_server_settings.h"

namespace kv::network {

class TcpServer {
 public:
  // Nothing is opened or bound until start. The I/O context must outlive the server.
  TcpServer(asio::io_context& io, kv::runtime::ZevaServerSettings settings,
            std::shared_ptr<IRequestHandler> handler);
  // Closes the listening socket. Sessions are left to end by themselves.
  ~TcpServer();

  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Binds (with retries or fallback ports), listens and starts accepting; nothing when already
  // listening. Throws std::system_error naming the step that failed; then not listening.
  // A busy port may block the calling thread for up to 400 ms of retries.
  void start();
  // Closes the listening socket; connected sessions stay connected and served.
  void stop();
  // Closes every live session on the I/O thread (at once when called there).
  void close_all_sessions();
  // Closes every live session on the calling thread; for teardown once no thread runs the
  // I/O context.
  void close_all_sessions_here();

  // The bound port while listening, else the stored port.
  std::uint16_t local_port() const;
  // The bound port while listening, else 0; unlike local_port safe from any thread.
  std::uint16_t bound_port() const;
  bool is_listening() const;
  std::uint64_t session_count() const;
  // The text of the accept error that ended accepting, empty when none has.
  std::string accept_error() const;

  // The stored settings; port is rewritten to the bound port. Change only while stopped.
  kv::runtime::ZevaServerSettings& settings();
  const kv::runtime::ZevaServerSettings& settings() const;

 private:
  struct State;
  static void bind_(State& state);
  static void arm_accept_(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace kv::network
