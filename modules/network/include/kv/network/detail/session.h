#pragma once
// One accepted client of the TCP server: splits its bytes into LF-terminated frames for the
// request handler, queues the replies, and is the sink through which the handler pushes more.
// Both kinds of bad client end the session: a line longer than max_frame_bytes, and a client
// that stops reading until max_write_queue_bytes of unsent data would pile up. A client that
// shuts its sending side still gets the replies it is owed, for as long as the handler allows.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "kv/network/detail/frame_buffer.h"
#include "kv/network/request_handler.h"
#include "kv/network/session_flow_control.h"
#include "kv/network/session_sink.h"
#include "kv/network/shared_bytes_sink.h"

namespace kv::network::detail {

class Session final : public ISessionSink,
                      public ISharedBytesSink,
                      public ISessionFlowControl,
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
  void set_stream(std::uint64_t stream) override;
  void send_stream_frame(SharedBytes bytes, std::uint64_t stream) override;
  void close() override;
  void pause_reading() override;
  void resume_reading() override;

  // Closes on the calling thread and tells the handler before returning. Only for teardown
  // when no thread runs the I/O context any more (or on the I/O thread itself).
  void close_here();

  std::uint64_t id() const noexcept { return id_; }
  // Peer address and port ("(unknown)" when it could not be read); IPv6 without brackets.
  const std::string& endpoint() const noexcept { return endpoint_; }

 private:
  enum class Notify { Inline, Deferred };
  // One entry of the write queue. Stream frames are shared with the other sessions of the same
  // stream; the session's own replies are owned, and small ones are gathered into one buffer,
  // so a client that sends a flood of tiny requests and never reads costs about the bytes it
  // has not read, not an allocation and its bookkeeping per reply.
  struct Chunk {
    SharedBytes shared;
    std::vector<char> own;
    const char* data() const { return shared ? shared->data() : own.data(); }
    std::size_t size() const { return shared ? shared->size() : own.size(); }
  };

  void read_();
  void on_read_(const std::error_code& ec, std::size_t n);
  // Hands the complete frames in the read buffer to the handler, a few per turn of the I/O
  // thread so that one busy client does not hold up the others; reads more when none is left.
  void process_();
  // False when the session closed while handling the frame.
  bool handle_frame_(std::string_view frame);
  // The client's input has ended and every frame of it has been handed on: from here the
  // session waits, within the handler's bound, only for what it is still owed.
  void finish_input_();
  // Closes a session whose input has ended once nothing is owed and nothing is left to write.
  void close_if_done_();
  // Queues a send handed to the I/O thread. `stream`: the stream the bytes are a frame of (0:
  // none); a frame of a stream that has ended meanwhile is dropped.
  void enqueue_(Chunk chunk, std::uint64_t stream);
  // Whether bytes of `stream` (0: not a stream's) may still be queued.
  bool stream_current_(std::uint64_t stream) const;
  // Queues bytes for writing; false when they would overflow the cap and the session closed.
  // `handed_over`: the bytes of a send handed to the I/O thread, counted in handed_over_.
  bool queue_(Chunk chunk, Notify on_overflow, bool handed_over = false);
  bool would_overflow_(std::size_t extra) const;
  // With write_mutex_ held: starts the I/O thread's write of the queue's oldest entries.
  void write_locked_();
  // With write_mutex_ held: writes a stream frame at once from the calling thread when the
  // connection is idle, so a frame released at its boundary leaves without waiting for the
  // I/O thread to wake; false when it must go through the queue.
  bool write_now_locked_(const SharedBytes& bytes);
  void close_(Notify notify);
  void log_closed_() const;
  void trace_(const char* direction, std::string_view bytes) const;

  asio::ip::tcp::socket socket_;
  std::shared_ptr<IRequestHandler> handler_;
  FrameBuffer frames_;          // received bytes, cut into frames
  bool reading_ = false;        // a receive is in flight
  bool paused_ = false;         // the handler holds this session's frames back
  bool input_ended_ = false;    // the client shut its sending side
  bool input_drained_ = false;  // ... and every frame it sent has been handed on
  std::uint64_t max_write_queue_bytes_;
  std::shared_ptr<std::atomic<std::uint64_t>> live_sessions_;
  std::uint64_t id_;
  // The write side is shared with the threads that send stream frames: the queue, its
  // counters, the writing and closed flags change only under this lock (the I/O thread may
  // read them without it).
  std::mutex write_mutex_;
  std::size_t handed_over_ = 0;  // sends dispatched to the I/O thread and not queued yet
  std::deque<Chunk> write_queue_;
  std::uint64_t queued_bytes_ = 0;
  bool writing_ = false;
  std::size_t in_flight_ = 0;  // the oldest entries of the queue, handed to the current write
  std::vector<asio::const_buffer> write_buffers_;
  bool closed_ = false;
  // The client's current stream (0: none), named by the handler on the I/O thread before it
  // queues the reply that starts, replaces or ends the stream; read by the threads that send
  // its frames under write_mutex_, and by the I/O thread when it queues a frame handed to it.
  std::atomic<std::uint64_t> stream_{0};
  std::string endpoint_;
  bool wire_trace_;
  std::chrono::steady_clock::time_point created_;
  asio::steady_timer linger_timer_;  // closes a session whose input ended, at the latest
  // Looks again while the handler still owes a half-closed client: the handler hands its last
  // bytes over and stops owing from its own thread, with no call back into the session.
  asio::steady_timer owed_recheck_timer_;
  bool owed_recheck_armed_ = false;
};

}  // namespace kv::network::detail
