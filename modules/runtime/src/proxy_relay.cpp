#include "kv/proxy/proxy_relay.h"

#include <algorithm>
#include <utility>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/network/serial_client.h"
#include "kv/network/session_flow_control.h"
#include "kv/network/tcp_client.h"

namespace kv::proxy {
namespace {

using kv::network::TransportState;

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string peer_label(std::uint64_t session_id) {
  return "<peer-of-" + std::to_string(session_id) + ">";
}

std::vector<char> to_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The two letters of a command that starts a stream (MD, ME, ND, NE, MF, MG).
bool is_stream_command(std::string_view letters) {
  const auto mode = classify_scan_command(letters);
  return mode && mode->continuous != 0;
}

}  // namespace

ProxyRequestHandler::ProxyRequestHandler(asio::io_context& io, ProxySettings settings,
                                         ProxySniffer& sniffer, ProxyLog& log,
                                         std::function<void()> on_changed, ProxyRawRecorder* raw,
                                         std::chrono::milliseconds probe_timeout)
    : io_(io),
      sniffer_(sniffer),
      log_(log),
      raw_(raw),
      probe_timeout_(probe_timeout),
      on_changed_(std::move(on_changed)),
      settings_(std::move(settings)) {}

ProxyRequestHandler::~ProxyRequestHandler() = default;

void ProxyRequestHandler::log_status(std::string text) {
  ProxyLogEntry entry;
  entry.time = steady_now_ns();
  entry.kind = ProxyLogKind::system;
  entry.text = std::move(text);
  log_.append(std::move(entry));
}

void ProxyRequestHandler::Threads::leave() {
  ids_.erase(std::find(ids_.begin(), ids_.end(), std::this_thread::get_id()));
}

bool ProxyRequestHandler::Threads::only_this_thread() const {
  const auto self = std::this_thread::get_id();
  return std::all_of(ids_.begin(), ids_.end(), [&](std::thread::id id) { return id == self; });
}

class ProxyRequestHandler::Inside {
 public:
  explicit Inside(ProxyRequestHandler& relay) : relay_(relay) {
    std::lock_guard lock(relay_.mutex_);
    entered_ = !relay_.detached_;
    if (entered_) relay_.inside_.enter();
  }
  ~Inside() {
    if (!entered_) return;
    std::lock_guard lock(relay_.mutex_);
    relay_.inside_.leave();
    relay_.left_.notify_all();
  }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  ProxyRequestHandler& relay_;
  bool entered_ = false;
};

void ProxyRequestHandler::reset_probe_locked_() {
  probe_active_ = false;
  pending_injected_.clear();
  in_injected_reply_ = false;
  injected_reply_.clear();
  at_reply_start_ = true;
  reply_client_.reset();
  client_stream_ = false;
  client_asked_for_stream_ = false;
  stopping_stream_ = false;
  drop_unsent_frames_locked_();
  if (!upstream_) injected_.clear();
  cap_logged_ = false;
  ++probe_generation_;
}

void ProxyRequestHandler::drop_unsent_frames_locked_() {
  // A frame the kept transport has taken in part is finished, or the scanner would see the
  // start of one line run into the next.
  const bool finish_front = upstream_ && !outbox_.empty() && outbox_.front().sent > 0;
  while (outbox_.size() > (finish_front ? 1 : 0)) outbox_.pop_back();
  outbox_bytes_ = finish_front ? outbox_.front().bytes->size() - outbox_.front().sent : 0;
}

void ProxyRequestHandler::note_client_frame_locked_(const std::vector<char>& frame) {
  if (frame.size() < 2) return;
  const std::string_view command(frame.data(), 2);
  if (command == "QT") {
    client_stream_ = false;
  } else if (is_stream_command(command)) {
    client_stream_ = true;
    client_asked_for_stream_ = true;
  }
}

void ProxyRequestHandler::connect_upstream_locked_() {
  upstream_handler_ = std::make_shared<UpstreamHandler>(weak_from_this());
  if (settings_.transport == kv::network::TransportKind::Serial) {
    kv::network::SerialClientSettings s;
    s.serial_port = settings_.serial_port;
    s.baud_rate = settings_.baud_rate;
    s.attempt_budget = settings_.attempt_budget;
    s.auto_reconnect = settings_.auto_reconnect;
    upstream_ = std::make_shared<kv::network::SerialClient>(io_, std::move(s), upstream_handler_);
  } else {
    kv::network::TcpClientSettings s;
    s.host = settings_.host;
    s.port = settings_.port;
    s.connect_timeout_ms = settings_.connect_timeout_ms;
    s.attempt_budget = settings_.attempt_budget;
    s.auto_reconnect = settings_.auto_reconnect;
    upstream_ = std::make_shared<kv::network::TcpClient>(io_, std::move(s), upstream_handler_);
  }
  // A new transport's queue is empty: its room now is all it will ever have.
  upstream_capacity_ = upstream_->write_room();
  injected_.clear();
}

void ProxyRequestHandler::changed_() {
  std::function<void()> callback;
  {
    std::lock_guard lock(mutex_);
    // A detached relay may outlive its module in a session that still holds it; what the
    // callback reaches (the editor's proxy service) may be gone by then.
    if (detached_ || !on_changed_) return;
    callback = on_changed_;
    callbacks_running_.enter();
  }
  struct Done {
    ProxyRequestHandler& relay;
    ~Done() {
      std::lock_guard lock(relay.mutex_);
      relay.callbacks_running_.leave();
      relay.left_.notify_all();
    }
  } done{*this};
  callback();
}

void ProxyRequestHandler::on_session_opened(std::uint64_t session_id,
                                            std::shared_ptr<kv::network::ISessionSink> sink) {
  std::shared_ptr<kv::network::ISessionSink> rejected;
  std::shared_ptr<kv::network::ITransport> to_open;
  {
    std::lock_guard lock(mutex_);
    if (detached_) {
      rejected = std::move(sink);
    } else if (client_admitted_) {
      if (rejection_pace_.admit()) {
        log_status("rejected concurrent client " + peer_label(session_id) + " - already serving " +
                   client_peer_);
      }
      rejected = std::move(sink);
    } else {
      client_id_ = session_id;
      client_admitted_ = true;
      client_sink_ = std::move(sink);
      client_paused_ = false;
      client_stream_ = false;
      client_asked_for_stream_ = false;
      client_peer_ = peer_label(session_id);
      client_opened_at_ = steady_now_ns();
      tx_bytes_ = 0;
      tx_frames_ = 0;
      rx_bytes_ = 0;
      rx_frames_ = 0;
      if (!upstream_) {
        sniffer_.reset();
        reset_probe_locked_();
        probe_active_ = true;
        connect_upstream_locked_();
        upstream_held_by_user_ = false;
        to_open = upstream_;
      } else if (upstream_state_ == TransportState::Failed) {
        // A user-held link that gave up would swallow the client's frames: try it again, with
        // the probe, before relaying anything.
        sniffer_.reset();
        reset_probe_locked_();
        probe_active_ = true;
        to_open = upstream_;
      }
      log_status("session opened from " + client_peer_);
    }
  }
  if (rejected) rejected->close();
  if (to_open) to_open->open();
  changed_();
}

std::vector<char> ProxyRequestHandler::on_frame(std::uint64_t session_id, std::string_view frame) {
  const Inside inside(*this);
  if (!inside) return {};
  {
    std::lock_guard lock(mutex_);
    if (!client_admitted_ || session_id != client_id_) return {};
    // Reached only by a session that goes on reading while paused; a real one stops at once.
    if (outbox_.size() >= 4 * kMaxDeferredFrames || outbox_bytes_ >= 4 * kMaxHeldBytes) {
      if (!drop_logged_) {
        drop_logged_ = true;
        log_status("client cannot be held back; dropping its frames while " +
                   std::to_string(outbox_.size()) + " wait for the upstream");
      }
      return {};
    }
    outbox_.push_back({std::make_shared<const std::vector<char>>(to_bytes(frame)), 0});
    outbox_bytes_ += frame.size();
  }
  schedule_pump_();
  return {};
}

void ProxyRequestHandler::schedule_pump_() {
  if (io_.get_executor().running_in_this_thread()) {
    pump_();
    return;
  }
  asio::post(io_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      try {
        self->pump_();
      } catch (const std::exception& e) {
        kv::core::logger()->error("proxy: relaying client frames failed: {}", e.what());
      }
    }
  });
}

void ProxyRequestHandler::pump_() {
  const Inside inside(*this);
  if (!inside) return;
  {
    std::lock_guard lock(mutex_);
    if (pumping_) {
      pump_again_ = true;
      return;
    }
    pumping_ = true;
  }
  try {
    pump_loop_();
  } catch (...) {
    std::lock_guard lock(mutex_);
    pumping_ = false;
    pump_again_ = false;
    throw;
  }
}

void ProxyRequestHandler::pump_loop_() {
  for (;;) {
    std::shared_ptr<kv::network::ITransport> transport;
    {
      std::lock_guard lock(mutex_);
      transport = upstream_;
    }
    const std::size_t room = transport ? transport->write_room() : 0;
    std::optional<Piece> piece;
    std::shared_ptr<kv::network::ISessionSink> flow_sink;
    bool pause = false;
    {
      std::lock_guard lock(mutex_);
      // A transport replaced meanwhile has a room of its own: look again.
      if (transport != upstream_) continue;
      if (!detached_) piece = take_piece_locked_(transport != nullptr, room);
      if (!piece) {
        const bool hold = should_hold_client_locked_();
        if (client_admitted_ && client_sink_ && hold != client_paused_) {
          client_paused_ = hold;
          flow_sink = client_sink_;
          pause = hold;
          if (hold && probe_active_ && !cap_logged_) {
            cap_logged_ = true;
            log_status(stopping_stream_
                           ? "holding " + std::to_string(outbox_.size()) +
                                 " client frame(s); pausing the client until the stream of the "
                                 "previous one has stopped"
                           : "connect-probe: holding " + std::to_string(outbox_.size()) +
                                 " client frame(s); pausing the client until the probe "
                                 "completes");
          }
        } else if (!pump_again_) {
          pumping_ = false;
          return;
        }
        pump_again_ = false;
      }
    }
    if (piece) {
      send_piece_(*piece, transport.get());
    } else if (auto* flow = dynamic_cast<kv::network::ISessionFlowControl*>(flow_sink.get())) {
      if (pause) {
        flow->pause_reading();
      } else {
        flow->resume_reading();
      }
    }
  }
}

std::optional<ProxyRequestHandler::Piece> ProxyRequestHandler::take_piece_locked_(
    bool has_transport, std::size_t room) {
  // A client frame the transport has begun to take is finished first: a command of the
  // relay's own in its middle would break both lines.
  const bool front_begun = !outbox_.empty() && outbox_.front().sent > 0;
  const bool injected = !injected_.empty() && !front_begun;
  if (!injected && ((probe_active_ && !front_begun) || outbox_.empty())) return std::nullopt;
  auto& queue = injected ? injected_ : outbox_;
  auto& front = queue.front();
  const std::size_t rest = front.bytes->size() - front.sent;
  std::size_t take = rest;
  if (has_transport && rest > room) {
    // What fits an emptied queue waits for it; only a frame longer than the whole queue goes
    // in parts.
    if (rest <= upstream_capacity_ || room == 0) return std::nullopt;
    take = room;
  }
  Piece piece{front.bytes, front.sent, take, injected};
  if (!injected && front.sent == 0) note_client_frame_locked_(*front.bytes);
  front.sent += take;
  if (!injected) outbox_bytes_ -= take;
  if (front.sent == front.bytes->size()) queue.pop_front();
  if (outbox_.empty()) drop_logged_ = false;
  return piece;
}

bool ProxyRequestHandler::should_hold_client_locked_() const {
  if (outbox_.empty()) return false;
  // Outside the probe a waiting frame means the transport's queue is full.
  if (!probe_active_) return true;
  return outbox_.size() >= kMaxDeferredFrames || outbox_bytes_ >= kMaxHeldBytes;
}

void ProxyRequestHandler::send_piece_(const Piece& piece, kv::network::ITransport* transport) {
  const auto& bytes = *piece.bytes;
  // The probe's own commands are neither counted nor logged nor recorded; a client frame is,
  // whole, when its first part leaves.
  if (!piece.injected && piece.offset == 0) {
    const std::string_view frame(bytes.data(), bytes.size());
    tx_bytes_ += bytes.size();
    tx_frames_ += 1;
    ProxyLogEntry entry;
    entry.time = steady_now_ns();
    entry.kind = ProxyLogKind::tx;
    entry.payload = bytes;
    entry.text = summarize_frame(frame);
    log_.append(std::move(entry));
    if (raw_ != nullptr) raw_->record(ProxyLogKind::tx, frame);
  }
  if (transport == nullptr) return;
  const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(piece.offset);
  transport->write(std::vector<char>(begin, begin + static_cast<std::ptrdiff_t>(piece.length)));
}

void ProxyRequestHandler::on_upstream_data(std::string_view line) {
  const Inside inside(*this);
  if (!inside) return;
  sniffer_.feed(line);
  std::string label;
  // The scanner's bytes go into a text column: a control byte there would break the log line.
  if (line.size() >= 2 && line[0] != '\n')
    label = kv::core::escape_for_log(line.substr(0, 2)) + " reply";

  bool injected = false;
  bool probe_done = false;
  bool stream_stopped = false;
  std::size_t held = 0;
  std::shared_ptr<kv::network::ISessionSink> sink;
  {
    std::lock_guard lock(mutex_);
    last_upstream_line_ns_ = steady_now_ns();
    // Whom a reply beginning now is for: the admitted client, unless the stream of one that left
    // is still being stopped.
    const auto admitted = [this] {
      return client_admitted_ && !stopping_stream_ ? std::optional(client_id_) : std::nullopt;
    };
    std::optional<std::uint64_t> target;
    if (line.empty() || line == "\n") {
      if (in_injected_reply_) {
        injected = true;
        in_injected_reply_ = false;
        if (injected_reply_ == "QT" && stopping_stream_) {
          stopping_stream_ = false;
          stream_stopped = true;
        }
      } else {
        // A blank line outside any reply stands alone.
        target = at_reply_start_ ? admitted() : reply_client_;
      }
      at_reply_start_ = true;
      reply_client_.reset();
      if (probe_active_ && pending_injected_.empty()) {
        probe_active_ = false;
        probe_done = true;
        held = outbox_.size();
      }
    } else if (at_reply_start_) {
      at_reply_start_ = false;
      if (!pending_injected_.empty() && line.size() >= 2 &&
          line.substr(0, 2) == pending_injected_.front()) {
        injected_reply_ = pending_injected_.front();
        pending_injected_.pop_front();
        in_injected_reply_ = true;
        injected = true;
      } else {
        reply_client_ = admitted();
        // A scanner may still send a frame of a stream after its QT's reply: such a frame is
        // for nobody who has not asked for a stream of its own.
        if (!client_asked_for_stream_ && is_stream_command(line.substr(0, 2)))
          reply_client_.reset();
        target = reply_client_;
      }
    } else if (in_injected_reply_) {
      injected = true;
    } else {
      target = reply_client_;
    }
    if (target && client_admitted_ && *target == client_id_) sink = client_sink_;
  }

  rx_bytes_ += line.size();
  rx_frames_ += 1;
  ProxyLogEntry entry;
  entry.time = steady_now_ns();
  entry.payload = to_bytes(line);
  if (injected) {
    entry.kind = ProxyLogKind::system;
    entry.text = label.empty() ? "injected reply" : "injected " + label;
  } else {
    entry.kind = ProxyLogKind::rx;
    entry.text = label;
  }
  log_.append(std::move(entry));

  if (!injected) {
    if (raw_ != nullptr) raw_->record(ProxyLogKind::rx, line);
    if (sink) sink->send(to_bytes(line));
  }
  if (probe_done) {
    if (held > 0) {
      log_status(
          (stream_stopped ? "stream stopped; flushing " : "connect-probe complete; flushing ") +
          std::to_string(held) + " deferred client frame(s)");
    }
    schedule_pump_();
  }
}

void ProxyRequestHandler::on_upstream_state(TransportState state, std::string_view text) {
  std::shared_ptr<kv::network::ISessionSink> to_close;
  {
    const Inside inside(*this);
    if (!inside) return;
    bool probe_started = false;
    {
      std::lock_guard lock(mutex_);
      const TransportState previous = upstream_state_;
      upstream_state_ = state;
      upstream_detail_ = std::string(text);
      const bool lost = previous == TransportState::Connected && state != TransportState::Connected;
      if (state == TransportState::Failed && client_admitted_) {
        log_status("upstream failed - closing client");
        to_close = client_sink_;
      } else if (lost && client_admitted_ && client_stream_) {
        // The scanner's stream ended with the link, and a scanner that comes back has none for
        // the client: it must not wait for frames that will never come.
        log_status("upstream lost while " + client_peer_ + " streams - closing client");
        to_close = client_sink_;
      }
      if (lost) {
        client_stream_ = false;
        if (stopping_stream_) {
          // Nothing is left to stop: the next client need not wait for the QT's reply.
          stopping_stream_ = false;
          std::erase(pending_injected_, "QT");
          probe_active_ = false;
        }
      }
      if (state == TransportState::Connected && previous != TransportState::Connected &&
          upstream_) {
        pending_injected_ = {"VV", "PP", "II"};
        in_injected_reply_ = false;
        at_reply_start_ = true;
        reply_client_.reset();
        ++probe_generation_;
        log_status("connect-probe: injecting VV, PP, II");
        // Commands of an earlier link that never left are stale; one begun is finished.
        while (injected_.size() > (!injected_.empty() && injected_.front().sent > 0 ? 1 : 0))
          injected_.pop_back();
        for (std::string_view command : {"VV\n", "PP\n", "II\n"}) {
          injected_.push_back({std::make_shared<const std::vector<char>>(to_bytes(command)), 0});
        }
        probe_started = true;
      }
    }
    if (probe_started) arm_probe_timer_(probe_timeout_);
    // The probe's commands go now, and a link that dropped its queue has room again.
    schedule_pump_();
  }
  if (to_close) to_close->close();
  changed_();
}

void ProxyRequestHandler::on_upstream_drained() { schedule_pump_(); }

void ProxyRequestHandler::arm_probe_timer_(std::chrono::nanoseconds delay) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = probe_generation_;
  }
  arm_probe_timer_(delay, generation);
}

void ProxyRequestHandler::arm_probe_timer_(std::chrono::nanoseconds delay,
                                           std::uint64_t generation) {
  auto timer = std::make_shared<asio::steady_timer>(io_, delay);
  timer->async_wait([weak = weak_from_this(), generation, timer](const std::error_code& error) {
    if (error) return;
    if (auto self = weak.lock()) {
      try {
        self->on_probe_timeout_(generation);
      } catch (const std::exception& e) {
        kv::core::logger()->error("proxy: connect-probe time-out failed: {}", e.what());
      }
    }
  });
}

void ProxyRequestHandler::on_probe_timeout_(std::uint64_t generation) {
  {
    const Inside inside(*this);
    if (!inside) return;
    bool released = false;
    bool stopping = false;
    std::optional<std::chrono::nanoseconds> wait_again;
    std::size_t held = 0;
    {
      std::lock_guard lock(mutex_);
      if (generation != probe_generation_ || pending_injected_.empty()) return;
      stopping = stopping_stream_ && pending_injected_.front() == "QT";
      std::string failure = "connect-probe failed: no reply to " + pending_injected_.front() +
                            " within " + std::to_string(probe_timeout_.count()) + " ms";
      if (stopping) {
        // The QT's reply comes after all the stream sent before it, which a relay slower than
        // the scanner may still be reading: the scanner has failed to answer only once it has
        // been quiet that long, or has gone on sending for longer than such a backlog lasts
        // (it ignores the QT).
        const auto now = steady_now_ns();
        const auto quiet = std::chrono::nanoseconds(now - last_upstream_line_ns_);
        const auto stopping_for = std::chrono::nanoseconds(now - stop_started_ns_);
        const auto limit = probe_timeout_ * kStreamStopTimeoutFactor;
        if (quiet < probe_timeout_ && stopping_for < limit) {
          wait_again =
              std::min<std::chrono::nanoseconds>(probe_timeout_ - quiet, limit - stopping_for);
        } else if (quiet >= probe_timeout_) {
          failure = "stopping the stream failed: no reply to QT and nothing else for " +
                    std::to_string(probe_timeout_.count()) + " ms";
        } else {
          failure = "stopping the stream failed: no reply to QT within " +
                    std::to_string(limit.count()) + " ms";
        }
      }
      if (!wait_again) {
        // A scanner that never answers must not hold the client back for good; its late
        // replies are no longer told apart from the client's own.
        log_status(std::move(failure));
        pending_injected_.clear();
        stopping_stream_ = false;
        if (probe_active_) {
          probe_active_ = false;
          released = true;
          held = outbox_.size();
        }
      }
    }
    if (wait_again) {
      arm_probe_timer_(*wait_again, generation);
      return;
    }
    if (released && held > 0) {
      log_status((stopping ? "stopping the stream abandoned; flushing "
                           : "connect-probe abandoned; flushing ") +
                 std::to_string(held) + " deferred client frame(s)");
    }
    if (released) schedule_pump_();
  }
  changed_();
}

void ProxyRequestHandler::open_upstream() {
  std::shared_ptr<kv::network::ITransport> to_open;
  {
    std::lock_guard lock(mutex_);
    if (detached_ || (upstream_ && upstream_state_ != TransportState::Failed)) return;
    sniffer_.reset();
    reset_probe_locked_();
    probe_active_ = true;
    // A transport that gave up is opened again rather than replaced: its counters stay.
    if (!upstream_) connect_upstream_locked_();
    upstream_held_by_user_ = true;
    log_status("upstream open requested by user");
    to_open = upstream_;
  }
  to_open->open();
  // A client held back for frames that the reset let go may read again.
  schedule_pump_();
  changed_();
}

void ProxyRequestHandler::shutdown() {
  std::shared_ptr<kv::network::ITransport> transport;
  std::shared_ptr<kv::network::ISessionSink> to_close;
  {
    std::lock_guard lock(mutex_);
    transport = std::move(upstream_);
    upstream_.reset();
    upstream_handler_.reset();
    upstream_held_by_user_ = false;
    upstream_state_ = TransportState::Disconnected;
    upstream_detail_.clear();
    reset_probe_locked_();
    if (client_admitted_ && !detached_) {
      log_status("upstream closed - dropping client " + client_peer_);
      to_close = client_sink_;
    }
  }
  if (to_close) to_close->close();
  changed_();
  transport.reset();
}

void ProxyRequestHandler::on_session_closed(std::uint64_t session_id) {
  std::shared_ptr<kv::network::ITransport> transport;
  bool stopping = false;
  {
    std::lock_guard lock(mutex_);
    if (detached_ || !client_admitted_ || session_id != client_id_) return;
    log_status("session closed: " + client_peer_);
    if (!upstream_held_by_user_) {
      transport = std::move(upstream_);
      upstream_.reset();
      upstream_handler_.reset();
      upstream_state_ = TransportState::Disconnected;
      upstream_detail_.clear();
      reset_probe_locked_();
    } else {
      // What the client sent and the scanner has not begun to take would be answered to the
      // next client.
      drop_unsent_frames_locked_();
      // The scanner ends a stream when its own session closes, but its session is the kept
      // link: the stream must be ended here, or it would run on into the next client.
      if (client_stream_ && upstream_ && upstream_state_ == TransportState::Connected) {
        log_status("stopping the stream " + client_peer_ + " left running: injecting QT");
        pending_injected_.push_back("QT");
        injected_.push_back({std::make_shared<const std::vector<char>>(to_bytes("QT\n")), 0});
        stopping_stream_ = true;
        stop_started_ns_ = steady_now_ns();
        // The next client's frames wait for the QT's reply, as they wait for the probe's.
        probe_active_ = true;
        ++probe_generation_;
        stopping = true;
      }
      client_stream_ = false;
    }
    client_sink_.reset();
    client_admitted_ = false;
    client_paused_ = false;
    client_peer_.clear();
  }
  if (stopping) {
    arm_probe_timer_(probe_timeout_);
    schedule_pump_();
  }
  changed_();
  transport.reset();
}

void ProxyRequestHandler::detach() {
  std::unique_lock lock(mutex_);
  detached_ = true;
  // A call of this thread's own that led here cannot end while it waits. A change callback
  // still running is waited for too: one that began before the flag was set (a session that
  // closed just now) would otherwise reach its owner after the module let it go.
  left_.wait(
      lock, [this] { return inside_.only_this_thread() && callbacks_running_.only_this_thread(); });
}

void ProxyRequestHandler::drop_client() {
  std::shared_ptr<kv::network::ISessionSink> sink;
  {
    std::lock_guard lock(mutex_);
    sink = client_sink_;
  }
  if (sink) sink->close();
}

ProxyStatus ProxyRequestHandler::status() const {
  std::lock_guard lock(mutex_);
  ProxyStatus s;
  s.client_connected = client_admitted_;
  s.client_peer = client_peer_;
  s.upstream_state = upstream_state_;
  s.upstream_detail = upstream_detail_;
  s.tx_bytes = tx_bytes_;
  s.rx_bytes = rx_bytes_;
  s.tx_frames = tx_frames_;
  s.rx_frames = rx_frames_;
  s.client_uptime_ms = client_admitted_ ? (steady_now_ns() - client_opened_at_) / 1'000'000 : 0;
  s.log_drops = log_.dropped_lines();
  if (upstream_) {
    s.upstream_reconnects = upstream_->reconnects();
    s.upstream_connected_since = upstream_->connected_since();
  }
  return s;
}

ProxySettings ProxyRequestHandler::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void ProxyRequestHandler::set_settings(ProxySettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

void ProxyRequestHandler::set_on_changed(std::function<void()> on_changed) {
  std::unique_lock lock(mutex_);
  on_changed_ = std::move(on_changed);
  // The callbacks this thread is inside of cannot end while it waits here.
  left_.wait(lock, [this] { return callbacks_running_.only_this_thread(); });
}

void ProxyRequestHandler::UpstreamHandler::on_state(kv::network::TransportState state,
                                                    std::string_view text) {
  if (auto relay = relay_.lock()) relay->on_upstream_state(state, text);
}

void ProxyRequestHandler::UpstreamHandler::on_data(std::string_view line) {
  if (auto relay = relay_.lock()) relay->on_upstream_data(line);
}

void ProxyRequestHandler::UpstreamHandler::on_drained() {
  if (auto relay = relay_.lock()) relay->on_upstream_drained();
}

}  // namespace kv::proxy
