#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kv/core/rate_limited_log.h"
#include "kv/core/time_source.h"
#include "kv/devices/command_registry.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/device_state.h"
#include "kv/devices/gateway_records.h"
#include "kv/devices/info_overrides.h"
#include "kv/devices/scan_clock.h"
#include "kv/devices/stream_hub.h"
#include "kv/devices/zeva/zeva_reply.h"
#include "kv/network/request_handler.h"
#include "kv/simulation/scan_hub.h"

namespace kv::simulation {
class IScanProvider;
}

namespace kv::devices {

// Lets a replacement answer or rewrite any reply of the device.
class IDeviceBehavior {
 public:
  virtual ~IDeviceBehavior() = default;
  // A value replaces all further handling of the frame.
  virtual std::optional<std::vector<char>> on_command(std::string_view frame) = 0;
  virtual std::vector<char> on_reply(std::string_view frame, std::vector<char> reply) = 0;
};

class NoopDeviceBehavior final : public IDeviceBehavior {
 public:
  std::optional<std::vector<char>> on_command(std::string_view) override { return std::nullopt; }
  std::vector<char> on_reply(std::string_view, std::vector<char> reply) override { return reply; }
};

// Runs a task later on the thread that calls the device's request-handler operations (the
// network thread). With one installed, a reply that must wait (the profile's response delay,
// a scan boundary) is held back for its own session only, instead of blocking that thread.
class IReplyTimer {
 public:
  virtual ~IReplyTimer() = default;
  virtual void run_at(std::chrono::steady_clock::time_point when, std::function<void()> task) = 0;
};

// The emulated scanner as the TCP server sees it: answers every session's frames, keeps one
// binding per session for streams, and mirrors a real scanner's replies and geometry.
class ZevaDevice : public kv::network::IRequestHandler,
                   public std::enable_shared_from_this<ZevaDevice> {
 public:
  using IoProvider = std::function<zeva::IoFrame()>;
  using InfoOverrides = kv::devices::InfoOverrides;

  struct SessionBinding {
    std::shared_ptr<kv::network::ISessionSink> sink;
    std::atomic<std::uint64_t> generation{1};
  };

  ZevaDevice(DeviceProfile profile, kv::simulation::IScanProvider* scan_provider,
             std::shared_ptr<zeva::CommandRegistry> registry,
             std::shared_ptr<kv::core::TimeSource> time_source, DeviceState* device_state,
             ScanClock* scan_clock, std::shared_ptr<IDeviceBehavior> behavior,
             StreamHub* stream_hub);
  ~ZevaDevice() override;

  std::vector<char> on_frame(std::uint64_t session_id, std::string_view frame) override;
  void on_session_opened(std::uint64_t session_id,
                         std::shared_ptr<kv::network::ISessionSink> sink) override;
  void on_session_closed(std::uint64_t session_id) override;
  // A half-closed session may wait for its held replies, each within the response delay and a
  // scan boundary, and a few scan cycles beyond them for the writes and a stream's last frames.
  std::chrono::milliseconds on_input_ended(std::uint64_t session_id) override;
  // A reply held back, frames queued behind it, or a stream under way.
  bool owes_session(std::uint64_t session_id) const override;

  // Re-binding to a data source. Both wait for a request being answered to finish, so once
  // detach returns no command touches the old hub or clock.
  void attach_stream_hub(kv::simulation::IScanProvider* scan_provider, ScanClock* scan_clock,
                         StreamHub* stream_hub);
  void detach_stream_hub();

  void clear_info_overrides();
  void clear_stream_state();
  void set_info_override(const ZevaReply* reply);
  void set_geometry_override(const GatewayGeometry* geometry);
  void set_io_provider(IoProvider provider);

  // Written by the pipeline before requests arrive / before a module starts.
  void set_scans(kv::simulation::SnapshotHandle scans);
  void set_external_source(std::uint32_t external);
  // Installs the network thread's timer; without one, waits block the calling thread.
  void set_reply_timer(std::shared_ptr<IReplyTimer> timer);

  // The data source's profile; replaced when the pipeline rebinds the device to a module.
  // Waits, like a re-binding, for a request being answered to finish.
  void set_profile(DeviceProfile profile);
  // A copy, so a reader on any thread never sees the profile being replaced.
  DeviceProfile profile() const;
  kv::simulation::IScanProvider* scan_provider() const;
  ScanClock* scan_clock() const;
  StreamHub* stream_hub() const;
  std::optional<GatewayGeometry> geometry_override() const;

  // Frames a session may have waiting behind a held reply. A session that can pause its
  // reading is paused there until the held reply has gone out; any other is closed.
  static constexpr std::size_t kMaxQueuedFrames = 64;

 private:
  struct Session;
  // A command's reply and what has to happen with it.
  struct Outcome {
    std::vector<char> reply;
    std::optional<std::int64_t> hold_until_steady_ns;
    std::int64_t response_delay_ms = 0;
    std::optional<StreamRequest> subscribe;
    StreamHub* hub = nullptr;                 // the hub the command saw
    std::shared_ptr<SessionBinding> binding;  // and the session's binding then
    std::uint64_t generation = 0;
    bool reboot = false;  // a confirmed RB, raised once its reply is on its way
  };

  Outcome handle(std::uint64_t session_id, std::string_view frame);
  // Answers now (false: the reply is held back on the reply timer). The reply goes to
  // `*returned` for the session to queue when on_frame returns, or with null through the
  // session's sink.
  bool process(std::uint64_t session_id, const std::shared_ptr<Session>& session,
               std::string_view frame, std::vector<char>* returned);
  void answer(std::uint64_t session_id, const std::shared_ptr<Session>& session,
              std::string_view frame, Outcome outcome, std::vector<char>* returned);
  void release(std::uint64_t session_id, const std::shared_ptr<Session>& session,
               const std::string& frame, Outcome outcome);
  void drain(std::uint64_t session_id, const std::shared_ptr<Session>& session);
  // Start and end the session's stream on the hub the command saw, if still bound to it.
  void subscribe_now(std::uint64_t session_id, Outcome& outcome);
  void end_stream_now(std::uint64_t session_id, const Outcome& outcome);
  bool same_binding(const Outcome& outcome) const;
  void raise_reboot();
  std::shared_ptr<Session> session(std::uint64_t session_id) const;
  void note_rate_limited(std::string_view what, const std::string& text, bool warn);

  std::shared_ptr<zeva::CommandRegistry> registry_;
  std::shared_ptr<kv::core::TimeSource> time_source_;
  std::shared_ptr<IDeviceBehavior> behavior_;
  DeviceState* device_state_ = nullptr;
  std::unique_ptr<DeviceState> own_state_;

  // The data-source binding; requests hold it shared while they run, re-binding exclusively.
  mutable std::shared_mutex binding_mutex_;
  DeviceProfile profile_;  // replaced under binding_mutex_
  kv::simulation::IScanProvider* scan_provider_ = nullptr;
  ScanClock* scan_clock_ = nullptr;
  StreamHub* stream_hub_ = nullptr;
  kv::simulation::SnapshotHandle scans_;
  std::atomic<std::uint32_t> external_source_{0};

  mutable std::mutex io_mutex_;
  IoProvider io_provider_;

  mutable std::mutex override_mutex_;
  InfoOverrides info_overrides_;
  std::optional<GatewayGeometry> geometry_override_;

  mutable std::mutex sessions_mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Session>> sessions_;

  std::shared_ptr<IReplyTimer> reply_timer_;

  // Log flood guard for client-triggered lines, on the device's clock.
  kv::core::RateLimitedLog log_pacer_;
};

}  // namespace kv::devices
