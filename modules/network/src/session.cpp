#include "kv/network/detail/session.h"

#include <exception>
#include <string_view>
#include <utility>

#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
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

}  // namespace

Session::Session(asio::ip::tcp::socket socket, std::shared_ptr<IRequestHandler> handler,
                 std::uint64_t max_frame_bytes, std::uint64_t max_write_queue_bytes,
                 std::shared_ptr<std::atomic<std::uint64_t>> live_sessions, bool wire_trace)
    : socket_(std::move(socket)),
      handler_(std::move(handler)),
      max_frame_bytes_(max_frame_bytes),
      max_write_queue_bytes_(max_write_queue_bytes),
      live_sessions_(std::move(live_sessions)),
      id_(g_next_session_id.fetch_add(1)),
      wire_trace_(wire_trace),
      created_(std::chrono::steady_clock::now()) {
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
  send_shared(std::make_shared<const std::vector<char>>(std::move(bytes)));
}

void Session::send_shared(SharedBytes bytes) {
  if (!bytes || bytes->empty()) return;
  asio::dispatch(socket_.get_executor(),
                 [self = shared_from_this(), bytes = std::move(bytes)]() mutable {
                   self->enqueue_(std::move(bytes));
                 });
}

void Session::close() {
  asio::dispatch(socket_.get_executor(),
                 [self = shared_from_this()] { self->close_(Notify::Deferred); });
}

void Session::close_here() { close_(Notify::Inline); }

void Session::read_() {
  // The dynamic buffer's limit is the frame cap: a full buffer without LF fails the read
  // with "not found" instead of growing.
  const auto limit = static_cast<std::size_t>(max_frame_bytes_);
  asio::async_read_until(socket_, asio::dynamic_buffer(read_buffer_, limit), '\n',
                         [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
                           self->on_read_(ec, n);
                         });
}

void Session::on_read_(const std::error_code& ec, std::size_t n) {
  if (closed_) return;
  if (ec) {
    if (ec != asio::error::eof && ec != asio::error::operation_aborted) {
      kv::core::logger()->debug("session {} read ended: {}", id_, ec.message());
    }
    close_(Notify::Inline);
    return;
  }

  const std::string_view frame(read_buffer_.data(), n);
  if (wire_trace_) trace_("RX", frame);
  // A local reference keeps the handler alive should it close this session from inside.
  const auto handler = handler_;
  std::vector<char> reply;
  try {
    reply = handler->on_frame(id_, frame);
  } catch (const std::exception& e) {
    kv::core::logger()->error("handler threw: {}", kv::core::escape_for_log(e.what()));
    close_(Notify::Inline);
    return;
  }
  read_buffer_.erase(read_buffer_.begin(), read_buffer_.begin() + static_cast<std::ptrdiff_t>(n));
  if (closed_) return;

  if (!reply.empty() &&
      !queue_(std::make_shared<const std::vector<char>>(std::move(reply)), Notify::Inline))
    return;
  read_();
}

void Session::enqueue_(SharedBytes bytes) {
  if (closed_) return;
  // The push may come from a stream fan-out that holds its own lock while sending; the
  // handler hears of an overflow close only after that call has returned.
  queue_(std::move(bytes), Notify::Deferred);
}

bool Session::queue_(SharedBytes bytes, Notify on_overflow) {
  if (would_overflow_(bytes->size())) {
    kv::core::logger()->warn(
        "session {} from {} write queue would exceed {} bytes; closing (slow or stuck client)", id_,
        endpoint_, max_write_queue_bytes_);
    close_(on_overflow);
    return false;
  }
  if (wire_trace_) trace_("TX", std::string_view(bytes->data(), bytes->size()));
  queued_bytes_ += bytes->size();
  write_queue_.push_back(std::move(bytes));
  write_();
  return true;
}

bool Session::would_overflow_(std::size_t extra) const {
  return extra > max_write_queue_bytes_ || queued_bytes_ > max_write_queue_bytes_ - extra;
}

void Session::write_() {
  if (writing_ || write_queue_.empty()) return;
  writing_ = true;
  const auto& front = *write_queue_.front();
  asio::async_write(socket_, asio::buffer(front.data(), front.size()),
                    [self = shared_from_this()](const std::error_code& ec, std::size_t) {
                      if (ec) {
                        // The writing flag stays set: nothing more is written after an error.
                        kv::core::logger()->debug("session {} write ended: {}", self->id_,
                                                  ec.message());
                        self->close_(Notify::Inline);
                        return;
                      }
                      self->writing_ = false;
                      self->queued_bytes_ -= self->write_queue_.front()->size();
                      self->write_queue_.pop_front();
                      self->write_();
                    });
}

void Session::close_(Notify notify) {
  if (closed_) return;
  closed_ = true;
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
    kv::core::logger()->info("session {} closed from {}", id_, endpoint_);
    return;
  }
  shut();
  asio::post(socket_.get_executor(), [self = shared_from_this(), handler = std::move(handler)] {
    if (handler) handler->on_session_closed(self->id_);
    kv::core::logger()->info("session {} closed from {}", self->id_, self->endpoint_);
  });
}

void Session::trace_(const char* direction, std::string_view bytes) const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - created_);
  kv::core::logger()->info("{}", format_wire_trace(direction, id_, elapsed.count(), bytes));
}

}  // namespace kv::network::detail
