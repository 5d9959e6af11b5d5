#pragma once
// Sits in platform, below the editor that uses it: the system's adapter query needs nothing above.
//
// The host's IPv4 adapters that are up, for the connection workspace's network probes (two
// adapters on the sensor's /24 compete for the route).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::editor {

struct NetworkAdapter {
  std::string name;                   // the interface name ("lo", "eth0"); empty when none
  std::uint32_t address = 0;          // IPv4 address in network order, as the socket holds it
  std::uint32_t prefix_length = 0;    // on-link prefix length (24 for a /24)
  std::uint32_t metric = 0;           // lowest metric of the adapter's IPv4 routes, 0 if none
  std::array<std::uint8_t, 6> mac{};  // physical address when it is six bytes, else zeros
  bool up = false;                    // true for every listed adapter
};

// The adapters that are up and running and have an IPv4 address, in the system's order, each
// once with its first IPv4 address. Never fails: an error gives a shorter or empty list.
std::vector<NetworkAdapter> list_network_adapters();

// The lowest metric per interface in the text of the kernel's IPv4 route table
// (/proc/net/route: a header line, then Iface Destination Gateway Flags RefCnt Use Metric ...).
std::uint32_t route_metric(std::string_view route_table, std::string_view interface_name);

}  // namespace kv::editor
