#include "kv/network/wire_trace.h"

#include <algorithm>

#include <fmt/format.h>

namespace kv::network {

std::string escape_wire_bytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t shown = std::min(bytes.size(), kWireTraceShownBytes);
  std::string out;
  out.reserve(shown + 8);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c > 0x7E) {
          out += "\\x";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0x0F]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  if (bytes.size() > kWireTraceShownBytes) out += "...";
  return out;
}

std::string format_wire_trace(std::string_view direction, std::uint64_t session_id,
                              std::int64_t elapsed_ns, std::string_view bytes) {
  const std::int64_t ms = elapsed_ns / 1000000;
  const std::int64_t us = elapsed_ns / 1000 - ms * 1000;
  return fmt::format("wire {} [s{}] t+{}.{:03d}ms ({}B) \"{}\"", direction, session_id, ms, us,
                     bytes.size(), escape_wire_bytes(bytes));
}

}  // namespace kv::network
