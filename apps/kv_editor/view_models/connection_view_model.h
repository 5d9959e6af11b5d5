#pragma once
// The model behind the live-sensor connection pane: the endpoint being edited, the scan mode,
// window and handshake options; it connects through the gateway service, detects a serial
// line's speed by trying rates in turn, narrows the window to the sensor's range once it
// streams, checks the local network against the sensor's address, builds a diagnostics text
// and sends the sensor a new IP address.
//
// Threads: the UI thread, except the IP change's completion (network thread), which touches
// only the state under ip_change_mutex.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/devices/gateway_config.h"
#include "kv/editor/connection_diagnosis.h"
#include "kv/editor/network_adapter.h"
#include "kv/editor/tcp_probe.h"
#include "kv/network/serial_port_list.h"
#include "services/gateway_service.h"
#include "services/scan_stream.h"
#include "view_models/proxy_view_model.h"

namespace kv::editor {

struct GatewaySettings;

enum class IpChangeState : std::uint8_t { idle = 0, sending = 1, succeeded = 2, failed = 3 };

// The four octets of a dotted IPv4 text, first octet first: exactly four runs of decimal
// digits separated by dots, each 0 to 255, nothing before or after. None otherwise.
std::optional<std::array<std::uint8_t, 4>> parse_dotted_ipv4(std::string_view text);

// A serial device's description as the GUI font can show it: UTF-8 decoded (broken sequences
// dropped), only U+0020..U+00FF, U+0394 and U+2010..U+2212 kept, minus the control and
// formatting characters among them; blanks and no-break spaces collapse to single blanks
// between kept characters.
std::string clean_serial_label(std::string_view description);

class ConnectionViewModel {
 public:
  // The seams to the machine: serial ports, adapters, the reachability probe.
  struct Platform {
    std::function<std::vector<kv::network::SerialPortInfo>()> list_ports;
    std::function<std::vector<NetworkAdapter>()> list_adapters;
    std::function<TcpProbeResult(const std::string&, std::uint16_t, std::int64_t)> probe;
  };
  // The machine's own: /sys/class/tty, getifaddrs, a socket connect.
  static Platform system_platform();

  // Rates tried after last_serial_baud, in order.
  static constexpr std::uint32_t kBaudRates[] = {115200, 57600, 19200, 250000, 500000, 750000};

  ConnectionViewModel(IGatewayService& gateway, IScanStream& scans,
                      Platform platform = system_platform());

  // The saved endpoint, mode, window and options.
  void load_settings(const GatewaySettings& settings);
  GatewaySettings to_settings() const;

  void connect();
  void reconnect();
  // The pane's Cancel.
  void cancel();
  void set_prelude_qt(bool value);
  void set_prelude_zeva2(bool value);
  void set_prelude_probe(bool value);
  // toggle_option switches the option `text` names ("qt", "zeva2", "probe") and reconnects;
  // the other kinds change nothing here (copy_text is the GUI's: the panel copies the text).
  void apply_diagnosis_action(DiagnosisActionKind kind, const std::string& text);
  void refresh_serial_ports();
  // Blocks for the probe: up to 500 ms plus the name resolution.
  void diagnose_network();
  std::string diagnostics_text() const;
  // Once per frame.
  void tick();
  void request_ip_change(IGatewayService::IpChangeRequest request);

  IpChangeState ip_change_state() const;
  std::string ip_change_message() const;

  // Endpoint.
  kv::network::TransportKind transport = kv::network::TransportKind::Tcp;
  std::string host = "192.168.0.10";
  std::uint16_t port = 10940;
  std::string serial_port;
  std::uint32_t baud_rate = 115200;
  bool serial_baud_auto = false;
  kv::devices::GatewayScanMode mode{1, 0, 0, 0};
  kv::devices::GatewayScanWindow window;
  kv::devices::GatewayScanWindow applied_window;
  std::vector<SerialPortEntry> serial_ports;
  // Speed detection.
  std::vector<std::uint32_t> baud_candidates;
  std::size_t baud_index = 0;
  bool baud_probing = false;
  kv::devices::GatewayPhase last_phase = kv::devices::GatewayPhase::NotStarted;
  std::uint32_t last_serial_baud = 115200;
  bool prelude_qt = true;
  bool prelude_zeva2 = true;
  bool prelude_probe = true;
  // Network check.
  bool network_checked = false;
  std::vector<NetworkAdapter> adapters;
  std::vector<NetworkAdapter> same_subnet_adapters;
  TcpProbeResult probe;
  bool window_auto_applied = false;
  // The user typed into the window: the sensor's range no longer replaces it after connecting.
  // Cleared when the link is cancelled or restarted.
  bool window_user_edited = false;

  IGatewayService& gateway() const { return gateway_; }
  IScanStream& scans() const { return scans_; }

 private:
  kv::devices::GatewayConfig edited_config_() const;
  void stop_probing_();

  IGatewayService& gateway_;
  IScanStream& scans_;
  Platform platform_;
  // After a retry the link may still report the previous attempt's gave-up for a while; a
  // gave-up counts only once the phase has left it since the retry.
  bool awaiting_phase_change_ = false;

  // Shared with the completion, which may run on the network thread after this model is gone.
  struct IpChange {
    std::mutex mutex;
    IpChangeState state = IpChangeState::idle;
    std::string message;
    // The text `host` took for a request that then failed; tick puts back the service's host
    // while `host` still holds it.
    std::optional<std::string> restore;
  };
  std::shared_ptr<IpChange> ip_change_ = std::make_shared<IpChange>();
};

}  // namespace kv::editor
