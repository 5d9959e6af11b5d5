#pragma once
// The editor's handle on the live-sensor workspace: starts, changes and stops the connection
// to a real scanner through the gateway module, and reports its state, identity and geometry.
// UI thread, except the IP change's completion, which arrives on the network thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kv/devices/gateway_config.h"
#include "kv/devices/gateway_listener.h"
#include "kv/devices/gateway_records.h"
#include "kv/network/transport_kind.h"
#include "kv/runtime/gateway_module.h"
#include "services/signal.h"

namespace kv::editor {

struct GatewaySettings;

enum class GatewayState : std::uint8_t {
  idle = 0,
  connecting = 1,
  streaming = 2,
  error = 3,
  gave_up = 4,
};

struct GatewayStatus {
  GatewayState state = GatewayState::idle;
  kv::network::TransportKind transport = kv::network::TransportKind::Tcp;
  std::string host;
  std::uint16_t port = 10940;
  std::string serial_port;
  std::uint32_t baud_rate = 115200;
  kv::devices::GatewayScanMode mode{1, 0, 0, 0};
  kv::devices::GatewayScanWindow window;
  std::string status_text;
  std::uint64_t reconnect_count = 0;
  std::optional<std::int64_t> connected_since_ns;
};

// The condensed state of a raw link state: connecting and handshaking connect, complete streams,
// interrupted failed, failed (or any later value) gave up.
GatewayState condense_gateway_phase(kv::devices::GatewayPhase phase);

class IGatewayService {
 public:
  // Each address holds its four octets with the first one in the lowest byte.
  struct IpChangeRequest {
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
    std::uint32_t gateway = 0;
  };
  // Nothing on success, the error text otherwise.
  using IpChangeCallback = std::function<void(std::optional<std::string>)>;

  virtual ~IGatewayService() = default;
  virtual GatewayStatus status() const = 0;
  // The connection's raw link state; NotStarted without a connection.
  virtual kv::devices::GatewayPhase connection_phase() const = 0;
  virtual void connect(kv::devices::GatewayConfig config) = 0;
  virtual void disconnect() = 0;
  // Both restart the connection from the stored values, with every prelude on.
  virtual void set_mode(kv::devices::GatewayScanMode mode) = 0;
  virtual void set_scan_window(kv::devices::GatewayScanWindow window) = 0;
  virtual void request_ip_change(IpChangeRequest request, IpChangeCallback done) = 0;
  virtual void reboot_sensor() = 0;
  virtual std::optional<kv::devices::GatewayIdentity> identity() const = 0;
  virtual std::optional<kv::devices::GatewayGeometry> geometry() const = 0;
  virtual std::uint16_t supported_scan_commands() const = 0;
  virtual kv::runtime::modules::GatewayModule& module() = 0;
  virtual const kv::runtime::modules::GatewayModule& module() const = 0;
  virtual Signal<>& changed() = 0;
};

// "%u.%u.%u.%u" of a word holding the first octet in its lowest byte.
std::string dotted_ipv4(std::uint32_t word);

class GatewayServiceImpl final : public IGatewayService {
 public:
  explicit GatewayServiceImpl(kv::runtime::modules::GatewayModule& module);

  // The endpoint, mode and window gateway.json remembers, so that a restart before the first
  // connect (a mode or window change, the workspace's link) goes where the user last went.
  // Ignored once connect has stored values of its own.
  void seed_from_settings(const GatewaySettings& settings);

  GatewayStatus status() const override;
  kv::devices::GatewayPhase connection_phase() const override;
  void connect(kv::devices::GatewayConfig config) override;
  void disconnect() override;
  void set_mode(kv::devices::GatewayScanMode mode) override;
  void set_scan_window(kv::devices::GatewayScanWindow window) override;
  // A failure leaves the stored host where the module still points: the old address when the
  // scanner never echoed the new one.
  void request_ip_change(IpChangeRequest request, IpChangeCallback done) override;
  void reboot_sensor() override;
  std::optional<kv::devices::GatewayIdentity> identity() const override;
  std::optional<kv::devices::GatewayGeometry> geometry() const override;
  std::uint16_t supported_scan_commands() const override;
  kv::runtime::modules::GatewayModule& module() override { return module_; }
  const kv::runtime::modules::GatewayModule& module() const override { return module_; }
  Signal<>& changed() override { return changed_; }

  // The configuration a restart uses: the defaults with the stored values, every prelude on.
  kv::devices::GatewayConfig current_config() const;

 private:
  void start_(kv::devices::GatewayConfig config);

  // Shared with the IP change's completion, which writes the host from the network thread.
  struct Box {
    std::mutex mutex;
    // The endpoint, mode and window; the live fields are filled by status().
    GatewayStatus stored;
    bool connected_once = false;
  };

  kv::runtime::modules::GatewayModule& module_;
  std::shared_ptr<Box> box_ = std::make_shared<Box>();
  Signal<> changed_;
};

}  // namespace kv::editor
