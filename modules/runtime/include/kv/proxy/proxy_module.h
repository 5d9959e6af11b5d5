#pragma once

// The proxy workspace's data-source module. While attached it owns the chain that turns relayed
// traffic into scans and sensor information (a pass-through runner, the sniffer, a scan
// provider, an observer feeding the pipeline) and the relay, which it installs as the emulated
// server's request handler. The log, the raw recorder, the settings and the callbacks outlive a
// detach.
//
// Threads: the pipeline calls the module operations; the UI thread set_settings,
// set_on_changed and the readers; the relay, sniffer and provider run on the network thread.
// The module adds no lock of its own.

#include <functional>
#include <memory>
#include <string_view>

// Standard headers first: asio decides on its aligned allocation from what they define.
#include <asio/io_context.hpp>

#include "kv/network/request_handler.h"
#include "kv/proxy/proxy_log.h"
#include "kv/proxy/proxy_relay.h"
#include "kv/proxy/proxy_settings.h"
#include "kv/proxy/proxy_sniffer.h"
#include "kv/runtime/data_source_module.h"
#include "kv/runtime/mode_id.h"

namespace kv::proxy {

// The log's bounds and the raw tail's length.
inline constexpr std::size_t kProxyLogEntries = 10000;
inline constexpr std::size_t kProxyLogPayloadBytes = 16'777'216;
inline constexpr std::size_t kProxyRawLines = 200;

class ProxyModule final : public kv::runtime::IDataSourceModule {
 public:
  using InstallHandler = std::function<void(std::shared_ptr<kv::network::IRequestHandler>)>;
  using IoFrameCallback = std::function<void(const kv::devices::zeva::IoFrame&)>;

  ProxyModule(asio::io_context& io, InstallHandler install_handler,
              std::function<void()> on_changed);
  ~ProxyModule() override;
  ProxyModule(const ProxyModule&) = delete;
  ProxyModule& operator=(const ProxyModule&) = delete;

  kv::runtime::ModeId kind() const override { return kv::runtime::ModeId::Proxy; }
  std::string_view name() const override { return "Proxy"; }
  kv::core::Result<kv::runtime::ModuleAttachment> on_attach(
      const kv::runtime::ModuleContext& context,
      const kv::devices::DeviceProfile& profile) override;
  void on_detach() override;

  // Applies at the relay's next link; the current one is not touched.
  void set_settings(ProxySettings settings);
  // While no relay exists the module's, otherwise the relay's.
  ProxySettings settings() const;
  void set_on_changed(std::function<void()> on_changed);
  // Set before the workspace is first attached; an attached module keeps the earlier one.
  void set_io_frame_callback(IoFrameCallback callback) { io_frame_ = std::move(callback); }

  const std::shared_ptr<ProxyRequestHandler>& relay() const { return relay_; }
  ProxySniffer* sniffer() const { return sniffer_.get(); }
  ProxyLog& log() { return log_; }
  ProxyRawRecorder& raw_recorder() { return raw_; }

 private:
  asio::io_context& io_;
  InstallHandler install_handler_;
  std::function<void()> on_changed_;
  IoFrameCallback io_frame_;
  ProxyLog log_{kProxyLogEntries, kProxyLogPayloadBytes};
  ProxyRawRecorder raw_{kProxyRawLines};
  ProxySettings settings_;
  std::unique_ptr<kv::simulation::PassthroughRunner> runner_;
  std::unique_ptr<IProxyObserver> observer_;
  std::unique_ptr<ProxySniffer> sniffer_;
  std::unique_ptr<ProxyScanProvider> provider_;
  std::shared_ptr<ProxyRequestHandler> relay_;
};

}  // namespace kv::proxy
