/*
 * Drives a scanner connection over TCP or serial, from opening the link to delivering decoded
 * scans. Transport events arrive through Forwarder; received lines are logged and fed to
 * ZevaClient, whose replies advance a state machine: drain, ZEVA2.0, VV, PP, II, probes, stream
 * request, streaming. enter sends a step's request and arms its timeout, and fail ends the attempt
 * or, after a lost stream, schedules a retry. An IP change borrows the link, checks the scanner's
 * echo and reconnects at the new address. Handshake state belongs to the I/O thread; other threads
 * read atomics or copies under a mutex.
 */
#include "kv/devices/gateway_connection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "kv/core/logging.h"
#include "kv/core/rate_limited_log.h"
#include "kv/core/strings.h"
#include "kv/core/worker_guard.h"
#include "kv/devices/gateway_parse.h"
#include "kv/devices/zeva/zeva_client.h"
#include "kv/devices/zeva/zeva_decoders.h"
#include "kv/devices/zeva/zeva_requests.h"
#include "kv/network/serial_client.h"
#include "kv/network/tcp_client.h"

namespace kv::devices {
namespace {

using kv::network::TransportState;

// Cursor value for "nothing left to probe": one past the last index of kScanCommandNames.
constexpr std::size_t kProbeDone = kScanCommandCount;
constexpr std::size_t kMaxLineBytes = 16384;
// These limits pace the handshake retries in retry_handshake. The TCP client gets its own backoff
// settings in make_tcp_client.
constexpr std::int64_t kRecoveryInitialBackoffMs = 250;
constexpr std::int64_t kRecoveryMaxBackoffMs = 10000;

// Product names whose scanners stream with I/O words whether or not a probe found them.
constexpr std::string_view kIoFamilyPrefixes[] = {"MWR-4C", "MCV-", "MPQ-", "MSR-C"};

// Monotonic time with an arbitrary origin: good for ordering and spacing wire events, not for
// showing a date.
std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::vector<char> command(std::string_view text) {
  std::vector<char> bytes(text.begin(), text.end());
  bytes.push_back('\n');
  return bytes;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return kv::core::to_lower_ascii(text.substr(0, prefix.size())) ==
         kv::core::to_lower_ascii(prefix);
}

// Sets each bit from 8 up to the last scan command and leaves the lower eight to the probe. The
// mask is 16 bits wide, so kScanCommandCount must not exceed 16.
std::uint16_t io_family_bits() {
  std::uint16_t bits = 0;
  for (std::uint8_t bit = 8; bit < kScanCommandCount; ++bit) bits |= std::uint16_t(1u << bit);
  return bits;
}

}  // namespace

// Owns the transport, the protocol state and the timers. It must be held by a shared_ptr, because
// posted work and most timers extend its life through shared_from_this while the forwarder and the
// step timer refer to it weakly.
class GatewayConnection::Impl final : public kv::network::ITransportHandler,
                                      public IZevaClientHandler,
                                      public std::enable_shared_from_this<GatewayConnection::Impl> {
 public:
  Impl(asio::io_context& io, std::shared_ptr<IGatewayListener> listener)
      : io_(io), listener_(std::move(listener)) {}

  // The transports and the reply assembler keep their handler for as long as they live; a
  // forwarder with a weak reference lets the connection go once its last handle is dropped.
  class Forwarder final : public kv::network::ITransportHandler, public IZevaClientHandler {
   public:
    explicit Forwarder(std::weak_ptr<Impl> impl) : impl_(std::move(impl)) {}
    void on_state(TransportState state, std::string_view text) override {
      // The locked pointer keeps the connection alive until the handler returns. If the connection
      // is already gone, the event is dropped.
      if (auto impl = impl_.lock()) impl->guarded([&] { impl->on_state(state, text); });
    }
    void on_data(std::string_view line) override {
      if (auto impl = impl_.lock()) impl->guarded([&] { impl->on_data(line); });
    }
    // Replies come from inside on_data, which is already guarded.
    void on_reply(const ZevaReply& reply) override {
      if (auto impl = impl_.lock()) impl->on_reply(reply);
    }
    void on_malformed(std::string_view echo, std::string_view detail) override {
      if (auto impl = impl_.lock()) impl->on_malformed(echo, detail);
    }

   private:
    std::weak_ptr<Impl> impl_;
  };

  // Cannot be done in the constructor, where weak_from_this is still empty. It has to run before
  // start, which hands forwarder_ to the transport and relies on client_.
  void init() {
    forwarder_ = std::make_shared<Forwarder>(weak_from_this());
    client_ = std::make_shared<ZevaClient>(forwarder_);
  }

  template <class F>
  void guarded(F&& body) {
    guard_.run(std::forward<F>(body));
  }

  // Runs fn on the I/O thread and waits for it; inline when already there or when the context
  // no longer runs.
  template <class F>
  void run_on_io(F&& fn) {
    // Waiting on the I/O thread for work posted to that same thread would deadlock, so such a call
    // runs directly.
    if (io_.get_executor().running_in_this_thread() || io_.stopped()) {
      guarded(fn);
      return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // fn and done live on the caller's stack and are captured by reference. That holds only
    // because the caller blocks below until set_value has been called.
    asio::post(io_, [self = shared_from_this(), &fn, &done] {
      self->guarded(fn);
      done.set_value();
    });
    finished.wait();
  }

  // ---- operations ----

  void start(GatewayConfig config) {
    // Clears a retry left from an earlier run, which could otherwise reopen the link in the middle
    // of this start.
    end_recovery();
    config_ = std::move(config);
    {
      std::lock_guard lock(status_mutex_);
      // host() may be called from any thread while config_ is confined to the I/O thread, so the
      // host is kept as a separate copy under the lock.
      host_ = config_.host;
    }
    prelude_qt_ = config_.prelude_qt;
    prelude_zeva2_ = config_.prelude_zeva2;
    prelude_probe_ = config_.prelude_probe;
    // Drops the old transport before the new one is built, so two never hold the same serial port
    // or scanner session.
    replace_transport({});
    // Zero or a negative budget means the default of 5 here. reconnect passes 0 straight to
    // make_tcp_client to get unlimited attempts instead.
    const std::int32_t budget = config_.attempt_budget >= 1 ? config_.attempt_budget : 5;
    if (config_.transport == kv::network::TransportKind::Serial) {
      kv::network::SerialClientSettings settings;
      settings.serial_port = config_.serial_port;
      // The configured rate is unsigned; the cap keeps the cast from turning negative, so
      // 3000000000 becomes 2147483647.
      settings.baud_rate = static_cast<std::int32_t>(
          std::min<std::uint32_t>(config_.baud_rate, std::numeric_limits<std::int32_t>::max()));
      settings.max_line_bytes = kMaxLineBytes;
      settings.attempt_budget = budget;
      replace_transport(
          std::make_unique<kv::network::SerialClient>(io_, std::move(settings), forwarder_));
    } else {
      replace_transport(make_tcp_client(config_.host, budget));
    }
    // Opened only after it is stored in transport_, because the handlers for its reports send
    // through that member.
    transport_->open();
  }

  void stop() {
    // Goes first so that the waiting callback hears "cancelled" before the rest is torn down.
    if (ip_phase_ != 0) end_ip_change(std::string("cancelled"));
    end_recovery();
    cancel_drain_timer();
    cancel_step_timer();
    // QT is sent only to a scanner that is streaming, and must go out before the close and before
    // the phase changes.
    if (phase_.load() == GatewayPhase::Complete && transport_) send(command("QT"));
    if (transport_) transport_->close();
    state_ = HandshakeState::Idle;
    set_phase(GatewayPhase::NotStarted, {});
  }

  void reboot() {
    // Outside a running stream the request is silently ignored.
    if (phase_.load() != GatewayPhase::Complete || !transport_) return;
    // The scanner expects the request twice: it answers the first RB with 01 and the second with
    // 00, as on_stream_reply notes.
    send(command("RB"));
    send(command("RB"));
  }

  // Starts the change and returns; done is called later by end_ip_change. The steps are: stop the
  // stream, send the request, have on_ip_echo compare the echo, reconnect at the new address, and
  // finish in on_stream_ack once scans are acknowledged there.
  void request_ip_change(const IpChangeRequest& request, IpChangeCallback done) {
    // A refusal calls back at once and touches no state, so a change already under way keeps its
    // own callback.
    auto refuse = [&](const char* text) {
      if (done) done(std::string(text));
    };
    if (ip_phase_ != 0) return refuse("busy");
    if (phase_.load() != GatewayPhase::Complete) return refuse("not_streaming");
    if (!transport_) return refuse("no_transport");
    if (config_.transport == kv::network::TransportKind::Serial) {
      return refuse("ip change requires TCP transport");
    }
    ip_request_ = request;
    // The new configuration differs only in its host. It waits here and replaces config_ in
    // reconnect, after the scanner has echoed the request.
    ip_pending_config_ = config_;
    ip_pending_config_.host = format_ipv4(request.address);
    ip_callback_ = std::move(done);
    state_ = HandshakeState::Idle;
    client_->clear();
    // From here on_data sends lines to on_ip_echo instead of the ZEVA client, so this is set
    // before QT and the request go out.
    ip_phase_ = 1;
    set_phase(GatewayPhase::Interrupted, "changing IP to " + ip_pending_config_.host);
    send(command("QT"));
    const zeva::IpChangeAddresses addresses{request.address, request.netmask, request.gateway};
    ip_request_bytes_ = zeva::build_ip_change_request(addresses);
    send(ip_request_bytes_);
    // One timer covers the whole change, the echo as well as the reconnect and handshake, because
    // it is not armed again in between.
    arm_timer(ip_timer_, ip_timer_generation_, kIpChangeTimeoutMs,
              [](Impl& self) { self.end_ip_change(std::string("timeout")); });
  }

  // ---- accessors (any thread) ----

  std::vector<GatewayWireEvent> wire_log() const {
    std::lock_guard lock(log_mutex_);
    return {wire_log_.begin(), wire_log_.end()};
  }
  std::string status_text() const {
    std::lock_guard lock(status_mutex_);
    return status_text_;
  }
  GatewayIdentity identity() const {
    std::lock_guard lock(status_mutex_);
    return identity_;
  }
  GatewayGeometry geometry() const {
    std::lock_guard lock(status_mutex_);
    return geometry_;
  }
  std::string host() const {
    std::lock_guard lock(status_mutex_);
    return host_;
  }
  std::optional<RequestedWindow> requested_window() const {
    std::lock_guard lock(status_mutex_);
    return requested_window_;
  }

  // These three are atomic so that the public accessors can read them from any thread without a
  // lock.
  std::atomic<GatewayPhase> phase_{GatewayPhase::NotStarted};
  std::atomic<std::uint16_t> support_mask_{0};
  std::atomic<std::int32_t> handshake_ms_{0};

 private:
  // ---- shared steps ----

  std::unique_ptr<kv::network::ITransport> make_tcp_client(const std::string& host,
                                                           std::int32_t budget) {
    // The port comes from config_, so config_ has to be current before this is called; reconnect
    // assigns it first for that reason.
    kv::network::TcpClientSettings settings;
    settings.host = host;
    settings.port = config_.port;
    settings.max_line_bytes = kMaxLineBytes;
    settings.initial_backoff_ms = 250;
    settings.max_backoff_ms = 10000;
    settings.backoff_multiplier = 2.0;
    settings.auto_reconnect = true;
    settings.connect_timeout_ms = 3000;
    settings.attempt_budget = budget;
    return std::make_unique<kv::network::TcpClient>(io_, std::move(settings), forwarder_);
  }

  void set_phase(GatewayPhase phase, std::string_view text) {
    phase_.store(phase);
    // An empty text leaves the previous one in place, so the cause of a failure can still be read
    // after the phase has moved to NotStarted.
    if (!text.empty()) {
      std::lock_guard lock(status_mutex_);
      status_text_ = std::string(text);
    }
    // Called with no lock held, so the listener may call status_text() or other accessors from
    // inside the callback.
    if (listener_) listener_->on_state(phase, text);
  }

  // The event carries the handshake state at this moment, so callers set state_ before sending.
  // The text is escaped and may be longer than the raw byte count kept beside it.
  void record(WireDirection direction, std::string_view bytes) {
    GatewayWireEvent event;
    event.time_ns = steady_now_ns();
    event.direction = direction;
    event.state = std::string(state_name(state_));
    event.text = escape_wire_text(bytes);
    event.bytes = bytes.size();
    std::lock_guard lock(log_mutex_);
    // Drops the oldest entry when full, which keeps the log at no more than kWireLogSize events.
    if (wire_log_.size() == kWireLogSize) wire_log_.pop_front();
    wire_log_.push_back(std::move(event));
  }

  void send(const std::vector<char>& bytes) {
    if (bytes.empty()) return;
    record(WireDirection::TX, std::string_view(bytes.data(), bytes.size()));
    if (transport_) transport_->write(bytes);
  }

  // Common path for each request that awaits a reply. The state changes first, so the log files
  // the request under the new step and the reply is judged against it.
  void enter(HandshakeState state, const std::vector<char>& bytes) {
    state_ = state;
    cancel_step_timer();
    step_timer_ = std::make_shared<asio::steady_timer>(io_);
    step_timer_->expires_after(std::chrono::milliseconds(kStepTimeoutMs));
    // Cancelling a timer does not recall a handler that is already queued. The handler compares
    // this number with the current one and gives up if the step was cancelled or replaced
    // meanwhile.
    const auto generation = ++step_timer_generation_;
    // Only a weak reference: a step timer never keeps a dropped connection alive.
    step_timer_->async_wait(
        [weak = weak_from_this(), generation, state](const std::error_code& ec) {
          if (ec) return;
          const auto self = weak.lock();
          if (!self) return;
          self->guarded([&] {
            if (generation != self->step_timer_generation_ || !self->step_timer_) return;
            self->step_timer_.reset();
            if (self->state_ != state) return;
            // diagnose_connection_failure reads the state name out of this text, for example
            // "handshake: AwaitPP timeout".
            self->fail("handshake: " + std::string(state_name(state)) + " timeout");
          });
        });
    send(bytes);
  }

  // Arms `timer` for `ms`; its wait holds the connection. on_expiry runs only when the timer was
  // neither cancelled nor re-armed since (each does so by raising `generation`).
  template <class F>
  void arm_timer(std::shared_ptr<asio::steady_timer>& timer, std::uint64_t& generation,
                 std::int64_t ms, F on_expiry) {
    timer = std::make_shared<asio::steady_timer>(io_);
    timer->expires_after(std::chrono::milliseconds(ms));
    const auto armed = ++generation;
    // timer and generation are captured by reference, so they must be members of this object; the
    // shared pointer beside them keeps them valid until the handler has run.
    timer->async_wait([self = shared_from_this(), &timer, &generation, armed,
                       on_expiry](const std::error_code& ec) {
      self->guarded([&] {
        if (ec || armed != generation || !timer) return;
        // Cleared before on_expiry runs, so that the callback can arm the same timer again.
        timer.reset();
        on_expiry(*self);
      });
    });
  }

  void cancel_step_timer() {
    // Raised along with the cancel, because an expiry may already be queued: a handler armed as 4
    // finds 5 and does nothing.
    ++step_timer_generation_;
    if (step_timer_) step_timer_->cancel();
    step_timer_.reset();
  }

  void cancel_drain_timer() {
    ++drain_timer_generation_;
    if (drain_timer_) drain_timer_->cancel();
    drain_timer_.reset();
    // Received lines reach the ZEVA client again; left set, on_data would keep dropping them.
    draining_ = false;
  }

  // text = prefix + what the scanner sent + suffix; the log line escapes the scanner's part.
  void fail(std::string_view prefix, std::string_view peer = {}, std::string_view suffix = {}) {
    std::string text(prefix);
    text.append(peer).append(suffix);
    std::string line = "gateway: " + std::string(prefix);
    // Only the log line is escaped. The status text keeps the scanner's bytes as received.
    line.append(kv::core::escape_for_log(peer)).append(suffix);
    peer_log_.warn(line);
    cancel_step_timer();
    // Remembered before the reset, because a failure while streaming is not retried as a
    // handshake.
    const HandshakeState failed_in = state_;
    state_ = HandshakeState::Idle;
    if (failed_in != HandshakeState::Streaming && retry_handshake(text)) return;
    // The text is published before the close. The Disconnected report that follows carries an
    // empty text, so this one remains readable as the status.
    set_phase(GatewayPhase::Interrupted, text);
    if (transport_) transport_->close();
  }

  // ---- recovery of a stream whose link was lost ----

  // A scanner that went away while streaming (a reboot, a power cut) answers the first
  // connections of its boot with a banner instead of replies. A handshake that fails then is
  // part of the lost link, so it is retried like one, within the attempt budget, instead of
  // ending the connection for good.
  bool retry_handshake(const std::string& text) {
    // Only a handshake that follows a lost stream is retried. A first connection or a running IP
    // change fails at once.
    if (!recovering_ || ip_phase_ != 0 || !transport_) return false;
    const std::int32_t budget = config_.attempt_budget >= 1 ? config_.attempt_budget : 5;
    // Budget spent: returning false lets fail end the connection.
    if (recovery_retries_ >= budget) {
      end_recovery();
      return false;
    }
    // Doubles from 250 ms: 250, 500, 1000, 2000, 4000, 8000, then 16000 capped to 10000. Limiting
    // the shift to 6 keeps it in range however large the budget is.
    const std::int64_t delay_ms = std::min<std::int64_t>(
        kRecoveryInitialBackoffMs << std::min(recovery_retries_, 6), kRecoveryMaxBackoffMs);
    ++recovery_retries_;
    set_phase(GatewayPhase::Interrupted, text);
    // The close reports Disconnected at once; the phase stays Interrupted while the retry waits.
    retry_pending_ = true;
    transport_->close();
    arm_timer(retry_timer_, retry_timer_generation_, delay_ms, [](Impl& self) {
      // end_recovery clears this flag, so a stop or a new start leaves nothing to reopen.
      if (!self.retry_pending_) return;
      self.retry_pending_ = false;
      if (self.transport_) self.transport_->open();
    });
    return true;
  }

  // Used both when recovery succeeds and when it is given up. The counter returns to zero, so the
  // next lost stream has the full budget again.
  void end_recovery() {
    recovering_ = false;
    recovery_retries_ = 0;
    retry_pending_ = false;
    ++retry_timer_generation_;
    if (retry_timer_) retry_timer_->cancel();
    retry_timer_.reset();
  }

  // Echo that the current step must see. An empty result means that replies are not filtered by
  // echo, as for the ZEVA2.0 answer, the stream acknowledgement and running scans.
  std::string_view awaited_echo() const {
    switch (state_) {
      case HandshakeState::AwaitVV:
        return "VV";
      case HandshakeState::AwaitPP:
        return "PP";
      case HandshakeState::AwaitII:
        return "II";
      case HandshakeState::AwaitProbeReply:
        return probe_cursor_ < kProbeDone ? kScanCommandNames[probe_cursor_] : std::string_view{};
      default:
        return {};
    }
  }

  // ---- transport reports ----

  void on_state(TransportState state, std::string_view text) override {
    switch (state) {
      case TransportState::Disconnected:
        connected_at_.reset();
        cancel_drain_timer();
        cancel_step_timer();
        state_ = HandshakeState::Idle;
        if (retry_pending_) return;
        // A Failed phase outlasts the Disconnected report that may follow, so the user still sees
        // why the connection ended.
        if (phase_.load() == GatewayPhase::Failed) return;
        set_phase(GatewayPhase::NotStarted, {});
        return;
      case TransportState::Connecting:
        set_phase(GatewayPhase::Connecting, {});
        return;
      case TransportState::Connected:
        on_connected();
        return;
      case TransportState::Reconnecting:
      case TransportState::Failed: {
        connected_at_.reset();
        cancel_drain_timer();
        cancel_step_timer();
        if (state == TransportState::Failed) {
          end_recovery();
        } else if (state_ == HandshakeState::Streaming) {
          recovering_ = true;
          recovery_retries_ = 0;
        }
        std::string message(text);
        // A loss in the middle of the handshake names the step, for example "handshake reset
        // during AwaitPP: connection reset", the form that the diagnosis code takes apart.
        if (state_ != HandshakeState::Idle && state_ != HandshakeState::Streaming &&
            !text.empty()) {
          message = "handshake reset during " + std::string(state_name(state_)) + ": " +
                    std::string(text);
        }
        set_phase(
            state == TransportState::Failed ? GatewayPhase::Failed : GatewayPhase::Interrupted,
            message);
        // Reset last, since the tests above and the message need the state in which the link was
        // lost.
        state_ = HandshakeState::Idle;
        return;
      }
    }
  }

  // Runs for each new link, automatic reconnects included, so what the previous link left behind
  // is cleared first: half a reply, the probe position and the support mask.
  void on_connected() {
    connected_at_ = std::chrono::steady_clock::now();
    client_->clear();
    probe_cursor_ = 0;
    support_mask_.store(0);
    probe_abandoned_ = false;
    set_phase(GatewayPhase::InHandshake, {});
    state_ = HandshakeState::Draining;
    draining_ = true;
    if (prelude_qt_) send(command("QT"));
    // Either prelude calls for a quiet period first: lines still arriving from an earlier session
    // are discarded for kDrainMs, so they are not taken for replies.
    if (prelude_qt_ || prelude_zeva2_) {
      arm_timer(drain_timer_, drain_timer_generation_, kDrainMs,
                [](Impl& self) { self.on_drained(); });
    } else {
      // With both preludes off there is no waiting, and VV goes out at once.
      draining_ = false;
      enter(HandshakeState::AwaitVV, command("VV"));
    }
  }

  void on_drained() override {
    if (state_ != HandshakeState::Draining) return;
    // Begins the handshake with an empty assembler.
    client_->clear();
    draining_ = false;
    if (peer_log_.admit()) kv::core::logger()->info("gateway: drained sensor for {} ms", kDrainMs);
    if (prelude_zeva2_) {
      enter(HandshakeState::AwaitZeva2Ack, command("ZEVA2.0"));
    } else {
      enter(HandshakeState::AwaitVV, command("VV"));
    }
  }

  void on_data(std::string_view line) override {
    // Logged before any filtering, so drained lines and IP echoes show up in the wire log too.
    record(WireDirection::RX, line);
    // Only while the echo is awaited. In phase 2 the new link goes through the normal handshake.
    if (ip_phase_ == 1) {
      on_ip_echo(line);
      return;
    }
    if (draining_) return;
    client_->feed_line(line);
  }

  // ---- replies ----

  void on_reply(const ZevaReply& reply) override {
    const std::string_view awaited = awaited_echo();
    // A stray reply leaves the step timer running, so unrelated replies cannot postpone the
    // timeout.
    if (!awaited.empty() && reply.echo != awaited) {
      if (peer_log_.admit()) {
        kv::core::logger()->info("gateway: dropping stray reply (echo `{}` while awaiting `{}`)",
                                 kv::core::escape_for_log(reply.echo), awaited);
      }
      return;
    }
    cancel_step_timer();
    switch (state_) {
      // Any status will do: the answer itself shows that the scanner is ready for VV.
      case HandshakeState::AwaitZeva2Ack:
        enter(HandshakeState::AwaitVV, command("VV"));
        return;
      case HandshakeState::AwaitVV:
        on_vv(reply);
        return;
      case HandshakeState::AwaitPP:
        on_pp(reply);
        return;
      case HandshakeState::AwaitII:
        on_ii(reply);
        return;
      case HandshakeState::AwaitProbeReply:
        // The probe sends the bare command, so even a parameter error shows that the scanner knows
        // it. Only 0E (not defined) and 0F (not supported) leave the bit clear; cursor 3 sets bit
        // 3, value 8.
        if (reply.status != "0E" && reply.status != "0F") {
          support_mask_.fetch_or(static_cast<std::uint16_t>(1u << probe_cursor_));
        }
        ++probe_cursor_;
        scan_start();
        return;
      case HandshakeState::AwaitStreamAck:
        on_stream_ack(reply);
        return;
      case HandshakeState::Streaming:
        on_stream_reply(reply);
        return;
      case HandshakeState::Idle:
      case HandshakeState::Draining:
        return;
    }
  }

  void on_vv(const ZevaReply& reply) {
    if (reply.status != "00") return fail("VV status ", reply.status);
    const GatewayIdentity identity = parse_identity(zeva::parse_info_fields(reply.data));
    {
      std::lock_guard lock(status_mutex_);
      // Kept for the accessor and for scan_start, which later checks the product name.
      identity_ = identity;
    }
    if (listener_) {
      listener_->on_identity(identity);
      listener_->on_vv_reply(reply);
    }
    enter(HandshakeState::AwaitPP, command("PP"));
  }

  void on_pp(const ZevaReply& reply) {
    if (reply.status != "00") return fail("PP status ", reply.status);
    const GatewayGeometry geometry = parse_geometry(zeva::parse_info_fields(reply.data));
    {
      std::lock_guard lock(status_mutex_);
      geometry_ = geometry;
    }
    // Besides catching missing fields, this gives scan_start a range whose start lies below its
    // end, which std::clamp requires.
    if (!(geometry.start_step < geometry.end_step && geometry.total_steps > 0)) {
      return fail("PP reply missing geometry fields");
    }
    if (listener_) {
      listener_->on_geometry(geometry);
      listener_->on_pp_reply(reply);
    }
    enter(HandshakeState::AwaitII, command("II"));
  }

  void on_ii(const ZevaReply& reply) {
    if (reply.status != "00") return fail("II status ", reply.status);
    if (listener_) {
      listener_->on_ii_reply(reply);
      // A status block that cannot be parsed is left out, and the handshake goes on.
      if (const auto info = zeva::parse_status_info(reply)) listener_->on_status_info(*info);
    }
    // With the probe switched off, the cursor starts at the end and scan_start goes straight to
    // the stream request.
    if (!prelude_probe_) probe_cursor_ = kProbeDone;
    scan_start();
  }

  // Called again after each probe reply. It sends one probe per call until the cursor reaches
  // kProbeDone, then checks the mode and requests the stream.
  void scan_start() {
    if (probe_cursor_ < kProbeDone) {
      enter(HandshakeState::AwaitProbeReply, command(kScanCommandNames[probe_cursor_]));
      return;
    }
    const std::string product = identity().product;
    for (const auto prefix : kIoFamilyPrefixes) {
      if (starts_with_ignoring_case(product, prefix)) {
        support_mask_.fetch_or(io_family_bits());
        break;
      }
    }
    const std::uint16_t mask = support_mask_.load();
    if (listener_) listener_->on_scan_support(mask);
    const std::uint8_t bit = scan_command_bit(config_.mode);
    // An empty mask or an abandoned probe says too little to reject a mode. Otherwise the mode's
    // bit must be set: with mask 5 (bits 0 and 2), a mode on bit 1 fails.
    if (mask != 0 && !probe_abandoned_ && (mask & (1u << bit)) == 0) {
      return fail("unsupported scan command: " + std::string(scan_command_name(config_.mode)));
    }
    const GatewayGeometry range = geometry();
    // Both ends are moved into the scanner's range: with a range of 0 to 1080, a request for -10
    // to 2000 becomes 0 to 1080.
    const std::int32_t start =
        std::clamp(config_.scan_start_step, range.start_step, range.end_step);
    const std::int32_t end = std::clamp(config_.scan_end_step, range.start_step, range.end_step);
    // Clamping keeps the order of the two ends, so this catches a window that was configured
    // backwards. Equal ends pass and ask for a single step.
    if (start > end) return fail("scan window: start_step > end_step");
    zeva::ScanRequestParams params;
    params.start_step = start;
    params.end_step = end;
    params.cluster = std::max(config_.scan_cluster, 1);
    params.interval = std::max(config_.scan_skip, 0);
    params.count = 0;
    params.streaming = config_.mode.continuous != 0;
    params.multiecho = config_.mode.multi_echo != 0;
    params.intensity = config_.mode.intensity != 0;
    params.io = config_.mode.with_io != 0;
    {
      std::lock_guard lock(status_mutex_);
      // Records the clamped values that were sent, which may differ from the configured ones.
      requested_window_ = RequestedWindow{start, end, params.cluster};
    }
    enter(HandshakeState::AwaitStreamAck, zeva::build_scan_request(params));
  }

  void on_stream_ack(const ZevaReply& reply) {
    if (reply.status != "00") return fail("stream ack status ", reply.status);
    if (connected_at_) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - *connected_at_)
                          .count();
      // Time from the link coming up to the stream acknowledgement, kept within 0 to 65535; 70000
      // ms is stored as 65535.
      handshake_ms_.store(static_cast<std::int32_t>(std::clamp<std::int64_t>(ms, 0, 65535)));
    }
    end_recovery();
    state_ = HandshakeState::Streaming;
    // Does not go through set_phase, which keeps the old text when given an empty one; here an
    // earlier error has to disappear.
    phase_.store(GatewayPhase::Complete);
    {
      std::lock_guard lock(status_mutex_);
      status_text_.clear();
    }
    if (listener_) listener_->on_state(GatewayPhase::Complete, {});
    // An IP change counts as done only now, with the stream running at the new address. No error
    // means success.
    if (ip_phase_ == 2) end_ip_change(std::nullopt);
  }

  void on_stream_reply(const ZevaReply& reply) {
    if (reply.echo == "%ST") {
      // Status reports that are too short or not numeric are ignored and do not end the stream.
      if (reply.data.empty() || reply.data.front().size() < 3) return;
      const std::string_view digits = std::string_view(reply.data.front()).substr(0, 3);
      if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return;
      }
      // A leading 1 is a flag, not part of the code: "105" gives flagged with code 5, while "042"
      // gives 42 without the flag.
      const int n = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
      SensorStatusCode code;
      code.flagged = digits[0] == '1';
      code.code = static_cast<std::uint16_t>(code.flagged ? n - 100 : n);
      if (listener_) listener_->on_st_reply(code);
      return;
    }
    // Replies whose echo is TM plus one more character are not scans and are skipped.
    if (reply.echo.size() == 3 && reply.echo.compare(0, 2, "TM") == 0) return;
    // The scanner's answers to the reboot request ("01" to the first RB, "00" to the second)
    // arrive between scans; they are not scans, and the reboot shows as the lost link after them.
    if (reply.echo == "RB") {
      if (peer_log_.admit()) {
        kv::core::logger()->info("gateway: reboot request answered with status {}",
                                 kv::core::escape_for_log(reply.status));
      }
      return;
    }
    // Any other status ends the stream: fail does not retry from Streaming, so the link is closed.
    if (reply.status != "99" && reply.status != "00") return fail("scan status ", reply.status);
    const ScanMode& mode = config_.mode;
    std::optional<zeva::DecodedScan> scan;
    // The decoder follows the configured mode, not the echo of the reply. I/O words take
    // precedence over multi-echo when both are set.
    if (mode.with_io != 0) {
      scan = mode.intensity != 0 ? zeva::decode_io_distance_intensity_reply(reply)
                                 : zeva::decode_io_distance_reply(reply);
    } else if (mode.multi_echo != 0) {
      scan = mode.intensity != 0 ? zeva::decode_multiecho_intensity_reply(reply)
                                 : zeva::decode_multiecho_reply(reply);
    } else {
      scan = mode.intensity != 0 ? zeva::decode_distance_intensity_reply(reply)
                                 : zeva::decode_distance_reply(reply);
    }
    // One bad frame costs only that scan; the stream goes on.
    if (!scan) {
      peer_log_.warn("gateway: dropped malformed scan frame");
      return;
    }
    if (listener_) listener_->on_scan(*scan);
  }

  void on_malformed(std::string_view echo, std::string_view detail) override {
    const std::string_view awaited = awaited_echo();
    // Filtered like strays in on_reply, except that a reply without a readable echo is charged to
    // the current step.
    if (!awaited.empty() && !echo.empty() && echo != awaited) {
      if (peer_log_.admit()) {
        kv::core::logger()->info(
            "gateway: dropping malformed stray reply (echo `{}` while awaiting `{}`, detail `{}`)",
            kv::core::escape_for_log(echo), awaited, detail);
      }
      return;
    }
    switch (state_) {
      case HandshakeState::AwaitZeva2Ack:
        if (peer_log_.admit()) {
          kv::core::logger()->info(
              "gateway: ZEVA2.0 reply malformed ({}); treating upgrade as complete", detail);
        }
        enter(HandshakeState::AwaitVV, command("VV"));
        return;
      case HandshakeState::AwaitPP:
        return fail("protocol: " + std::string(detail) +
                    " (PP reply) \u2014 sensor may not be in ZEVA 2.0 mode");
      case HandshakeState::AwaitProbeReply:
        if (peer_log_.admit()) {
          // The cursor is limited to the last valid index because it picks a name from the table.
          kv::core::logger()->info(
              "gateway: probe `{}` returned malformed reply ({}); abandoning probe and proceeding "
              "to stream",
              kScanCommandNames[std::min(probe_cursor_, kProbeDone - 1)], detail);
        }
        // Both are set before scan_start: the cursor skips the remaining probes, and the flag
        // keeps the half-filled mask from rejecting the configured mode.
        probe_abandoned_ = true;
        probe_cursor_ = kProbeDone;
        scan_start();
        return;
      default: {
        std::string text = "protocol: " + std::string(detail);
        if (!awaited.empty()) text += " (" + std::string(awaited) + " reply)";
        return fail(text);
      }
    }
  }

  // ---- IP change ----

  void on_ip_echo(std::string_view line) {
    // Other lines, such as the answer to QT or scans still on their way, may arrive before the
    // echo and are passed over.
    if (line.size() < 3 || line.substr(0, 3) != "$IP") return;
    if (line.size() != 40) {
      end_ip_change("echo_size_mismatch: " + std::to_string(line.size()) + " bytes");
      return;
    }
    // The scanner must repeat the request byte for byte; any difference ends the change before the
    // configuration is touched.
    if (line != std::string_view(ip_request_bytes_.data(), ip_request_bytes_.size())) {
      end_ip_change(std::string("echo_content_mismatch"));
      return;
    }
    ip_phase_ = 2;
    set_phase(GatewayPhase::Interrupted, "changing IP to " + ip_pending_config_.host);
    // This runs inside a callback of the transport that reconnect destroys, so the swap is posted
    // and happens after the callback has returned.
    asio::post(io_, [self = shared_from_this()] { self->guarded([&] { self->reconnect(); }); });
  }

  void reconnect() {
    // A timeout or stop may have ended the change between the post and this call.
    if (ip_phase_ != 2) return;
    replace_transport({});
    config_ = ip_pending_config_;
    {
      std::lock_guard lock(status_mutex_);
      host_ = config_.host;
    }
    // The old transport is gone, so its connection time, handshake state and partial reply are
    // cleared by hand.
    connected_at_.reset();
    state_ = HandshakeState::Idle;
    client_->clear();
    // Unlimited attempts: the scanner takes its time to come up at the new address.
    replace_transport(make_tcp_client(config_.host, 0));
    transport_->open();
  }

  // The transport is replaced on the I/O thread only; other threads read its counters under
  // transport_mutex_, so the replacement holds it too.
  void replace_transport(std::unique_ptr<kv::network::ITransport> transport) {
    // Declared outside the locked block so that the old transport is destroyed after the mutex is
    // released, and its teardown does not hold up readers.
    std::unique_ptr<kv::network::ITransport> old;
    {
      std::lock_guard lock(transport_mutex_);
      old = std::exchange(transport_, std::move(transport));
    }
  }

  std::uint64_t transport_reconnects() const {
    std::lock_guard lock(transport_mutex_);
    return transport_ ? transport_->reconnects() : 0;
  }

  std::optional<std::int64_t> transport_connected_since() const {
    std::lock_guard lock(transport_mutex_);
    return transport_ ? transport_->connected_since() : std::nullopt;
  }

  std::uint32_t transport_attempts() const {
    std::lock_guard lock(transport_mutex_);
    return transport_ ? transport_->attempts() : 0;
  }

  std::uint32_t transport_attempt_budget() const {
    std::lock_guard lock(transport_mutex_);
    const std::int32_t budget = transport_ ? transport_->attempt_budget() : 0;
    // A budget of zero or less is reported as 0.
    return budget > 0 ? static_cast<std::uint32_t>(budget) : 0;
  }

  // Single exit for an IP change: nullopt means success and leaves the link open, a text closes
  // it. The check of ip_phase_ makes a second call harmless, so the callback runs once.
  void end_ip_change(std::optional<std::string> error) {
    if (ip_phase_ == 0) return;
    ip_phase_ = 0;
    ++ip_timer_generation_;
    if (ip_timer_) ip_timer_->cancel();
    ip_timer_.reset();
    // Moved out here and called last, when the phase is already 0, so the callback may ask for
    // another change without being told "busy".
    IpChangeCallback done = std::move(ip_callback_);
    ip_callback_ = nullptr;
    if (error) {
      peer_log_.warn("gateway: ip change failed: " + *error);
      if (transport_) transport_->close();
      // Set after the close, so that the failure text is the last one the listener gets.
      set_phase(GatewayPhase::NotStarted, "ip change failed: " + *error);
    }
    if (done) done(std::move(error));
  }

  // ---- members ----

  asio::io_context& io_;
  // May be null; each use checks it.
  std::shared_ptr<IGatewayListener> listener_;
  std::shared_ptr<Forwarder> forwarder_;
  std::shared_ptr<ZevaClient> client_;
  mutable std::mutex transport_mutex_;
  std::unique_ptr<kv::network::ITransport> transport_;
  GatewayConfig config_;
  HandshakeState state_ = HandshakeState::Idle;
  GatewayIdentity identity_;  // under status_mutex_
  GatewayGeometry geometry_;  // under status_mutex_
  // Index into kScanCommandNames and also the bit number in support_mask_.
  std::size_t probe_cursor_ = 0;
  bool probe_abandoned_ = false;
  bool prelude_qt_ = true;
  bool prelude_zeva2_ = true;
  bool prelude_probe_ = true;

  mutable std::mutex log_mutex_;
  std::deque<GatewayWireEvent> wire_log_;

  bool draining_ = false;
  std::shared_ptr<asio::steady_timer> drain_timer_;
  std::shared_ptr<asio::steady_timer> step_timer_;
  // The generation counters are not reset between connections, so a handler from an earlier link
  // cannot match a newer timer.
  std::uint64_t drain_timer_generation_ = 0;
  std::uint64_t step_timer_generation_ = 0;

  // Guards the status text, host and requested window, plus the identity and geometry above.
  // connected_at_ is not covered and stays on the I/O thread.
  mutable std::mutex status_mutex_;
  std::string status_text_;
  std::string host_;
  std::optional<RequestedWindow> requested_window_;
  std::optional<std::chrono::steady_clock::time_point> connected_at_;

  bool recovering_ = false;  // the link was lost while streaming and has not streamed since
  std::int32_t recovery_retries_ = 0;
  bool retry_pending_ = false;  // a failed handshake's link waits on retry_timer_ to reopen
  std::shared_ptr<asio::steady_timer> retry_timer_;
  std::uint64_t retry_timer_generation_ = 0;

  // 0: no change running; 1: request sent, echo awaited; 2: echo confirmed, reconnecting at the
  // new address.
  std::uint8_t ip_phase_ = 0;
  IpChangeRequest ip_request_;
  // Kept after sending because on_ip_echo compares the scanner's echo with it.
  std::vector<char> ip_request_bytes_;
  GatewayConfig ip_pending_config_;
  IpChangeCallback ip_callback_;
  std::shared_ptr<asio::steady_timer> ip_timer_;
  std::uint64_t ip_timer_generation_ = 0;

  kv::core::WorkerGuard guard_{"gateway connection"};
  kv::core::RateLimitedLog peer_log_{"suppressed {} similar gateway messages"};

  friend class GatewayConnection;
};

GatewayConnection GatewayConnection::create(asio::io_context& io,
                                            std::shared_ptr<IGatewayListener> listener) {
  auto impl = std::make_shared<Impl>(io, std::move(listener));
  // Needs the shared_ptr from the line above, so it cannot move into the constructor.
  impl->init();
  return GatewayConnection(std::move(impl));
}

void GatewayConnection::start(GatewayConfig config) {
  if (!impl_) return;
  // Blocks until the start has run, which is why config can be captured by reference. It does not
  // wait for the handshake; progress is reported to the listener.
  impl_->run_on_io([&, impl = impl_.get()] { impl->start(std::move(config)); });
}

void GatewayConnection::stop() {
  if (!impl_) return;
  impl_->run_on_io([impl = impl_.get()] { impl->stop(); });
}

void GatewayConnection::reboot() {
  if (!impl_) return;
  // Returns at once. The posted work holds its own reference, so it still runs if this handle is
  // dropped meanwhile.
  asio::post(impl_->io_, [impl = impl_] { impl->guarded([&] { impl->reboot(); }); });
}

void GatewayConnection::request_ip_change(IpChangeRequest request, IpChangeCallback done) {
  if (!impl_) return;
  // The lambda is mutable so that the callback can be moved on. The result arrives only through
  // done, on the I/O thread.
  asio::post(impl_->io_, [impl = impl_, request, done = std::move(done)]() mutable {
    impl->guarded([&] { impl->request_ip_change(request, std::move(done)); });
  });
}

std::vector<GatewayWireEvent> GatewayConnection::wire_log() const {
  // Without an impl_, this and the accessors below return empty or default values.
  return impl_ ? impl_->wire_log() : std::vector<GatewayWireEvent>{};
}
GatewayPhase GatewayConnection::phase() const {
  return impl_ ? impl_->phase_.load() : GatewayPhase::NotStarted;
}
std::string GatewayConnection::status_text() const {
  return impl_ ? impl_->status_text() : std::string{};
}
GatewayIdentity GatewayConnection::identity() const {
  return impl_ ? impl_->identity() : GatewayIdentity{};
}
GatewayGeometry GatewayConnection::geometry() const {
  return impl_ ? impl_->geometry() : GatewayGeometry{};
}
std::uint16_t GatewayConnection::scan_support() const {
  // The mask is cleared on each connect and fills up as probes are answered, so a value read
  // during the handshake may be incomplete.
  return impl_ ? impl_->support_mask_.load() : std::uint16_t{0};
}
std::uint64_t GatewayConnection::transport_reconnects() const {
  return impl_ ? impl_->transport_reconnects() : 0;
}
std::optional<std::int64_t> GatewayConnection::transport_connected_since() const {
  return impl_ ? impl_->transport_connected_since() : std::nullopt;
}
std::uint32_t GatewayConnection::transport_attempts() const {
  return impl_ ? impl_->transport_attempts() : 0;
}
std::uint32_t GatewayConnection::transport_attempt_budget() const {
  return impl_ ? impl_->transport_attempt_budget() : 0;
}
std::int32_t GatewayConnection::handshake_ms() const {
  return impl_ ? impl_->handshake_ms_.load() : 0;
}
std::string GatewayConnection::host() const { return impl_ ? impl_->host() : std::string{}; }
std::optional<RequestedWindow> GatewayConnection::requested_window() const {
  return impl_ ? impl_->requested_window() : std::nullopt;
}

}  // namespace kv::devices
