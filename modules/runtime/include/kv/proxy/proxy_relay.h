#pragma once

// The proxy workspace's request handler: admits one client session, relays its bytes to a real
// scanner over a client transport and the scanner's lines back, while the sniffer reads the
// replies and the log and raw recorder keep the traffic. Right after the link comes up it asks
// the scanner for VV, PP and II itself and hides those replies from the client; the client's
// first frames wait (at most 256) until the replies are in, or until the probe gives up.
//
// Threads: session and transport callbacks arrive on the network thread; status, settings,
// open_upstream, shutdown and drop_client come from the UI thread. One mutex guards the state
// (the traffic counters are atomic); sends, writes, opens, the sniffer feed and on_changed run
// with it released. Lock order: relay, then sniffer or log.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Standard headers first: asio decides on its aligned allocation from what they define.
#include <asio/io_context.hpp>

#include "kv/core/rate_limited_log.h"
#include "kv/network/request_handler.h"
#include "kv/network/session_sink.h"
#include "kv/network/transport.h"
#include "kv/proxy/proxy_log.h"
#include "kv/proxy/proxy_settings.h"
#include "kv/proxy/proxy_sniffer.h"

namespace kv::proxy {

// Client frames held back while the connect-probe runs; later ones are dropped.
inline constexpr std::size_t kMaxDeferredFrames = 256;
// How long the connect-probe waits for the scanner's replies before letting the client through.
inline constexpr std::chrono::milliseconds kProbeTimeout{5000};

struct ProxyStatus {
  bool client_connected = false;
  std::string client_peer;
  kv::network::TransportState upstream_state = kv::network::TransportState::Disconnected;
  std::string upstream_detail;
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_frames = 0;
  std::uint64_t rx_frames = 0;
  std::int64_t client_uptime_ms = 0;
  std::uint64_t log_drops = 0;
  std::uint64_t upstream_reconnects = 0;
  std::optional<std::int64_t> upstream_connected_since;
};

class ProxyRequestHandler final : public kv::network::IRequestHandler,
                                  public std::enable_shared_from_this<ProxyRequestHandler> {
 public:
  class UpstreamHandler;

  // `raw` may be null. The io context, sniffer, log and recorder must outlive the relay.
  ProxyRequestHandler(asio::io_context& io, ProxySettings settings, ProxySniffer& sniffer,
                      ProxyLog& log, std::function<void()> on_changed,
                      ProxyRawRecorder* raw = nullptr,
                      std::chrono::milliseconds probe_timeout = kProbeTimeout);
  ~ProxyRequestHandler() override;
  ProxyRequestHandler(const ProxyRequestHandler&) = delete;
  ProxyRequestHandler& operator=(const ProxyRequestHandler&) = delete;

  void on_session_opened(std::uint64_t session_id,
                         std::shared_ptr<kv::network::ISessionSink> sink) override;
  std::vector<char> on_frame(std::uint64_t session_id, std::string_view frame) override;
  void on_session_closed(std::uint64_t session_id) override;

  // Opens the upstream on the user's request; it then outlives client sessions. Reopens a
  // transport that has given up.
  void open_upstream();
  // Closes the upstream and drops the client.
  void shutdown();
  void drop_client();
  // From here on nothing reaches the sniffer, the log or the raw recorder and no session is
  // admitted; waits for a call in progress. The owner calls it before destroying them:
  // sessions opened earlier may keep the relay alive.
  void detach();
  ProxyStatus status() const;

  ProxySettings settings() const;
  // Applies at the next link that is created; an existing link is not touched.
  void set_settings(ProxySettings settings);
  // Returns once no other thread is still inside the callback it replaces, so the owner of that
  // callback may be destroyed right after clearing it. Safe to call from inside the callback.
  void set_on_changed(std::function<void()> on_changed);

  void log_status(std::string text);

  void on_upstream_state(kv::network::TransportState state, std::string_view text);
  void on_upstream_data(std::string_view line);

 private:
  void reset_probe_locked_();
  void connect_upstream_locked_();
  void arm_probe_timer_();
  void on_probe_timeout_(std::uint64_t generation);
  void flush_(std::deque<std::vector<char>> frames, kv::network::ITransport* transport);
  void send_to_scanner_(const std::vector<char>& frame, kv::network::ITransport* transport);
  void changed_();

  asio::io_context& io_;
  ProxySniffer& sniffer_;
  ProxyLog& log_;
  ProxyRawRecorder* raw_;
  std::chrono::milliseconds probe_timeout_;

  // Held by every entry point that reaches the sniffer, the log or the raw recorder, so that
  // detach can wait for them; taken before mutex_, released before on_changed is called.
  std::mutex gate_mutex_;
  bool detached_ = false;  // written with both mutexes held

  mutable std::mutex mutex_;
  std::function<void()> on_changed_;
  // Calls of on_changed_ running now, and the threads running them (a thread may re-enter).
  std::vector<std::thread::id> callbacks_running_;
  std::condition_variable callback_done_;
  ProxySettings settings_;
  std::uint64_t client_id_ = 0;
  bool client_admitted_ = false;
  std::shared_ptr<kv::network::ISessionSink> client_sink_;
  std::string client_peer_;
  // Shared so that a write can run with the mutex released while a teardown takes it out.
  std::shared_ptr<kv::network::ITransport> upstream_;
  std::shared_ptr<UpstreamHandler> upstream_handler_;
  bool upstream_held_by_user_ = false;
  std::int64_t client_opened_at_ = 0;
  kv::network::TransportState upstream_state_ = kv::network::TransportState::Disconnected;
  std::string upstream_detail_;

  std::atomic<std::uint64_t> tx_bytes_{0};
  std::atomic<std::uint64_t> tx_frames_{0};
  std::atomic<std::uint64_t> rx_bytes_{0};
  std::atomic<std::uint64_t> rx_frames_{0};

  bool probe_active_ = false;
  std::deque<std::string> pending_injected_;
  bool in_injected_reply_ = false;
  bool at_reply_start_ = true;
  std::deque<std::vector<char>> deferred_;
  bool cap_logged_ = false;
  // A client that keeps reconnecting must not flood the log file with rejections.
  kv::core::RateLimitedLog rejection_pace_{"suppressed {} similar proxy rejection lines", 20};
  // Tells a probe's time-out apart from a later probe's.
  std::uint64_t probe_generation_ = 0;
};

class ProxyRequestHandler::UpstreamHandler final : public kv::network::ITransportHandler {
 public:
  explicit UpstreamHandler(std::weak_ptr<ProxyRequestHandler> relay) : relay_(std::move(relay)) {}
  void on_state(kv::network::TransportState state, std::string_view text) override;
  void on_data(std::string_view line) override;

 private:
  std::weak_ptr<ProxyRequestHandler> relay_;
};

}  // namespace kv::proxy
