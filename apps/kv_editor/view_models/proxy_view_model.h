#pragma once
// The model behind the proxy workspace's panels: the upstream settings being edited and those
// last applied, the serial port list, the proxy log rows with their filters and the raw
// recording's path. UI thread, except the change subscription, which may run on the network
// thread and only raises `dirty`.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kv/network/serial_port_list.h"
#include "services/file_dialogs.h"
#include "services/proxy_service.h"

namespace kv::editor {

struct SerialPortEntry {
  std::string port;
  std::string label;

  friend bool operator==(const SerialPortEntry&, const SerialPortEntry&) = default;
};

// The log table's direction filter, numbered as its "Dir" choice lists it.
enum class ProxyLogDirection : std::uint8_t { all = 0, rx_only = 1, tx_only = 2, system_only = 3 };

// Whether the port's name or description mentions "bluetooth" in any ASCII letter case.
bool is_bluetooth_port(const kv::network::SerialPortInfo& info);

class ProxyViewModel {
 public:
  static constexpr std::size_t kMaxEntries = 4096;
  static constexpr std::size_t kMaxRows = 1024;
  using PortLister = std::function<std::vector<kv::network::SerialPortInfo>()>;

  // Reads the service's settings into the edit fields and subscribes to its changes.
  ProxyViewModel(
      IProxyService& service, IFileDialogs& dialogs,
      PortLister list_ports = [] { return kv::network::list_serial_ports(); });

  void reload_settings();
  kv::proxy::ProxySettings edited_settings() const;
  void apply_settings();
  void refresh_serial_ports();
  // The log table's rows, oldest first: at most 1024, after the direction and text filters.
  std::vector<kv::proxy::ProxyLogEntry> refresh_log();
  void request_pick_raw_save_path();

  // Edit fields of the upstream.
  kv::network::TransportKind transport = kv::network::TransportKind::Tcp;
  std::array<char, 64> host_buffer{};
  std::int32_t port = 0;
  std::string serial_port;
  std::int32_t baud_rate = 115200;
  std::int32_t connect_timeout_ms = 0;
  std::int32_t attempt_budget = 0;
  bool auto_reconnect = true;
  // Whether the idle connection panel shows the endpoint editor under its start card; an
  // active link closes it for the next idle spell.
  bool endpoint_editor_open = false;
  // The log table's view state.
  std::array<char, 128> log_filter{};
  ProxyLogDirection log_direction = ProxyLogDirection::all;
  bool log_autoscroll = true;
  bool raw_autoscroll = true;
  std::filesystem::path raw_save_path;
  kv::proxy::ProxySettings applied;
  std::vector<SerialPortEntry> serial_ports;
  std::atomic<bool> dirty{false};

  const std::deque<kv::proxy::ProxyLogEntry>& log_entries() const { return log_entries_; }
  std::uint64_t last_seq() const { return last_seq_; }

 private:
  IProxyService& service_;
  IFileDialogs& dialogs_;
  PortLister list_ports_;
  Connection subscription_;
  std::string filter_lower_;
  std::string filter_text_;
  std::deque<kv::proxy::ProxyLogEntry> log_entries_;
  std::uint64_t last_seq_ = 0;
};

}  // namespace kv::editor
