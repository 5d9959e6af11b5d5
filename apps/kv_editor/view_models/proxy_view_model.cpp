/*
 * Keeps the editable copy of the proxy settings apart from the set last handed to the service, and
 * turns the service's log into a filtered table. Settings flow from the service into the fields,
 * are checked while being gathered back, and then go out through apply. The log side pulls new
 * entries by sequence number into a bounded deque and filters that deque anew on each refresh, so
 * changing a filter brings back rows hidden before.
 */
#include "ui/utf8_cut.h"
#include "view_models/proxy_view_model.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kv::editor {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// The search stops at N, so a buffer filled to its last byte without a terminator is still read
// within bounds.
template <std::size_t N>
std::string buffer_text(const std::array<char, N>& buffer) {
  return {buffer.data(), ::strnlen(buffer.data(), N)};
}

}  // namespace

bool is_bluetooth_port(const kv::network::SerialPortInfo& info) {
  return lowered(info.description).find("bluetooth") != std::string::npos ||
         lowered(info.port).find("bluetooth") != std::string::npos;
}

ProxyViewModel::ProxyViewModel(IProxyService& service, IFileDialogs& dialogs, PortLister list_ports)
    : service_(service), dialogs_(dialogs), list_ports_(std::move(list_ports)) {
  reload_settings();
  subscription_ = service_.connect_changed([this] { dirty.store(true); });
}

void ProxyViewModel::reload_settings() {
  applied = service_.settings();
  transport = applied.transport;
  // A cut inside a multi-byte character would leave text that proxy.json's writer refuses.
  const auto host = ui::utf8_cut(applied.host, host_buffer.size() - 1);
  // Zeroing first removes the tail of a longer earlier host; as the cut leaves at least one byte
  // free, the text stays terminated.
  host_buffer.fill('\0');
  std::memcpy(host_buffer.data(), host.data(), host.size());
  port = applied.port;
  serial_port = applied.serial_port;
  baud_rate = applied.baud_rate;
  connect_timeout_ms = static_cast<std::int32_t>(applied.connect_timeout_ms & 0xFFFFFFFF);
  attempt_budget = applied.attempt_budget;
  auto_reconnect = applied.auto_reconnect;
}

kv::proxy::ProxySettings ProxyViewModel::edited_settings() const {
  kv::proxy::ProxySettings out;
  out.transport = transport;
  out.host = buffer_text(host_buffer);
  // A port outside 1 to 65535 falls back to the applied one before the narrowing cast: 70000 would
  // otherwise wrap to 4464.
  out.port = port >= 1 && port <= 65535 ? static_cast<std::uint16_t>(port) : applied.port;
  out.serial_port = serial_port;
  out.baud_rate = baud_rate >= 1 ? baud_rate : applied.baud_rate;
  out.connect_timeout_ms = connect_timeout_ms >= 1 ? connect_timeout_ms : 0;
  out.attempt_budget = attempt_budget >= 1 ? attempt_budget : 0;
  out.auto_reconnect = auto_reconnect;
  return out;
}

void ProxyViewModel::apply_settings() {
  auto settings = edited_settings();
  service_.apply_settings(settings);
  applied = std::move(settings);
}

void ProxyViewModel::refresh_serial_ports() {
  const auto ports = list_ports_ ? list_ports_() : std::vector<kv::network::SerialPortInfo>{};
  serial_ports.clear();
  for (const auto& info : ports) {
    if (is_bluetooth_port(info)) continue;
    std::string label = info.description;
    for (auto& c : label) {
      const auto byte = static_cast<unsigned char>(c);
      // Bytes outside printable ASCII become one space each, so a two-byte UTF-8 character leaves
      // two spaces. The port name itself is kept unchanged, since it is matched against
      // serial_port.
      if (byte < 0x20 || byte > 0x7E) c = ' ';
    }
    serial_ports.push_back({info.port, std::move(label)});
  }
  // With no ports listed the chosen serial_port stays, so a device that is briefly unplugged does
  // not lose its setting.
  if (serial_ports.empty()) return;
  const bool present = std::any_of(serial_ports.begin(), serial_ports.end(),
                                   [&](const SerialPortEntry& e) { return e.port == serial_port; });
  if (!present) serial_port = serial_ports.back().port;
}

std::vector<kv::proxy::ProxyLogEntry> ProxyViewModel::refresh_log() {
  auto slice = service_.log_entries_since(last_seq_, kMaxEntries);
  // The next call asks for entries after this number; without moving it, the same entries would be
  // appended again.
  last_seq_ = slice.last_sequence;
  // Never join entries across a gap the log no longer holds.
  if (slice.missed > 0) log_entries_.clear();
  for (auto& entry : slice.entries) log_entries_.push_back(std::move(entry));
  while (log_entries_.size() > kMaxEntries) log_entries_.pop_front();
  if (log_entries_.empty()) return {};

  const std::string filter = buffer_text(log_filter);
  // The lowered filter is kept between calls and recomputed when the text differs. An empty filter
  // leaves the cache alone, as the loop below then skips the text test.
  if (!filter.empty() && filter != filter_text_) {
    filter_text_ = filter;
    filter_lower_ = lowered(filter);
  }
  std::vector<kv::proxy::ProxyLogEntry> rows;
  // Walking from the newest entry makes the row limit drop the oldest matches; the reverse
  // afterwards restores oldest-first order.
  for (auto it = log_entries_.rbegin(); it != log_entries_.rend() && rows.size() < kMaxRows; ++it) {
    using kv::proxy::ProxyLogKind;
    const ProxyLogKind kind = it->kind;
    if (log_direction == ProxyLogDirection::rx_only && kind != ProxyLogKind::rx) continue;
    if (log_direction == ProxyLogDirection::tx_only && kind != ProxyLogKind::tx) continue;
    if (log_direction == ProxyLogDirection::system_only && kind != ProxyLogKind::system) continue;
    if (!filter.empty() && lowered(it->text).find(filter_lower_) == std::string::npos) continue;
    rows.push_back(*it);
  }
  std::reverse(rows.begin(), rows.end());
  return rows;
}

void ProxyViewModel::request_pick_raw_save_path() {
  dialogs_.show({FileDialogKind::save_proxy_log, raw_save_path, "Save proxy raw log..."},
                [this](std::optional<std::filesystem::path> path) {
                  // A dialog closed without a choice yields no path and leaves the earlier one in
                  // place.
                  if (path) raw_save_path = std::move(*path);
                });
}

}  // namespace kv::editor
