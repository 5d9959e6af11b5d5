#pragma once

// The proxy workspace's request handler: admits one client session, relays its bytes to a real
// scanner over a client transport and the scanner's lines back, while the sniffer reads the
// replies and the log and raw recorder keep the traffic. Right after the link comes up it asks
// the scanner for VV, PP and II itself and hides those replies from the client; the client's
// first frames wait until the replies are in, or until the probe gives up.
//
// A stream belongs to the client that asked for it. When a client leaves a stream running on a
// link the user holds open, the relay ends it with a QT of its own (hidden like the probe's
// replies), and until that QT is answered nothing the scanner sends reaches a client; the next
// client's frames wait meanwhile. A reply reaches only the client admitted when it began, and
// a stream's frame only a client that has asked for a stream. When the link drops under a
// streaming client, the scanner's stream is gone with it: the client is closed, as the scanner
// itself would close it, rather than left with neither data nor an end.
//
// Back-pressure: the client's frames reach the transport only as far as its bounded queue has
// room; what does not fit waits here, in order, and the client's session stops reading (TCP
// then slows the client) until the queue has drained. The probe's held frames likewise pause
// the client once they pass kMaxDeferredFrames or kMaxHeldBytes; none is dropped.
//
// Threads: session and transport callbacks arrive on the network thread; status, settings,
// open_upstream, shutdown and drop_client come from the UI thread. One mutex guards the state
// (the traffic counters are atomic); no call leaves the relay with it held (sends, closes,
// writes, opens, pauses, the sniffer feed and on_changed run with it released), so a callback
// that re-enters the relay from inside one of them finds it free. Lock order: relay, then
// sniffer or log. Writes to the transport are made only on the network thread, where its
// room is exact.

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

// Client frames held back while the connect-probe runs before the client is paused.
inline constexpr std::size_t kMaxDeferredFrames = 256;
// Bytes of client frames held back while the connect-probe runs before the client is paused:
// a client of frames as long as the server allows must not make the probe hold hundreds of
// megabytes.
inline constexpr std::size_t kMaxHeldBytes = 1048576;
// How long the connect-probe waits for the scanner's replies before letting the client through.
inline constexpr std::chrono::milliseconds kProbeTimeout{5000};
// How many probe time-outs a QT that ends a departed client's stream may take while the
// scanner goes on sending: a scanner that ignores it must not hold the next client for good.
inline constexpr int kStreamStopTimeoutFactor = 12;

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
  // The transport's queue has emptied: what waits for room goes now.
  void on_upstream_drained();

 private:
  // Threads now inside some call, once per nesting level. With mutex_ held.
  class Threads {
   public:
    void enter() { ids_.push_back(std::this_thread::get_id()); }
    void leave();
    // True when no thread but the caller's own is inside.
    bool only_this_thread() const;

   private:
    std::vector<std::thread::id> ids_;
  };
  // Marks the calling thread as one that may reach the sniffer, the log or the raw recorder,
  // so that detach waits for it; false once the relay is detached.
  class Inside;

  // Bytes on their way to the scanner, and how many of them the transport has taken.
  struct Outgoing {
    std::shared_ptr<const std::vector<char>> bytes;
    std::size_t sent = 0;
  };
  // A part of an Outgoing handed to the transport in one write.
  struct Piece {
    std::shared_ptr<const std::vector<char>> bytes;
    std::size_t offset = 0;
    std::size_t length = 0;
    bool injected = false;
  };

  void reset_probe_locked_();
  // Forgets the client frames the transport has not begun to take.
  void drop_unsent_frames_locked_();
  // Follows whether the admitted client has a stream running, as its frame leaves for the
  // scanner.
  void note_client_frame_locked_(const std::vector<char>& frame);
  void connect_upstream_locked_();
  // For the probe now running, or for the one of `generation`.
  void arm_probe_timer_(std::chrono::nanoseconds delay);
  void arm_probe_timer_(std::chrono::nanoseconds delay, std::uint64_t generation);
  void on_probe_timeout_(std::uint64_t generation);
  // Runs pump_ now on the network thread, else queues it there.
  void schedule_pump_();
  // Hands the probe's commands, then the client's frames, to the transport as far as its
  // queue has room, and pauses or resumes the client to match what is left waiting.
  void pump_();
  void pump_loop_();
  std::optional<Piece> take_piece_locked_(bool has_transport, std::size_t room);
  bool should_hold_client_locked_() const;
  void send_piece_(const Piece& piece, kv::network::ITransport* transport);
  void changed_();

  asio::io_context& io_;
  ProxySniffer& sniffer_;
  ProxyLog& log_;
  ProxyRawRecorder* raw_;
  std::chrono::milliseconds probe_timeout_;

  mutable std::mutex mutex_;
  bool detached_ = false;
  // Calls that may reach the sniffer, the log or the raw recorder outside mutex_.
  Threads inside_;
  std::function<void()> on_changed_;
  // Calls of on_changed_ running now (a thread may re-enter).
  Threads callbacks_running_;
  // Signalled whenever a thread leaves inside_ or callbacks_running_.
  std::condition_variable left_;
  ProxySettings settings_;
  std::uint64_t client_id_ = 0;
  bool client_admitted_ = false;
  std::shared_ptr<kv::network::ISessionSink> client_sink_;
  std::string client_peer_;
  // Shared so that a write can run with the mutex released while a teardown takes it out.
  std::shared_ptr<kv::network::ITransport> upstream_;
  std::shared_ptr<UpstreamHandler> upstream_handler_;
  // The room of the transport's empty queue: a frame longer than this goes in pieces.
  std::size_t upstream_capacity_ = 0;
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
  std::string injected_reply_;  // the command whose hidden reply is arriving
  bool at_reply_start_ = true;
  // The client admitted when the reply now arriving began: the only one it may reach.
  std::optional<std::uint64_t> reply_client_;
  // The admitted client's streaming command has gone to the scanner and no QT of its own since.
  bool client_stream_ = false;
  // The admitted client has asked for a stream at some time: stream frames may be for it.
  bool client_asked_for_stream_ = false;
  // A QT of the relay's own is ending a stream whose client left; until its reply ends, what the
  // scanner sends belongs to no client.
  bool stopping_stream_ = false;
  std::int64_t stop_started_ns_ = 0;        // steady time the QT was injected
  std::int64_t last_upstream_line_ns_ = 0;  // steady time the scanner's last line arrived
  // The probe's commands, waiting for room in the transport's queue; they go before outbox_.
  std::deque<Outgoing> injected_;
  // The client's frames not yet taken by the transport: held by the probe, or waiting for
  // room. Bounded by pausing the client; the hard caps below only guard against a session
  // that cannot be paused.
  std::deque<Outgoing> outbox_;
  std::size_t outbox_bytes_ = 0;
  bool pumping_ = false;  // a pump_ is running; another one only asks it to go round again
  bool pump_again_ = false;
  bool client_paused_ = false;  // the admitted client's session was told to stop reading
  bool cap_logged_ = false;     // the probe's holding line was already written
  bool drop_logged_ = false;    // the hard cap's line was already written since the outbox emptied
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
  void on_drained() override;

 private:
  std::weak_ptr<ProxyRequestHandler> relay_;
};

}  // namespace kv::proxy
