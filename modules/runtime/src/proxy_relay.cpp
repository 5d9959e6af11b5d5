#include "kv/proxy/proxy_relay.h"

#include <algorithm>
#include <utility>

#include <asio/steady_timer.hpp>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/network/serial_client.h"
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

void ProxyRequestHandler::reset_probe_locked_() {
  probe_active_ = false;
  pending_injected_.clear();
  in_injected_reply_ = false;
  at_reply_start_ = true;
  deferred_.clear();
  cap_logged_ = false;
  ++probe_generation_;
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
}

void ProxyRequestHandler::changed_() {
  std::function<void()> callback;
  const auto self = std::this_thread::get_id();
  {
    std::lock_guard lock(mutex_);
    if (!on_changed_) return;
    callback = on_changed_;
    callbacks_running_.push_back(self);
  }
  struct Done {
    ProxyRequestHandler& relay;
    std::thread::id self;
    ~Done() {
      std::lock_guard lock(relay.mutex_);
      auto& running = relay.callbacks_running_;
      running.erase(std::find(running.begin(), running.end(), self));
      relay.callback_done_.notify_all();
    }
  } done{*this, self};
  callback();
}

void ProxyRequestHandler::on_session_opened(std::uint64_t session_id,
                                            std::shared_ptr<kv::network::ISessionSink> sink) {
  std::shared_ptr<kv::network::ISessionSink> rejected;
  std::shared_ptr<kv::network::ITransport> to_open;
  std::unique_lock gate(gate_mutex_);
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
  gate.unlock();
  if (rejected) rejected->close();
  if (to_open) to_open->open();
  changed_();
}

std::vector<char> ProxyRequestHandler::on_frame(std::uint64_t session_id, std::string_view frame) {
  std::lock_guard gate(gate_mutex_);
  std::shared_ptr<kv::network::ITransport> transport;
  {
    std::lock_guard lock(mutex_);
    if (detached_ || !client_admitted_ || session_id != client_id_) return {};
    if (probe_active_) {
      if (deferred_.size() >= kMaxDeferredFrames) {
        if (!cap_logged_) {
          cap_logged_ = true;
          log_status("connect-probe: deferred-frame cap reached (" +
                     std::to_string(kMaxDeferredFrames) +
                     "); dropping further client frames until upstream connects");
        }
      } else {
        deferred_.push_back(to_bytes(frame));
      }
      return {};
    }
    transport = upstream_;
  }
  send_to_scanner_(to_bytes(frame), transport.get());
  return {};
}

void ProxyRequestHandler::send_to_scanner_(const std::vector<char>& frame,
                                           kv::network::ITransport* transport) {
  tx_bytes_ += frame.size();
  tx_frames_ += 1;
  ProxyLogEntry entry;
  entry.time = steady_now_ns();
  entry.kind = ProxyLogKind::tx;
  entry.payload = frame;
  entry.text = summarize_frame(std::string_view(frame.data(), frame.size()));
  log_.append(std::move(entry));
  if (raw_ != nullptr) raw_->record(ProxyLogKind::tx, std::string_view(frame.data(), frame.size()));
  if (transport != nullptr) transport->write(frame);
}

void ProxyRequestHandler::flush_(std::deque<std::vector<char>> frames,
                                 kv::network::ITransport* transport) {
  for (const auto& frame : frames) send_to_scanner_(frame, transport);
}

void ProxyRequestHandler::on_upstream_data(std::string_view line) {
  std::lock_guard gate(gate_mutex_);
  if (detached_) return;
  sniffer_.feed(line);
  std::string label;
  // The scanner's bytes go into a text column: a control byte there would break the log line.
  if (line.size() >= 2 && line[0] != '\n')
    label = kv::core::escape_for_log(line.substr(0, 2)) + " reply";

  bool injected = false;
  std::shared_ptr<kv::network::ISessionSink> sink;
  std::deque<std::vector<char>> flush;
  std::shared_ptr<kv::network::ITransport> transport;
  {
    std::lock_guard lock(mutex_);
    sink = client_sink_;
    if (line.empty() || line == "\n") {
      if (in_injected_reply_) {
        injected = true;
        in_injected_reply_ = false;
      }
      at_reply_start_ = true;
      if (probe_active_ && pending_injected_.empty()) {
        probe_active_ = false;
        flush.swap(deferred_);
        transport = upstream_;
      }
    } else if (at_reply_start_) {
      at_reply_start_ = false;
      if (!pending_injected_.empty() && line.size() >= 2 &&
          line.substr(0, 2) == pending_injected_.front()) {
        pending_injected_.pop_front();
        in_injected_reply_ = true;
        injected = true;
      }
    } else if (in_injected_reply_) {
      injected = true;
    }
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
  if (!flush.empty()) {
    log_status("connect-probe complete; flushing " + std::to_string(flush.size()) +
               " deferred client frame(s)");
    flush_(std::move(flush), transport.get());
  }
}

void ProxyRequestHandler::on_upstream_state(TransportState state, std::string_view text) {
  std::shared_ptr<kv::network::ISessionSink> to_close;
  std::shared_ptr<kv::network::ITransport> probe_transport;
  std::unique_lock gate(gate_mutex_);
  if (detached_) return;
  {
    std::lock_guard lock(mutex_);
    const TransportState previous = upstream_state_;
    upstream_state_ = state;
    upstream_detail_ = std::string(text);
    if (state == TransportState::Failed && client_admitted_) {
      log_status("upstream failed - closing client");
      to_close = client_sink_;
    } else if (state == TransportState::Connected && previous != TransportState::Connected &&
               upstream_) {
      pending_injected_ = {"VV", "PP", "II"};
      in_injected_reply_ = false;
      at_reply_start_ = true;
      ++probe_generation_;
      log_status("connect-probe: injecting VV, PP, II");
      probe_transport = upstream_;
    }
  }
  if (probe_transport) {
    for (std::string_view command : {"VV\n", "PP\n", "II\n"}) {
      probe_transport->write(to_bytes(command));
    }
    arm_probe_timer_();
  }
  gate.unlock();
  if (to_close) to_close->close();
  changed_();
}

void ProxyRequestHandler::arm_probe_timer_() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = probe_generation_;
  }
  auto timer = std::make_shared<asio::steady_timer>(io_, probe_timeout_);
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
  std::deque<std::vector<char>> flush;
  std::shared_ptr<kv::network::ITransport> transport;
  bool released = false;
  std::unique_lock gate(gate_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (detached_ || generation != probe_generation_ || pending_injected_.empty()) return;
    // A scanner that never answers must not hold the client back for good; its late replies
    // are no longer told apart from the client's own.
    log_status("connect-probe failed: no reply to " + pending_injected_.front() + " within " +
               std::to_string(probe_timeout_.count()) + " ms");
    pending_injected_.clear();
    if (probe_active_) {
      probe_active_ = false;
      released = true;
      flush.swap(deferred_);
      transport = upstream_;
    }
  }
  if (released && !flush.empty()) {
    log_status("connect-probe abandoned; flushing " + std::to_string(flush.size()) +
               " deferred client frame(s)");
    flush_(std::move(flush), transport.get());
  }
  gate.unlock();
  changed_();
}

void ProxyRequestHandler::open_upstream() {
  std::shared_ptr<kv::network::ITransport> to_open;
  {
    std::lock_guard gate(gate_mutex_);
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
  changed_();
}

void ProxyRequestHandler::shutdown() {
  std::shared_ptr<kv::network::ITransport> transport;
  std::shared_ptr<kv::network::ISessionSink> to_close;
  {
    std::lock_guard gate(gate_mutex_);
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
  {
    std::lock_guard gate(gate_mutex_);
    std::lock_guard lock(mutex_);
    if (detached_ || !client_admitted_ || session_id != client_id_) return;
    log_status("session closed: " + client_peer_);
    client_sink_.reset();
    client_admitted_ = false;
    client_peer_.clear();
    if (!upstream_held_by_user_) {
      transport = std::move(upstream_);
      upstream_.reset();
      upstream_handler_.reset();
      upstream_state_ = TransportState::Disconnected;
      upstream_detail_.clear();
      reset_probe_locked_();
    }
  }
  changed_();
  transport.reset();
}

void ProxyRequestHandler::detach() {
  std::lock_guard gate(gate_mutex_);
  std::lock_guard lock(mutex_);
  detached_ = true;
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
  const auto self = std::this_thread::get_id();
  callback_done_.wait(lock, [&] {
    return std::all_of(callbacks_running_.begin(), callbacks_running_.end(),
                       [&](std::thread::id id) { return id == self; });
  });
}

void ProxyRequestHandler::UpstreamHandler::on_state(kv::network::TransportState state,
                                                    std::string_view text) {
  if (auto relay = relay_.lock()) relay->on_upstream_state(state, text);
}

void ProxyRequestHandler::UpstreamHandler::on_data(std::string_view line) {
  if (auto relay = relay_.lock()) relay->on_upstream_data(line);
}

}  // namespace kv::proxy
