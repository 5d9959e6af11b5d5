#pragma once
// The editor's side of the event capture engine: holds the event recorder settings, keeps the
// engine configured and armed, feeds it every scan, evaluates the trigger conditions (per scan
// on the scan worker, per frame on the UI thread), applies the cooldown and the and/or
// combination, and lets the user trigger by hand. One mutex serialises the two threads; the
// service calls into the engine, the gateway and proxy services and the log buffer while
// holding it, never the reverse. `changed` is emitted on the UI thread after the mutex is
// released, so a subscriber may read `snapshot`.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kv/capture/event_recorder.h"
#include "kv/core/logging.h"
#include "kv/core/result.h"
#include "kv/core/time_source.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/scan_frame.h"
#include "services/signal.h"
#include "services/toast_bus.h"
#include "settings/event_recorder_settings.h"

namespace kv::editor {

class IGatewayService;
class IProxyService;
struct GatewayStatus;

class IEventRecorderService {
 public:
  struct Snapshot {
    EventRecorderSettings settings;
    kv::capture::EventRecorder::Status status;
  };

  // Finishes an open session (its file is written).
  virtual ~IEventRecorderService() = default;
  virtual Snapshot snapshot() const = 0;
  // Also writes event_recorder.json.
  virtual void set_settings(EventRecorderSettings settings) = 0;
  virtual void set_enabled(bool enabled) = 0;
  virtual kv::core::Result<void> trigger_manual(const std::string& note) = 0;
  // Scan worker thread: every scan the pipeline publishes with its IO word (outputs in the
  // upper 32 bits). Never emits.
  virtual void on_scan(const kv::devices::ScanResult& scan, std::uint64_t io) = 0;
  // UI thread, once per frame, with the steady-clock time in nanoseconds.
  virtual void tick(std::int64_t now_ns) = 0;
  virtual Signal<>& changed() = 0;
};

class EventRecorderServiceImpl final : public IEventRecorderService {
 public:
  using ProfileSource = std::function<const kv::devices::DeviceProfile&()>;

  // What the service reads besides its collaborators: the steady clock of manual triggers,
  // the wall clock (seconds since 1970) of weekday schedules, the log buffer whose newest
  // lines a recording carries, and the settings file writer. Empty members take the
  // process's own, except the writer: the settings' owner writes them (event_recorder.json,
  // over the refusals of the load it made), and without one they stay in memory.
  struct Environment {
    std::shared_ptr<const kv::core::TimeSource> steady;
    std::function<std::int64_t()> wall_seconds;
    std::shared_ptr<kv::core::LogBuffer> log_buffer;
    std::function<void(const EventRecorderSettings&)> save_settings;
  };

  EventRecorderServiceImpl(kv::capture::EventRecorder& recorder, IGatewayService& gateway,
                           IProxyService* proxy, ProfileSource profile_source, IToastBus& toasts,
                           EventRecorderSettings settings, Environment environment = {});
  ~EventRecorderServiceImpl() override;
  EventRecorderServiceImpl(const EventRecorderServiceImpl&) = delete;
  EventRecorderServiceImpl& operator=(const EventRecorderServiceImpl&) = delete;

  Snapshot snapshot() const override;
  void set_settings(EventRecorderSettings settings) override;
  void set_enabled(bool enabled) override;
  kv::core::Result<void> trigger_manual(const std::string& note) override;
  void on_scan(const kv::devices::ScanResult& scan, std::uint64_t io) override;
  void tick(std::int64_t now_ns) override;
  Signal<>& changed() override { return changed_; }

 private:
  // All below run with the mutex held.
  kv::capture::EventRecorder::Settings build_capture_settings_() const;
  bool reconfigure_();
  // Arms or disarms the capture recorder to match `enabled`; disarmed, its buffer is emptied.
  void arm_recorder_();
  void reset_trigger_state_();
  void start_manual_recording_(std::int64_t time_ns);
  void check_wall_clock_schedules_(std::int64_t now_ns);
  void check_interval_(std::size_t index, const TriggerCondition& condition, std::int64_t now);
  void fire_(std::size_t index, const char* kind, const char* label, std::int64_t time_ns);
  kv::core::Result<void> trigger_with_cooldown_(const std::string& kind, const std::string& label,
                                                std::int64_t time_ns);
  // Takes the counter and the link as they are now, with no loss pending.
  void take_reconnect_count_();
  // True once per loss of a link that was up, when a link streams again: the counter grows on
  // every entry to reconnecting (each failed retry too), and a link that never comes back
  // recovers nothing.
  bool reconnected_(const GatewayStatus& status);

  kv::capture::EventRecorder& recorder_;
  IGatewayService& gateway_;
  IProxyService* proxy_;
  ProfileSource profile_source_;
  IToastBus& toasts_;
  Environment env_;

  mutable std::mutex mutex_;
  EventRecorderSettings settings_;
  std::uint64_t last_io_ = 0;
  bool has_last_io_ = false;
  std::int64_t last_scan_time_ = 0;
  bool has_last_scan_ = false;
  std::map<std::string, std::int64_t> last_trigger_by_kind_;
  std::set<std::size_t> satisfied_;
  std::set<std::size_t> timeout_fired_;
  std::uint64_t last_reconnect_count_ = 0;
  // The link as the last tick saw it: streaming, and since when it was connected.
  bool last_streaming_ = false;
  std::optional<std::int64_t> last_connected_since_;
  // A link that was up was lost (the reconnect counter grew); the trigger waits for a link that
  // streams after it, told from the lost one by its connected-since time.
  bool reconnect_pending_ = false;
  std::optional<std::int64_t> lost_link_since_;
  std::map<std::size_t, std::int64_t> interval_due_;
  std::map<std::size_t, std::uint32_t> burst_remaining_;
  std::map<std::size_t, std::int64_t> burst_due_;
  std::map<std::size_t, std::string> wall_clock_fired_;
  Signal<> changed_;
};

// id empty, severity "info", wall time taken by the engine.
kv::capture::EventMarker make_event_marker(std::string kind, std::string label,
                                           std::int64_t time_ns);
// Whole seconds in nanoseconds; below 1 gives 0.
std::int64_t seconds_to_ns(std::int32_t seconds);
// Megabytes in bytes; below 1 counts as 1.
std::uint64_t megabytes_to_bytes(std::int32_t megabytes);
// The texts of the newest `count` lines of the buffer, oldest first.
std::vector<std::string> recent_log_lines(const kv::core::LogBuffer& buffer, std::size_t count);

}  // namespace kv::editor
