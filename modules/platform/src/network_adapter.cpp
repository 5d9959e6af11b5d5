/*
 * Lists the IPv4 adapters that are up and running, with address, prefix length, route metric and
 * hardware address. The system's interface list has separate entries for an adapter's IPv4 and
 * link-layer addresses, which are joined here by name. The metric comes from the kernel's route
 * table, read once per listing and searched by route_metric for each adapter.
 */
#include "kv/editor/network_adapter.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>

#include "kv/editor/tcp_probe.h"

namespace kv::editor {
namespace {

// An unreadable table gives an empty text, and route_metric then answers 0.
std::string read_route_table() {
  std::ifstream in("/proc/net/route", std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

// Returns the lowest metric among the interface's routes: 600 and 100 give 100. The result is 0
// when no route matches, which a caller cannot tell from a real metric of 0.
std::uint32_t route_metric(std::string_view table, std::string_view interface_name) {
  bool found = false;
  std::uint32_t best = 0;
  bool header = true;
  while (!table.empty()) {
    const auto eol = table.find('\n');
    std::string_view line = table.substr(0, eol);
    table = eol == std::string_view::npos ? std::string_view{} : table.substr(eol + 1);
    if (header) {
      header = false;
      continue;
    }
    // Fields are separated by tabs or spaces; the metric is the seventh.
    std::string_view fields[7];
    int count = 0;
    while (count < 7) {
      const auto start = line.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const auto end = line.find_first_of(" \t");
      fields[count++] = line.substr(0, end);
      line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
    }
    if (count < 7 || fields[0] != interface_name) continue;
    std::uint32_t metric = 0;
    const auto [ptr, ec] =
        std::from_chars(fields[6].data(), fields[6].data() + fields[6].size(), metric);
    // The whole field must be a number that fits 32 bits; otherwise the row is skipped.
    if (ec != std::errc{} || ptr != fields[6].data() + fields[6].size()) continue;
    best = found ? std::min(best, metric) : metric;
    found = true;
  }
  return best;
}

std::vector<NetworkAdapter> list_network_adapters() {
  ensure_socket_library();
  std::vector<NetworkAdapter> out;
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return out;
  // Frees the list on return; raw stays valid for both loops below.
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, ::freeifaddrs);

  const auto routes = read_route_table();
  for (const ifaddrs* a = raw; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    // Up and running: an adapter whose cable is out is up but not running.
    if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_RUNNING) == 0) continue;
    const std::string name = a->ifa_name ? a->ifa_name : "";
    // An interface with several IPv4 addresses is listed once, with the first one reported.
    const bool listed = std::any_of(out.begin(), out.end(),
                                    [&](const NetworkAdapter& n) { return n.name == name; });
    if (listed) continue;

    NetworkAdapter adapter;
    adapter.name = name;
    // Stays in network byte order, as the system gives it.
    adapter.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
    if (a->ifa_netmask && a->ifa_netmask->sa_family == AF_INET) {
      const auto mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
      adapter.prefix_length = static_cast<std::uint32_t>(std::popcount(mask));
    }
    adapter.metric = route_metric(routes, name);
    for (const ifaddrs* p = raw; p; p = p->ifa_next) {
      if (!p->ifa_addr || p->ifa_addr->sa_family != AF_PACKET || !p->ifa_name ||
          name != p->ifa_name) {
        continue;
      }
      const auto* link = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
      // A link address of another length is not copied, so mac keeps its initial value.
      if (link->sll_halen == 6) std::copy_n(link->sll_addr, 6, adapter.mac.begin());
      break;
    }
    adapter.up = true;
    out.push_back(std::move(adapter));
  }
  return out;
}

}  // namespace kv::editor
