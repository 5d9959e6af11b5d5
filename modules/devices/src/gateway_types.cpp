/*
 * Converts between the gateway's values and text: transport names are parsed, while scan modes,
 * addresses, handshake states and raw wire bytes are rendered for reading. The functions keep no
 * state. Only scan_command_name depends on another one, using scan_command_bit as its table index.
 */
#include <cstdio>

#include "kv/devices/gateway_config.h"
#include "kv/devices/gateway_listener.h"
#include "kv/network/transport_kind.h"

namespace kv::network {

std::optional<TransportKind> parse_transport_kind(std::string_view text) {
  if (text == "tcp") return TransportKind::Tcp;
  if (text == "serial") return TransportKind::Serial;
  return std::nullopt;
}

}  // namespace kv::network

namespace kv::devices {

// Gives each mode a number from 0 to 11. Without I/O the three flags are weighted 4, 2 and 1, so
// continuous with intensity is 5. With I/O the numbers start at 8 and multi_echo is ignored, so
// the same two flags give 8 + 2 + 1 = 11.
std::uint8_t scan_command_bit(const ScanMode& mode) noexcept {
  const int continuous = mode.continuous != 0 ? 1 : 0;
  const int intensity = mode.intensity != 0 ? 1 : 0;
  if (mode.with_io != 0) return static_cast<std::uint8_t>(8 + 2 * continuous + intensity);
  const int multi_echo = mode.multi_echo != 0 ? 1 : 0;
  return static_cast<std::uint8_t>(4 * continuous + 2 * multi_echo + intensity);
}

std::string_view scan_command_name(const ScanMode& mode) noexcept {
  // The table must hold its names in the order of these numbers.
  return kScanCommandNames[scan_command_bit(mode)];
}

std::string format_ipv4(const std::array<std::uint8_t, 4>& octets) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{octets[0]}, unsigned{octets[1]},
                unsigned{octets[2]}, unsigned{octets[3]});
  return text;
}

std::string_view state_name(HandshakeState state) noexcept {
  switch (state) {
    case HandshakeState::Idle:
      return "Idle";
    case HandshakeState::Draining:
      return "Draining";
    case HandshakeState::AwaitZeva2Ack:
      return "AwaitZeva2Ack";
    case HandshakeState::AwaitVV:
      return "AwaitVV";
    case HandshakeState::AwaitPP:
      return "AwaitPP";
    case HandshakeState::AwaitII:
      return "AwaitII";
    case HandshakeState::AwaitProbeReply:
      return "AwaitProbeReply";
    case HandshakeState::AwaitStreamAck:
      return "AwaitStreamAck";
    case HandshakeState::Streaming:
      return "Streaming";
  }
  return "Unknown";
}

std::string escape_wire_text(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  constexpr std::size_t kShown = 32;
  std::string out;
  const std::size_t n = bytes.size() < kShown ? bytes.size() : kShown;
  out.reserve(n * 2 + 3);
  for (std::size_t i = 0; i < n; ++i) {
    // Taken as unsigned so that a byte such as 0xFF indexes kHex with 15, not with a negative
    // number.
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  if (bytes.size() > kShown) out += "...";
  return out;
}

}  // namespace kv::devices
