#pragma once

// The gateway workspace: a real scanner behind a GatewayConnection, mirrored by the emulated
// one. Its scans are published into the pipeline and streamed untransformed to the emulated
// server's clients; its VV, PP and II replies, geometry and identity become the emulated
// device's; their arrival times drive the pipeline's motor model. Attaching builds the
// connection; set_config connects it.
//
// Threads: the editor's UI thread calls set_config, request_ip_change and the readers; the
// pipeline's controlling thread the module operations; the I/O thread runs the Bridge.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/core/worker_guard.h"
#include "kv/devices/gateway_config.h"
#include "kv/devices/gateway_connection.h"
#include "kv/devices/gateway_listener.h"
#include "kv/devices/network_scan_provider.h"
#include "kv/devices/scan_clock.h"
#include "kv/devices/stream_hub.h"
#include "kv/runtime/data_source_module.h"
#include "kv/simulation/motor_model.h"
#include "kv/simulation/scan_runner.h"

namespace kv::runtime::modules {

class GatewayModule final : public IDataSourceModule {
 public:
  struct LinkStats {
    double frames_last_second = 0.0;
    std::int64_t ms_since_last_frame = 0;
    std::uint32_t interruptions = 0;
    std::int32_t handshake_ms = 0;
  };

  class Bridge;

  GatewayModule();
  ~GatewayModule() override;
  GatewayModule(const GatewayModule&) = delete;
  GatewayModule& operator=(const GatewayModule&) = delete;

  ModeId kind() const override { return ModeId::Gateway; }
  std::string_view name() const override { return "Gateway"; }
  kv::core::Result<ModuleAttachment> on_attach(const ModuleContext& context,
                                               const kv::devices::DeviceProfile& profile) override;
  void on_detach() override;

  // Stores the settings; while attached, forgets the last scan and (re)connects with them.
  void set_config(kv::devices::GatewayConfig config);
  // The settings; the host follows a successful IP change.
  kv::devices::GatewayConfig config() const;
  // Without a connection the callback gets "not_attached" at once. The stored host changes
  // only once the scanner has confirmed the new address.
  void request_ip_change(kv::devices::IpChangeRequest request,
                         kv::devices::GatewayConnection::IpChangeCallback done);
  void reboot();

  // Stops the connection (QT when streaming, transport closed, phase 0); kept for a later
  // set_config. Nothing without a connection.
  void stop_connection();

  // Whether a connection exists (from attach to detach).
  bool has_connection() const { return static_cast<bool>(connection_); }
  // The latest PP values; zeros without a connection.
  kv::devices::GatewayGeometry geometry() const;
  // Bit i for kScanCommandNames[i]; 0 without a connection.
  std::uint16_t scan_support() const;
  // The current transport's retry count and link-up time; 0 and empty without one.
  std::uint64_t transport_reconnects() const;
  std::optional<std::int64_t> transport_connected_since() const;
  // The current transport's attempts since its last connect and its budget (0: unlimited);
  // both 0 without one.
  std::uint32_t transport_attempts() const;
  std::uint32_t transport_attempt_budget() const;

  std::string status_message() const;
  kv::devices::GatewayIdentity identity() const;
  kv::devices::GatewayPhase phase() const;
  LinkStats link_stats() const;
  std::vector<kv::devices::GatewayWireEvent> wire_log() const;

  // The scanner's last VV, PP or II reply, each copied on its own under the reply mutex (the
  // I/O thread writes them); none before the first one arrived and after a detach.
  enum class InfoReply : std::uint8_t { vv = 0, pp = 1, ii = 2 };
  std::optional<kv::devices::ZevaReply> last_info_reply(InfoReply which) const;
  void store_info_reply(InfoReply which, const kv::devices::ZevaReply& reply);

  bool attached() const { return provider_ != nullptr; }
  // While attached; null otherwise.
  kv::devices::NetworkScanProvider* provider() const { return provider_.get(); }
  const std::shared_ptr<Bridge>& bridge() const { return bridge_; }

 private:
  friend class Bridge;

  // Shared with IP-change completions, which may outlive a detach.
  struct ConfigBox {
    std::mutex mutex;
    kv::devices::GatewayConfig config;
  };

  std::shared_ptr<ConfigBox> config_ = std::make_shared<ConfigBox>();
  std::shared_ptr<kv::core::TimeSource> time_source_;
  std::unique_ptr<kv::devices::NetworkScanProvider> provider_;
  std::atomic<std::uint32_t> interruptions_{0};
  std::shared_ptr<Bridge> bridge_;
  kv::devices::GatewayConnection connection_;
  std::optional<kv::devices::ScanClock> clock_;
  std::unique_ptr<kv::devices::StreamHub> stream_hub_;
  kv::simulation::MotorModel* motor_ = nullptr;
  std::function<void(const kv::devices::ZevaReply*)> reply_listener_;
  std::function<void(const kv::devices::GatewayGeometry*)> geometry_listener_;
  std::function<void(const kv::devices::GatewayIdentity*)> identity_listener_;
  IoFrameObserver io_frame_observer_;
  std::unique_ptr<kv::simulation::PassthroughRunner> runner_;
  mutable std::mutex reply_mutex_;
  std::array<std::optional<kv::devices::ZevaReply>, 3> info_replies_;
};

// Receives the connection's events on the I/O thread and forwards them to the module it
// serves; once the module has detached it, it forwards nothing.
class GatewayModule::Bridge final : public kv::devices::IGatewayListener {
 public:
  static constexpr std::size_t kArrivals = 128;

  explicit Bridge(GatewayModule* module) : module_(module) {}

  void detach();

  void on_state(kv::devices::GatewayPhase phase, std::string_view text) override;
  void on_identity(const kv::devices::GatewayIdentity& identity) override;
  void on_vv_reply(const kv::devices::ZevaReply& reply) override;
  void on_geometry(const kv::devices::GatewayGeometry& geometry) override;
  void on_pp_reply(const kv::devices::ZevaReply& reply) override;
  void on_scan(const kv::devices::zeva::DecodedScan& scan) override;
  void on_ii_reply(const kv::devices::ZevaReply& reply) override;
  void on_status_info(const kv::devices::zeva::StatusInfo&) override {}
  void on_st_reply(const kv::devices::SensorStatusCode&) override {}
  void on_time_sync(std::int64_t, std::int64_t) override {}
  void on_scan_support(std::uint16_t) override {}

  // Arrivals within the last second of `now` (at most 128) and the time since the last one.
  std::uint32_t frames_within_second(std::int64_t now_ns) const;
  std::optional<std::int64_t> last_frame_ns() const;

 private:
  void forward_reply(const kv::devices::ZevaReply* reply);
  void keep_info_reply(InfoReply which, const kv::devices::ZevaReply& reply);

  mutable std::mutex mutex_;
  GatewayModule* module_ = nullptr;
  std::int64_t last_frame_ns_ = 0;
  bool has_last_frame_ = false;
  std::array<std::int64_t, kArrivals> arrivals_{};
  std::size_t arrival_index_ = 0;
  std::size_t arrival_count_ = 0;
  kv::core::WorkerGuard guard_{"gateway bridge"};
};

}  // namespace kv::runtime::modules
