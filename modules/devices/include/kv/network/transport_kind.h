#pragma once
// Sits in devices, below the network module: the gateway's configuration, a devices type, names it.
//
// Which client transport a gateway opens.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kv::network {

enum class TransportKind : std::uint8_t { Tcp = 0, Serial = 1 };

// Exactly "tcp" or "serial"; any other text, other letter case included, gives nothing.
std::optional<TransportKind> parse_transport_kind(std::string_view text);

}  // namespace kv::network
