#include "kv/network/detail/session.h"

#include <sys/socket.h>

#include <algorithm>
#include <span>
#include <exception>
#include <string_view>
#include <utility>

#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include "kv/core/logging.h"
#include "kv/core/saturating.h"
#include "kv/core/strings.h"
#include "kv/network/detail/session_log.h"
#include "kv/network/wire_trace.h"

namespace kv::network::detail {
namespace {

// Shared by every server in the process, so identifiers stay unique across restarts and
// across servers; they name sessions in the log and in the handler's bookkeeping.
std::atomic<std::uint64_t> g_next_session_id{1};

std::string endpoint_text(const asio::ip::tcp::socket& socket) {
  std::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  if (ec) return "(unknown)";
  return remote.address().to_string() + ":" + std::to_string(remote.port());
}

// The same budget as the device's other client-triggered lines.
constexpr std::uint32_t kSessionLinesPerSecond = 20;
// At most this much is received in one call.
constexpr std::uint64_t kReceiveBytes = 65536;
// Frames handed to the handler before the session lets the I/O thread serve other clients.
constexpr std::size_t kFramesPerTurn = 16;
// How often a half-closed session whose handler still owes it bytes looks whether it is done.
constexpr auto kOwedRecheckInterval = std::chrono::milliseconds(5);
// Replies up to this size are gathered into one buffer of at most kGatherBufferBytes, so a
// queue of tiny replies costs about its bytes; larger replies are queued as they are.
constexpr std::size_t kGatherReplyBytes = 4096;
constexpr std::size_t kGatherBufferBytes = 65536;
// Queued entries handed to one write: a client that fell behind gets its backlog of stream
// frames and replies in one system call rather than one each.
constexpr std::size_t kEntriesPerWrite = 16;

}  // namespace

kv::core::RateLimitedLog& session_log() {
  static kv::core::RateLimitedLog log("suppressed {} similar session open/close messages",
                                      kSessionLinesPerSecond);
  return log;
}

kv::core::RateLimitedLog& accept_error_log() {
  static kv::core::RateLimitedLog log("suppressed {} similar acceptor errors",
                                      kSessionLinesPerSecond);
  return log;
}

Session::Session(asio::ip::tcp::socket socket, std::shared_ptr<IRequestHandler> handler,
                 std::uint64_t max_frame_bytes, std::uint64_t max_write_queue_bytes,
                 std::shared_ptr<std::atomic<std::uint64_t>> live_sessions, bool wire_trace)
    : socket_(std::move(socket)),
      handler_(std::move(handler)),
      frames_(max_frame_bytes),
      max_write_queue_bytes_(max_write_queue_bytes),
      live_sessions_(std::move(live_sessions)),
      id_(g_next_session_id.fetch_add(1)),
      wire_trace_(wire_trace),
      created_(std::chrono::steady_clock::now()),
      linger_timer_(socket_.get_executor()),
      owed_recheck_timer_(socket_.get_executor()) {
  endpoint_ = endpoint_text(socket_);
  std::error_code ec;
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  if (ec)
    kv::core::logger()->warn("session {} TCP_NODELAY setsockopt failed: {}", id_, ec.message());
  live_sessions_->fetch_add(1);
}

Session::~Session() { live_sessions_->fetch_sub(1); }

void Session::start() { read_(); }

void Session::send(std::vector<char> bytes) {
  if (bytes.empty()) return;
  {
    std::lock_guard lock(write_mutex_);
    ++handed_over_;
  }
  asio::dispatch(socket_.get_executor(),
                 [self = shared_from_this(), bytes = std::move(bytes)]() mutable {
                   Chunk chunk;
                   chunk.own = std::move(bytes);
                   self->enqueue_(std::move(chunk), 0);
                 });
}

void Session::send_shared(SharedBytes bytes) { send_stream_frame(std::move(bytes), 0); }

void Session::set_stream(std::uint64_t stream) { stream_.store(stream, std::memory_order_release); }

bool Session::stream_current_(std::uint64_t stream) const {
  return stream == 0 || stream == stream_.load(std::memory_order_acquire);
}

void Session::send_stream_frame(SharedBytes bytes, std::uint64_t stream) {
  if (!bytes || bytes->empty()) return;
  {
    std::lock_guard lock(write_mutex_);
    // A frame of a stream that has already ended is not written: the reply that ended it
    // may have gone out.
    if (!stream_current_(stream)) return;
    if (write_now_locked_(bytes)) return;
    ++handed_over_;
  }
  // Handed to the I/O thread, the frame reaches the queue later, maybe behind a reply that
  // ended its stream meanwhile; it is looked at again when it arrives.
  asio::dispatch(socket_.get_executor(),
                 [self = shared_from_this(), bytes = std::move(bytes), stream]() mutable {
                   Chunk chunk;
                   chunk.shared = std::move(bytes);
                   self->enqueue_(std::move(chunk), stream);
                 });
}

bool Session::write_now_locked_(const SharedBytes& bytes) {
  // Only into an idle connection: nothing queued, nothing being written and nothing handed
  // to the I/O thread that would then come after these bytes.
  if (closed_ || writing_ || !write_queue_.empty() || handed_over_ != 0) return false;
  const std::size_t size = bytes->size();
  if (would_overflow_(size)) return false;  // the I/O thread's queue decides what happens
  const ssize_t sent =
      ::send(socket_.native_handle(), bytes->data(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent <= 0) return false;  // full or failed: the I/O thread's write finds out which
  if (wire_trace_) trace_("TX", std::string_view(bytes->data(), size));
  if (static_cast<std::size_t>(sent) == size) return true;
  // A part went out: the rest goes first, written by the I/O thread as any queued entry.
  Chunk rest;
  rest.own.assign(bytes->data() + sent, bytes->data() + size);
  queued_bytes_ += rest.own.size();
  write_queue_.push_back(std::move(rest));
  writing_ = true;  // keeps everything else behind the rest until the I/O thread starts it
  // Posted, never run here: the caller may be the I/O thread, holding the lock.
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    std::lock_guard lock(self->write_mutex_);
    self->writing_ = false;
    if (!self->closed_) self->write_locked_();
  });
  return true;
}

void Session::close() {
  asio::dispatch(socket_.get_executor(),
                 [self = shared_from_this()] { self->close_(Notify::Deferred); });
}

void Session::close_here() { close_(Notify::Inline); }

void Session::pause_reading() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->paused_ = true; });
}

void Session::resume_reading() {
  // Posted even on the I/O thread: the handler calls this while it is still busy with the
  // session, and must not be handed the next frame from inside that call.
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (!self->paused_) return;
    self->paused_ = false;
    self->process_();
  });
}

void Session::read_() {
  // The frame cap bounds what one client can make the server buffer: a full buffer without
  // LF ends the session, as "not found" ends a delimited read.
  if (frames_.full()) {
    const std::error_code not_found = asio::error::not_found;
    kv::core::logger()->debug("session {} read ended: {}", id_, not_found.message());
    close_(Notify::Inline);
    return;
  }
  const std::span<char> room = frames_.prepare(kReceiveBytes);
  reading_ = true;
  socket_.async_read_some(asio::buffer(room.data(), room.size()),
                          [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
                            self->on_read_(ec, n);
                          });
}

void Session::on_read_(const std::error_code& ec, std::size_t n) {
  reading_ = false;
  if (closed_) return;
  if (ec == asio::error::eof) {
    // Only the client's sending side may have closed: the requests it sent before are still
    // answered (a one-shot client sends, shuts down and then reads).
    input_ended_ = true;
    process_();
    return;
  }
  if (ec) {
    if (ec != asio::error::operation_aborted) {
      kv::core::logger()->debug("session {} read ended: {}", id_, ec.message());
    }
    close_(Notify::Inline);
    return;
  }
  frames_.commit(n);
  process_();
}

void Session::process_() {
  if (closed_ || paused_ || reading_) return;
  for (std::size_t handled = 0;; ++handled) {
    const std::string_view frame = frames_.next_frame();
    if (frame.empty()) break;
    if (handled == kFramesPerTurn) {
      asio::post(socket_.get_executor(), [self = shared_from_this()] { self->process_(); });
      return;
    }
    if (!handle_frame_(frame)) return;
    if (paused_) return;
  }
  // Bytes after the last LF of an ended input never become a frame.
  if (input_ended_) {
    finish_input_();
    return;
  }
  read_();
}

void Session::finish_input_() {
  if (input_drained_) return;
  input_drained_ = true;
  const auto handler = handler_;
  const auto bound = handler ? handler->on_input_ended(id_) : std::chrono::milliseconds::zero();
  if (bound > std::chrono::milliseconds::zero()) {
    // A client that half-closes cannot hold its session open beyond the bound: not with a
    // stream that never ends, nor by leaving its replies unread.
    linger_timer_.expires_after(kv::core::saturating_ms(bound.count()));
    linger_timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (!ec) self->close_(Notify::Inline);
    });
  }
  close_if_done_();
}

void Session::close_if_done_() {
  if (!input_drained_ || closed_) return;
  {
    std::lock_guard lock(write_mutex_);
    if (writing_ || !write_queue_.empty() || handed_over_ != 0) return;
  }
  const auto handler = handler_;
  if (handler && handler->owes_session(id_)) {
    if (owed_recheck_armed_) return;
    owed_recheck_armed_ = true;
    owed_recheck_timer_.expires_after(kOwedRecheckInterval);
    owed_recheck_timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
      self->owed_recheck_armed_ = false;
      if (!ec) self->close_if_done_();
    });
    return;
  }
  close_(Notify::Inline);
}

bool Session::handle_frame_(std::string_view frame) {
  if (wire_trace_) trace_("RX", frame);
  // A local reference keeps the handler alive should it close this session from inside.
  const auto handler = handler_;
  // The reply counts as handed over while the handler makes it: a stream that the request
  // starts may publish its first frame from a delivery thread before the reply is queued, and
  // that frame must then queue behind the acknowledgement, not go straight to the socket.
  {
    std::lock_guard lock(write_mutex_);
    ++handed_over_;
  }
  const auto take_back = [this] {
    std::lock_guard lock(write_mutex_);
    --handed_over_;
  };
  Chunk reply;
  try {
    reply.own = handler->on_frame(id_, frame);
  } catch (const std::exception& e) {
    take_back();
    kv::core::logger()->error("handler threw: {}", kv::core::escape_for_log(e.what()));
    close_(Notify::Inline);
    return false;
  }
  frames_.consume(frame.size());
  if (closed_ || reply.own.empty()) {
    take_back();
    return !closed_;
  }
  return queue_(std::move(reply), Notify::Inline, true);
}

void Session::enqueue_(Chunk chunk, std::uint64_t stream) {
  if (closed_ || !stream_current_(stream)) {
    {
      std::lock_guard lock(write_mutex_);
      --handed_over_;
    }
    // A half-closed client may have been waiting for nothing but this frame.
    if (!closed_ && input_drained_) {
      asio::post(socket_.get_executor(), [self = shared_from_this()] { self->close_if_done_(); });
    }
    return;
  }
  // The push may come from a stream fan-out that holds its own lock while sending; the
  // handler hears of an overflow close only after that call has returned.
  queue_(std::move(chunk), Notify::Deferred, true);
}

bool Session::queue_(Chunk chunk, Notify on_overflow, bool handed_over) {
  const std::size_t size = chunk.size();
  {
    std::lock_guard lock(write_mutex_);
    // Counted out in the same step as it is queued: a stream frame written at once from
    // another thread in between would overtake it.
    if (handed_over) --handed_over_;
    if (!would_overflow_(size)) {
      if (wire_trace_) trace_("TX", std::string_view(chunk.data(), size));
      queued_bytes_ += size;
      // The oldest entries are being written; any later owned buffer may still grow.
      if (!chunk.shared && size <= kGatherReplyBytes && write_queue_.size() > in_flight_) {
        auto& last = write_queue_.back();
        if (!last.shared && last.own.size() + size <= kGatherBufferBytes) {
          last.own.insert(last.own.end(), chunk.own.begin(), chunk.own.end());
          return true;
        }
      }
      write_queue_.push_back(std::move(chunk));
      write_locked_();
      return true;
    }
  }
  kv::core::logger()->warn(
      "session {} from {} write queue would exceed {} bytes; closing (slow or stuck client)", id_,
      endpoint_, max_write_queue_bytes_);
  close_(on_overflow);
  return false;
}

bool Session::would_overflow_(std::size_t extra) const {
  return extra > max_write_queue_bytes_ || queued_bytes_ > max_write_queue_bytes_ - extra;
}

void Session::write_locked_() {
  if (writing_ || write_queue_.empty()) return;
  writing_ = true;
  in_flight_ = std::min(write_queue_.size(), kEntriesPerWrite);
  write_buffers_.clear();
  for (std::size_t i = 0; i < in_flight_; ++i) {
    const auto& chunk = write_queue_[i];
    write_buffers_.emplace_back(chunk.data(), chunk.size());
  }
  asio::async_write(
      socket_, write_buffers_, [self = shared_from_this()](const std::error_code& ec, std::size_t) {
        if (ec) {
          // The writing flag stays set: nothing more is written after an error.
          kv::core::logger()->debug("session {} write ended: {}", self->id_, ec.message());
          self->close_(Notify::Inline);
          return;
        }
        {
          std::lock_guard lock(self->write_mutex_);
          self->writing_ = false;
          for (; self->in_flight_ > 0; --self->in_flight_) {
            self->queued_bytes_ -= self->write_queue_.front().size();
            self->write_queue_.pop_front();
          }
          self->write_locked_();
        }
        self->close_if_done_();
      });
}

void Session::close_(Notify notify) {
  {
    // Under the lock: a sender that found the session open finishes its write before the
    // socket can close, and none starts one after.
    std::lock_guard lock(write_mutex_);
    if (closed_) return;
    closed_ = true;
  }
  linger_timer_.cancel();
  owed_recheck_timer_.cancel();
  // The handler reference leaves the session here, so a handler that keeps this session as
  // its sink (the device for streaming) forms no ownership cycle with it once it is closed.
  auto handler = std::move(handler_);
  auto shut = [this] {
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  };
  if (notify == Notify::Inline) {
    if (handler) handler->on_session_closed(id_);
    shut();
    log_closed_();
    return;
  }
  shut();
  asio::post(socket_.get_executor(), [self = shared_from_this(), handler = std::move(handler)] {
    if (handler) handler->on_session_closed(self->id_);
    self->log_closed_();
  });
}

void Session::log_closed_() const {
  if (session_log().admit()) kv::core::logger()->info("session {} closed from {}", id_, endpoint_);
}

void Session::trace_(const char* direction, std::string_view bytes) const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - created_);
  kv::core::logger()->info("{}", format_wire_trace(direction, id_, elapsed.count(), bytes));
}

}  // namespace kv::network::detail
