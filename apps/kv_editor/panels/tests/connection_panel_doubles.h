#pragma once
// Stand-ins for the connection panels' tests: a gateway service whose link phase, identity,
// geometry and support mask the test sets (a sequence of phases can be queued for successive
// reads), and a scan stream holding one frame.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "services/gateway_service.h"
#include "services/scan_stream.h"
#include "view_models/connection_view_model.h"

namespace kv::editor::testing {

class PanelGateway final : public IGatewayService {
 public:
  GatewayStatus status() const override {
    GatewayStatus s;
    s.transport = transport;
    s.host = "192.168.0.10";
    return s;
  }
  kv::devices::GatewayPhase connection_phase() const override {
    if (!phase_reads.empty()) {
      const auto p = phase_reads.front();
      phase_reads.pop_front();
      return static_cast<kv::devices::GatewayPhase>(p);
    }
    return static_cast<kv::devices::GatewayPhase>(phase);
  }
  void connect(kv::devices::GatewayConfig config) override { connects.push_back(config); }
  void disconnect() override { ++disconnects; }
  void set_mode(kv::devices::GatewayScanMode mode) override { modes.push_back(mode); }
  void set_scan_window(kv::devices::GatewayScanWindow window) override {
    windows.push_back(window);
  }
  void request_ip_change(IpChangeRequest, IpChangeCallback) override {}
  void reboot_sensor() override { ++reboots; }
  std::optional<kv::devices::GatewayIdentity> identity() const override { return id; }
  std::optional<kv::devices::GatewayGeometry> geometry() const override { return geo; }
  std::uint16_t supported_scan_commands() const override { return mask; }
  kv::runtime::modules::GatewayModule& module() override { return module_; }
  const kv::runtime::modules::GatewayModule& module() const override { return module_; }
  Signal<>& changed() override { return changed_; }

  std::uint8_t phase = 0;  // the raw link-state byte the double reports
  // Read before `phase`, one per read.
  mutable std::deque<std::uint8_t> phase_reads;
  kv::network::TransportKind transport = kv::network::TransportKind::Tcp;
  std::optional<kv::devices::GatewayIdentity> id;
  std::optional<kv::devices::GatewayGeometry> geo;
  std::uint16_t mask = 0;
  std::vector<kv::devices::GatewayConfig> connects;
  std::vector<kv::devices::GatewayScanMode> modes;
  std::vector<kv::devices::GatewayScanWindow> windows;
  int disconnects = 0;
  int reboots = 0;

 private:
  kv::runtime::modules::GatewayModule module_;
  Signal<> changed_;
};

class OneFrameStream final : public IScanStream {
 public:
  void poll() override {}
  const kv::devices::ScanFrame* current() const override { return frame ? &*frame : nullptr; }
  std::uint64_t version() const override { return frame ? 1 : 0; }
  kv::simulation::SnapshotHandle::Latest latest() const override { return {}; }
  void reset() override { frame.reset(); }
  Signal<std::uint64_t>& frame_arrived() override { return arrived_; }

  std::optional<kv::devices::ScanFrame> frame;

 private:
  Signal<std::uint64_t> arrived_;
};

// A platform with no serial ports, no adapters and probes that find nothing.
inline ConnectionViewModel::Platform quiet_connection_platform() {
  ConnectionViewModel::Platform p;
  p.list_ports = [] { return std::vector<kv::network::SerialPortInfo>{}; };
  p.list_adapters = [] { return std::vector<NetworkAdapter>{}; };
  p.probe = [](const std::string&, std::uint16_t, std::int64_t) { return TcpProbeResult{}; };
  return p;
}

}  // namespace kv::editor::testing
