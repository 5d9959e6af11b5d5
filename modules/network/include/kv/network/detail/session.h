#pragma once
// One accepted client of the TCP server: splits its bytes into LF-terminated frames for the
// request handler, queues the replies, and is the sink through which the handler pushes more.
// Both kinds of bad client end the session: a line longer than max_frame_bytes, and a client
// that stops reading until max_write_queue_bytes of unsent data would pile up.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "kv/network/request_handler.h"
#include "kv/network/session_sink.h"
#include "kv/network/shared_bytes_sink.h"

namespace kv::network::detail {

class Session final : public ISessionSink,
                      public ISharedBytesSink,
                      public std::enable_shared_from_this<Session> {
 public:
  // Takes the next process-wide session identifier (the first is 1), sets TCP_NODELAY and
  // counts itself in live_sessions until it is destroyed.
  Session(asio::ip::tcp::socket socket, std::shared_ptr<IRequestHandler> handler,
          std::uint64_t max_frame_bytes, std::uint64_t max_write_queue_bytes,
          std::shared_ptr<std::atomic<std::uint64_t>> live_sessions, bool wire_trace);
  ~Session() override;

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Arms the first read; call on the I/O thread after the handler has seen the session.
  void start();

  void send(std::vector<char> bytes) override;
  void send_shared(SharedBytes bytes) override;
  void close() override;

  // Closes on the calling thread and tells the handler before returning. Only for teardown
  // when no thread runs the I/O context any more (or on the I/O thread itself).
  void close_here();

  std::uint64_t id() const noexcept { return id_; }
  // Peer address and port ("(unknown)" when it could not be read); IPv6 without brackets.
  const std::string& endpoint() const noexcept { return endpoint_; }

 private:
  enum class Notify { Inline, Deferred };

  void read_();
  void on_read_(const std::error_code& ec, std::size_t n);
  void enqueue_(SharedBytes bytes);
  // Queues bytes for writing; false when they would overflow the cap and the session closed.
  bool queue_(SharedBytes bytes, Notify on_overflow);
  bool would_overflow_(std::size_t extra) const;
  void write_();
  void close_(Notify notify);
  void trace_(const char* direction, std::string_view bytes) const;

  asio::ip::tcp::socket socket_;
  std::shared_ptr<IRequestHandler> handler_;
  std::vector<char> read_buffer_;
  std::uint64_t max_frame_bytes_;
  std::uint64_t max_write_queue_bytes_;
  std::shared_ptr<std::atomic<std::uint64_t>> live_sessions_;
  std::uint64_t id_;
  // Stream frames are shared with the other sessions of the same stream, hence the pointers.
  std::deque<SharedBytes> write_queue_;
  std::uint64_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  std::string endpoint_;
  bool wire_trace_;
  std::chrono::steady_clock::time_point created_;
};

}  // namespace kv::network::detail
