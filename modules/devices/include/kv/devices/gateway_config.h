#pragma once

// The settings of one connection to a real scanner: which scan command it streams with, which
// window, which transport, and which handshake preludes it sends.
//
//   ScanMode, scan_command_name, scan_command_bit   the twelve scan commands and their bits
//   GatewayConfig                                  one connection's settings
//   IpChangeRequest                                a new address for a streaming scanner

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kv/devices/scan_mode.h"
#include "kv/network/transport_kind.h"

namespace kv::devices {

inline constexpr std::size_t kScanCommandCount = 12;

// The scan commands in bit order: GD GE HD HE MD ME ND NE GF GG MF MG.
inline constexpr std::array<std::string_view, kScanCommandCount> kScanCommandNames = {
    "GD", "GE", "HD", "HE", "MD", "ME", "ND", "NE", "GF", "GG", "MF", "MG"};

// The command's bit in a support mask (0..11).
std::uint8_t scan_command_bit(const ScanMode& mode) noexcept;
// The command's two letters.
std::string_view scan_command_name(const ScanMode& mode) noexcept;

// The scan mode as the gateway's settings and services name it.
using GatewayScanMode = ScanMode;

// The acquisition window of a connection: first and last step, cluster and skip counts.
struct GatewayScanWindow {
  std::int32_t start_step = 0;
  std::int32_t end_step = 1080;
  std::int32_t cluster = 1;
  std::int32_t skip = 0;

  friend bool operator==(const GatewayScanWindow&, const GatewayScanWindow&) = default;
};

struct GatewayConfig {
  kv::network::TransportKind transport = kv::network::TransportKind::Tcp;
  std::string host = "192.168.0.10";
  std::uint16_t port = 10940;
  std::string serial_port;
  std::uint32_t baud_rate = 115200;
  std::int32_t attempt_budget = 0;  // 0 or less means 5
  ScanMode mode{1, 0, 0, 0};        // MD
  std::int32_t scan_start_step = 0;
  std::int32_t scan_end_step = 1080;
  std::int32_t scan_cluster = 1;  // below 1 is sent as 1
  std::int32_t scan_skip = 0;     // below 0 is sent as 0
  // QT on connect stops a stream an earlier client left running.
  bool prelude_qt = true;
  // The protocol upgrade before VV; older scanners need it, some firmware drops the link on it.
  bool prelude_zeva2 = true;
  // Probe the twelve scan commands; some firmware drops the link on a bare scan command.
  bool prelude_probe = true;

  GatewayScanWindow window() const {
    return {scan_start_step, scan_end_step, scan_cluster, scan_skip};
  }
  void set_window(const GatewayScanWindow& w) {
    scan_start_step = w.start_step;
    scan_end_step = w.end_step;
    scan_cluster = w.cluster;
    scan_skip = w.skip;
  }
};

struct IpChangeRequest {
  std::array<std::uint8_t, 4> address{};  // dotted order, first octet first
  std::array<std::uint8_t, 4> netmask{};
  std::array<std::uint8_t, 4> gateway{};
};

// The step window a connection asked its scanner for, after clamping into the scanner's range:
// value i of each streamed scan belongs to step start_step + i * cluster.
struct RequestedWindow {
  std::int32_t start_step = 0;
  std::int32_t end_step = 0;
  std::int32_t cluster = 1;

  friend bool operator==(const RequestedWindow&, const RequestedWindow&) = default;
};

// "%u.%u.%u.%u".
std::string format_ipv4(const std::array<std::uint8_t, 4>& octets);

}  // namespace kv::devices
