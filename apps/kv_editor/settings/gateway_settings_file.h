#pragma once
// gateway.json: how the live-sensor workspace last reached a real scanner.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "kv/devices/scan_mode.h"
#include "kv/network/transport_kind.h"

namespace kv::editor::settings_json {
class RefusedFiles;
}  // namespace kv::editor::settings_json

namespace kv::editor {

struct GatewaySettings {
  kv::network::TransportKind transport = kv::network::TransportKind::Tcp;
  std::string host = "192.168.0.10";
  std::uint16_t port = 10940;
  std::string serial_port;
  std::uint32_t baud_rate = 115200;
  bool serial_baud_auto = false;
  std::uint32_t last_serial_baud = 115200;
  // The file's "io_acquisition" is `with_io`.
  kv::devices::ScanMode mode{1, 0, 0, 0};
  std::int32_t scan_start_step = 0;
  std::int32_t scan_end_step = 1080;
  std::int32_t scan_cluster = 1;
  std::int32_t scan_skip = 0;
  bool prelude_qt = true;
  bool prelude_zeva2 = true;
  bool prelude_probe = true;

  friend bool operator==(const GatewaySettings&, const GatewaySettings&) = default;
};

// Over the defaults; "version" 1 to 5 (absent counts as 5), anything else gives the defaults
// with the warning "gateway settings version {} unsupported, using defaults".
GatewaySettings gateway_settings_from_json(const nlohmann::json& root);
nlohmann::json gateway_settings_to_json(const GatewaySettings& settings);

// Never fails: a missing file gives the defaults silently, malformed JSON with the warning
// "gateway settings malformed, using defaults: {}".
GatewaySettings load_gateway_settings(settings_json::RefusedFiles& refused);
void save_gateway_settings(settings_json::RefusedFiles& refused, const GatewaySettings& settings);

}  // namespace kv::editor
