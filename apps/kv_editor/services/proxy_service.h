#pragma once
// The editor's handle on the proxy workspace: the relay's state, the upstream settings (kept in
// proxy.json), opening and closing the upstream, the proxy log and its file, the raw recorder
// and the sensor replies seen on the wire. The log and the raw recorder belong to the module,
// so they work in every workspace; the relay and the sniffer exist only while attached.
//
// Threads: operations on the UI thread. `changed` fires on the UI thread and on the network
// thread, maybe at once: its emissions and subscriptions (connect_changed) are serialised, and
// subscribers must do only thread-safe work.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/core/result.h"
#include "kv/proxy/proxy_module.h"
#include "services/signal.h"
#include "settings/proxy_settings_store.h"

namespace kv::editor {

class IProxyService {
 public:
  virtual ~IProxyService() = default;
  // All zero and empty without a relay.
  virtual kv::proxy::ProxyStatus status() const = 0;
  virtual kv::proxy::ProxySettings settings() const = 0;
  // Stores and saves proxy.json at once; applies at the next upstream link.
  virtual void apply_settings(kv::proxy::ProxySettings settings) = 0;
  virtual void drop_client() = 0;
  virtual void open_upstream() = 0;
  virtual void close_upstream() = 0;
  virtual std::vector<kv::proxy::ProxyLogEntry> log_tail(std::size_t n) const = 0;
  virtual kv::proxy::ProxyLogSlice log_entries_since(std::uint64_t sequence,
                                                     std::size_t max) const = 0;
  // The sniffed reply to "VV", "PP" or "II" (the text's first two characters); else none.
  virtual std::optional<kv::devices::ZevaReply> sensor_info(std::string_view command) const = 0;
  virtual kv::core::Result<void> start_log_recording(std::filesystem::path path) = 0;
  virtual void stop_log_recording() = 0;
  virtual bool log_recording_active() const = 0;
  virtual std::string log_recording_path() const = 0;
  virtual kv::core::Result<void> start_raw_recording(std::filesystem::path path) = 0;
  virtual void stop_raw_recording() = 0;
  virtual bool raw_recording_active() const = 0;
  virtual std::string raw_recording_path() const = 0;
  virtual std::uint64_t raw_bytes_written() const = 0;
  virtual std::uint64_t raw_dropped() const = 0;
  virtual std::vector<std::string> raw_tail(std::size_t n) const = 0;
  // Subscribe through connect_changed, which is safe against an emission on another thread.
  virtual Signal<>& changed() = 0;
  virtual Connection connect_changed(Signal<>::Callback callback) = 0;
};

class ProxyServiceImpl final : public IProxyService {
 public:
  // Hands the store's settings to the module and installs the change callback in it.
  ProxyServiceImpl(kv::proxy::ProxyModule& module, IProxySettingsStore& store);
  // Removes the change callback from the module, so no emission can reach a freed service.
  ~ProxyServiceImpl() override;
  ProxyServiceImpl(const ProxyServiceImpl&) = delete;
  ProxyServiceImpl& operator=(const ProxyServiceImpl&) = delete;

  kv::proxy::ProxyStatus status() const override;
  kv::proxy::ProxySettings settings() const override;
  void apply_settings(kv::proxy::ProxySettings settings) override;
  void drop_client() override;
  void open_upstream() override;
  void close_upstream() override;
  std::vector<kv::proxy::ProxyLogEntry> log_tail(std::size_t n) const override;
  kv::proxy::ProxyLogSlice log_entries_since(std::uint64_t sequence,
                                             std::size_t max) const override;
  std::optional<kv::devices::ZevaReply> sensor_info(std::string_view command) const override;
  kv::core::Result<void> start_log_recording(std::filesystem::path path) override;
  void stop_log_recording() override;
  bool log_recording_active() const override;
  std::string log_recording_path() const override;
  kv::core::Result<void> start_raw_recording(std::filesystem::path path) override;
  void stop_raw_recording() override;
  bool raw_recording_active() const override;
  std::string raw_recording_path() const override;
  std::uint64_t raw_bytes_written() const override;
  std::uint64_t raw_dropped() const override;
  std::vector<std::string> raw_tail(std::size_t n) const override;
  Signal<>& changed() override { return changed_; }
  Connection connect_changed(Signal<>::Callback callback) override;

 private:
  void emit_changed_();

  kv::proxy::ProxyModule& module_;
  IProxySettingsStore& store_;
  // Recursive: a subscriber may close the upstream, whose callback emits again on this thread.
  std::recursive_mutex signal_mutex_;
  Signal<> changed_;
};

}  // namespace kv::editor
