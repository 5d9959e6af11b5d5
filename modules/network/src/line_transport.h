#pragma once
// What the TCP and serial clients share: the state change and its texts, the attempt counter
// and backoff, the bounded write queue and the line-by-line read loop over an asio stream.
// A derived Impl supplies the attempt (resolve and connect, or open and configure), what
// close cancels beyond the stream, and the error texts.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/dispatch.hpp>
#include <asio/io_context.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "kv/core/logging.h"
#include "kv/core/rate_limited_log.h"
#include "kv/core/worker_guard.h"
#include "kv/network/detail/link_transport.h"
#include "kv/network/transport.h"

namespace kv::network::detail {

// The settings both transports have in common.
struct LinkPolicy {
  std::size_t max_line_bytes = 16384;
  std::int64_t initial_backoff_ms = 250;
  std::int64_t max_backoff_ms = 10000;
  double backoff_multiplier = 2.0;
  bool auto_reconnect = true;
  std::int32_t attempt_budget = 5;
  std::size_t max_write_queue_bytes = 1048576;
};

// A timer wait for a configured number of milliseconds: never negative, and short enough that
// the clock's nanosecond count cannot overflow however large the setting.
inline std::chrono::milliseconds timer_delay(std::int64_t ms) {
  constexpr std::int64_t kLongestMs = 30LL * 24 * 3600 * 1000;
  return std::chrono::milliseconds(std::clamp<std::int64_t>(ms, 0, kLongestMs));
}

template <class Settings>
LinkPolicy policy_of(const Settings& s) {
  LinkPolicy p;
  p.max_line_bytes = s.max_line_bytes;
  p.initial_backoff_ms = s.initial_backoff_ms;
  p.max_backoff_ms = s.max_backoff_ms;
  p.backoff_multiplier = s.backoff_multiplier;
  p.auto_reconnect = s.auto_reconnect;
  p.attempt_budget = s.attempt_budget;
  p.max_write_queue_bytes = s.max_write_queue_bytes;
  return p;
}

inline std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The next retry delay: the current one times the multiplier, truncated to whole
// milliseconds, at most max_ms (also when the product is not a finite number).
inline std::int64_t next_backoff_ms(std::int64_t current_ms, double multiplier,
                                    std::int64_t max_ms) {
  const double product = static_cast<double>(current_ms) * multiplier;
  if (!std::isfinite(product) || product >= static_cast<double>(max_ms)) return max_ms;
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(product));
}

template <class Stream>
class LineTransport : public ITransport,
                      public std::enable_shared_from_this<LineTransport<Stream>> {
 public:
  LineTransport(asio::io_context& io, LinkPolicy policy, std::shared_ptr<ITransportHandler> handler,
                std::string guard_name)
      : io_(io),
        policy_(policy),
        handler_(std::move(handler)),
        stream_(io),
        reconnect_timer_(io),
        retry_delay_ms_(policy.initial_backoff_ms),
        guard_(guard_name),
        queue_log_(guard_name + ": suppressed {} similar write queue messages", 5),
        name_(std::move(guard_name)) {}

  ~LineTransport() override = default;
  LineTransport(const LineTransport&) = delete;
  LineTransport& operator=(const LineTransport&) = delete;

  // The public operations: each runs on the I/O thread, at once when called there.
  void open() override {
    asio::dispatch(io_, [self = this->shared_from_this()] { self->open_(); });
  }
  void close() override {
    asio::dispatch(io_, [self = this->shared_from_this()] { self->close_(); });
  }
  void write(std::vector<char> bytes) override {
    if (bytes.empty()) return;
    asio::dispatch(io_, [self = this->shared_from_this(), b = std::move(bytes)]() mutable {
      self->write_(std::move(b));
    });
  }

  std::size_t write_room() const override {
    const auto queued = queued_bytes_.load(std::memory_order_relaxed);
    return queued < policy_.max_write_queue_bytes ? policy_.max_write_queue_bytes - queued : 0;
  }

  std::uint32_t attempts() const override { return attempts_.load(std::memory_order_relaxed); }
  std::int32_t attempt_budget() const override { return policy_.attempt_budget; }
  std::uint64_t reconnects() const override { return reconnects_.load(std::memory_order_relaxed); }
  std::optional<std::int64_t> connected_since() const override {
    const auto t = connected_since_ns_.load(std::memory_order_relaxed);
    if (t < 0) return std::nullopt;
    return t;
  }

 protected:
  // One attempt: the derived Impl checks can_attempt_() and begin_attempt_() first, and ends
  // in link_up_() or handle_failure_().
  virtual void start_attempt_() = 0;
  // Cancels what an attempt has pending beyond the stream (resolver, connect timer).
  virtual void cancel_attempt_() {}
  // operation + ": " + the transport's text for the error.
  virtual std::string describe_(std::string_view operation, const std::error_code& ec) const = 0;

  bool can_attempt_() const {
    return !closed_ && (state_ == TransportState::Disconnected ||
                        state_ == TransportState::Reconnecting || state_ == TransportState::Failed);
  }

  // Counts the attempt and reports Connecting; false when the handler closed meanwhile.
  bool begin_attempt_() {
    attempts_.store(attempts_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    const auto generation = generation_;
    set_state_(TransportState::Connecting, {});
    return still_current_(generation) && state_ == TransportState::Connecting;
  }

  // The link is up on stream_: counters reset, Connected reported, reading and writing start.
  void link_up_() {
    retry_delay_ms_ = policy_.initial_backoff_ms;
    attempts_.store(0, std::memory_order_relaxed);
    const auto generation = generation_;
    set_state_(TransportState::Connected, {});
    if (!still_current_(generation) || state_ != TransportState::Connected) return;
    start_read_();
    start_write_();
  }

  // A completion belongs to the present link or attempt only while nothing dropped the link
  // since it started and the owner has not closed the transport. Later completions (a write
  // aborted by a read failure's drop, a connect of an attempt before a close and an open)
  // would otherwise fail the link a second time.
  bool still_current_(std::uint64_t generation) const {
    return !closed_ && generation == generation_;
  }

  void handle_failure_(std::string text) {
    if (closed_) {
      set_state_(TransportState::Disconnected, {});
      return;
    }
    const auto attempts = attempts_.load(std::memory_order_relaxed);
    if (policy_.auto_reconnect && policy_.attempt_budget > 0 &&
        attempts >= static_cast<std::uint32_t>(policy_.attempt_budget)) {
      set_state_(TransportState::Failed,
                 "gave up after " + std::to_string(attempts) + " attempts: " + text);
      return;
    }
    if (!policy_.auto_reconnect) {
      set_state_(TransportState::Failed, text);
      return;
    }
    const auto delay_ms = retry_delay_ms_;
    retry_delay_ms_ =
        next_backoff_ms(retry_delay_ms_, policy_.backoff_multiplier, policy_.max_backoff_ms);
    set_state_(TransportState::Reconnecting, text);
    // The handler may have closed or reopened the transport from inside its on_state.
    if (closed_ || state_ != TransportState::Reconnecting) return;
    const auto generation = generation_;
    reconnect_timer_.expires_after(timer_delay(delay_ms));
    reconnect_timer_.async_wait(
        [self = this->shared_from_this(), generation](const std::error_code& ec) {
          if (ec || !self->still_current_(generation)) return;
          self->start_attempt_();
        });
  }

  // Drops the link: pending I/O cancelled, stream closed, queue and read buffer emptied.
  void drop_connection_() {
    ++generation_;
    std::error_code ignored;
    stream_.cancel(ignored);
    stream_.close(ignored);
    write_queue_.clear();
    queued_bytes_.store(0, std::memory_order_relaxed);
    writing_ = false;
    // A fresh buffer rather than a cleared one: the cancelled read still holds the old one (and
    // its own idea of that buffer's size) until its handler has run.
    read_buffer_ = std::make_shared<std::vector<char>>();
  }

  void set_state_(TransportState state, std::string_view text_view) {
    const std::string text(text_view);
    if (state == state_) {
      if (text.empty()) return;
      std::lock_guard lock(text_mutex_);
      if (text == last_text_) return;
    } else {
      if (state == TransportState::Reconnecting) reconnects_.fetch_add(1);
      if (state == TransportState::Connected) {
        connected_since_ns_.store(steady_now_ns(), std::memory_order_relaxed);
      } else if (state_ == TransportState::Connected) {
        connected_since_ns_.store(-1, std::memory_order_relaxed);
      }
    }
    state_ = state;
    {
      std::lock_guard lock(text_mutex_);
      if (!text.empty()) {
        last_text_ = text;
      } else if (state == TransportState::Connected) {
        last_text_.clear();
      }
    }
    // A throwing handler must not end the I/O thread that every link of the program shares.
    guard_.run([&] { handler_->on_state(state, text); });
  }

  asio::io_context& io_;
  const LinkPolicy policy_;
  const std::shared_ptr<ITransportHandler> handler_;
  Stream stream_;
  asio::steady_timer reconnect_timer_;
  TransportState state_ = TransportState::Disconnected;
  bool closed_ = false;
  // Raised by every drop of the link; completions compare it with the value they started at.
  std::uint64_t generation_ = 0;

 private:
  void open_() {
    closed_ = false;
    if (state_ == TransportState::Failed) {
      retry_delay_ms_ = policy_.initial_backoff_ms;
      attempts_.store(0, std::memory_order_relaxed);
      set_state_(TransportState::Disconnected, {});
    }
    start_attempt_();
  }

  void close_() {
    if (closed_) return;
    closed_ = true;
    cancel_attempt_();
    reconnect_timer_.cancel();
    drop_connection_();
    set_state_(TransportState::Disconnected, {});
  }

  void write_(std::vector<char> bytes) {
    if (bytes.size() > write_room()) {
      // A peer that stops reading must not grow this process's memory without limit.
      if (queue_log_.admit()) {
        kv::core::logger()->warn("{}: write queue holds {} bytes; a write of {} bytes is dropped",
                                 name_, queued_bytes_.load(std::memory_order_relaxed),
                                 bytes.size());
      }
      if (state_ == TransportState::Connected) {
        drop_connection_();
        handle_failure_(std::string(kWriteQueueFullText));
      } else {
        set_state_(state_, kWriteQueueFullText);
      }
      return;
    }
    queued_bytes_.store(queued_bytes_.load(std::memory_order_relaxed) + bytes.size(),
                        std::memory_order_relaxed);
    write_queue_.push_back(std::move(bytes));
    start_write_();
  }

  void start_write_() {
    if (closed_ || writing_ || write_queue_.empty() || state_ != TransportState::Connected) return;
    writing_ = true;
    // The block moves into the operation, so dropping the queue never frees bytes in flight.
    auto block = std::make_shared<std::vector<char>>(std::move(write_queue_.front()));
    write_queue_.pop_front();
    const auto generation = generation_;
    asio::async_write(stream_, asio::buffer(*block),
                      [self = this->shared_from_this(), block, generation](
                          const std::error_code& ec, std::size_t) {
                        if (generation != self->generation_) return;
                        self->writing_ = false;
                        if (self->closed_) return;
                        self->queued_bytes_.store(
                            self->queued_bytes_.load(std::memory_order_relaxed) - block->size(),
                            std::memory_order_relaxed);
                        if (ec) {
                          self->drop_connection_();
                          self->handle_failure_(self->describe_("write", ec));
                          return;
                        }
                        self->start_write_();
                        if (!self->writing_ && self->write_queue_.empty()) {
                          self->guard_.run([&] { self->handler_->on_drained(); });
                        }
                      });
  }

  void start_read_() {
    if (closed_) return;
    const auto generation = generation_;
    auto buffer = read_buffer_;
    asio::async_read_until(
        stream_, asio::dynamic_buffer(*buffer, policy_.max_line_bytes), '\n',
        [self = this->shared_from_this(), generation, buffer](
            const std::error_code& ec, std::size_t n) { self->on_read_(generation, ec, n); });
  }

  void on_read_(std::uint64_t generation, const std::error_code& ec, std::size_t n) {
    if (!still_current_(generation)) return;
    if (ec) {
      drop_connection_();
      handle_failure_(describe_("read", ec));
      return;
    }
    // The line leaves the buffer before the handler sees it: a handler that closes the
    // transport from inside on_data empties the buffer under its own view otherwise.
    std::vector<char>& buffer = *read_buffer_;
    const std::string line(buffer.data(), n);
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    guard_.run([&] { handler_->on_data(line); });
    if (!still_current_(generation)) return;
    start_read_();
  }

  std::atomic<std::uint32_t> attempts_{0};
  std::atomic<std::uint64_t> reconnects_{0};
  std::atomic<std::int64_t> connected_since_ns_{-1};
  std::int64_t retry_delay_ms_;
  // One buffer per link; replaced, never cleared, when the link drops.
  std::shared_ptr<std::vector<char>> read_buffer_ = std::make_shared<std::vector<char>>();
  std::deque<std::vector<char>> write_queue_;
  // Queued plus the block in flight; written on the I/O thread only, read by write_room anywhere.
  std::atomic<std::size_t> queued_bytes_{0};
  bool writing_ = false;
  std::mutex text_mutex_;
  std::string last_text_;  // under text_mutex_
  kv::core::WorkerGuard guard_;
  kv::core::RateLimitedLog queue_log_;
  std::string name_;
};

}  // namespace kv::network::detail
