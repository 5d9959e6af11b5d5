/*
 * Assembles the proxy mode on attach and takes it apart on detach. The relay feeds upstream lines
 * to the sniffer, which works with the runner, the provider and an observer that passes identity,
 * geometry and IO frames to callbacks. These parts are joined by bare pointers and references, so
 * the order of building and release matters. Settings and both logs belong to the module and
 * outlast an attachment.
 */
#include "kv/proxy/proxy_module.h"

#include <utility>

namespace kv::proxy {
namespace {

// Hands what the sniffer learns to the pipeline. Scans reach it through the runner instead.
class PipelineObserver final : public IProxyObserver {
 public:
  PipelineObserver(std::function<void(const kv::devices::GatewayIdentity&)> identity,
                   std::function<void(const kv::devices::GatewayGeometry&)> geometry,
                   std::function<void(const kv::devices::zeva::IoFrame&)> io_frame)
      : identity_(std::move(identity)),
        geometry_(std::move(geometry)),
        io_frame_(std::move(io_frame)) {}

  void on_scan(const kv::devices::ScanResult&) override {}
  void on_identity(const kv::devices::GatewayIdentity& identity) override {
    if (identity_) identity_(identity);
  }
  void on_geometry(const kv::devices::GatewayGeometry& geometry) override {
    if (geometry_) geometry_(geometry);
  }
  void on_io_frame(const kv::devices::zeva::IoFrame& io) override {
    if (io_frame_) io_frame_(io);
  }

 private:
  std::function<void(const kv::devices::GatewayIdentity&)> identity_;
  std::function<void(const kv::devices::GatewayGeometry&)> geometry_;
  std::function<void(const kv::devices::zeva::IoFrame&)> io_frame_;
};

}  // namespace

ProxyModule::ProxyModule(asio::io_context& io, InstallHandler install_handler,
                         std::function<void()> on_changed)
    : io_(io), install_handler_(std::move(install_handler)), on_changed_(std::move(on_changed)) {}

ProxyModule::~ProxyModule() {
  if (relay_) on_detach();
}

kv::core::Result<kv::runtime::ModuleAttachment> ProxyModule::on_attach(
    const kv::runtime::ModuleContext& context, const kv::devices::DeviceProfile& profile) {
  // relay_ marks the attached state; a second attach fails here before it touches the running
  // parts.
  if (relay_)
    return kv::core::make_invalid_argument_error("ProxyModule::on_attach: already attached");

  runner_ = std::make_unique<kv::simulation::PassthroughRunner>();
  if (context.scan_publisher != nullptr) {
    runner_->set_publisher(context.scan_publisher,
                           static_cast<std::int32_t>(kv::runtime::ModeId::Proxy));
  }
  if (context.scan_listeners != nullptr) {
    for (const auto& listener : *context.scan_listeners) runner_->add_listener(listener);
  }
  sniffer_ = std::make_unique<ProxySniffer>(*runner_, context.time_source);
  provider_ = std::make_unique<ProxyScanProvider>(context.time_source);
  sniffer_->set_provider(provider_.get());

  observer_ = std::make_unique<PipelineObserver>(
      [listener = context.identity_listener](const kv::devices::GatewayIdentity& identity) {
        // The wrapper itself is never empty, so a missing listener has to be caught here. The
        // pointer refers to this call's argument.
        if (listener) listener(&identity);
      },
      [listener = context.geometry_listener](const kv::devices::GatewayGeometry& geometry) {
        if (listener) listener(&geometry);
      },
      [callback = io_frame_](const kv::devices::zeva::IoFrame& io) {
        if (callback) callback(io);
      });
  sniffer_->set_observer(observer_.get());

  relay_ =
      std::make_shared<ProxyRequestHandler>(io_, settings_, *sniffer_, log_, on_changed_, &raw_);
  // Handed out last, since sessions may reach the relay as soon as the handler has it.
  if (install_handler_) install_handler_(relay_);

  kv::runtime::ModuleAttachment attachment;
  // Bare pointers: they are good only until on_detach() resets their owners.
  attachment.provider = provider_.get();
  attachment.runner = runner_.get();
  attachment.profile = profile;
  return attachment;
}

void ProxyModule::on_detach() {
  // The server stops handing sessions to the relay before it is shut down.
  if (install_handler_) install_handler_(nullptr);
  if (relay_) {
    // The relay's settings are taken back before it goes, so the next attach starts from them.
    // detach() has to follow shutdown(): once detached, the relay neither closes its client in
    // shutdown() nor reports the change.
    settings_ = relay_->settings();
    relay_->shutdown();
    relay_->drop_client();
    // Sessions opened earlier may keep the relay alive; they must not reach what goes below.
    relay_->detach();
  }
  relay_.reset();
  if (sniffer_) {
    sniffer_->set_provider(nullptr);
    sniffer_->set_observer(nullptr);
  }
  sniffer_.reset();
  provider_.reset();
  runner_.reset();
  observer_.reset();
  // Stopped after the relay, so that its closing status lines still reach a running recording.
  log_.stop_recording();
  raw_.stop_recording();
}

// A link already open keeps its values; the relay reads the new ones when it next creates a
// transport.
void ProxyModule::set_settings(ProxySettings settings) {
  settings_ = settings;
  if (relay_) relay_->set_settings(std::move(settings));
}

ProxySettings ProxyModule::settings() const { return relay_ ? relay_->settings() : settings_; }

// While attached, this waits for callbacks running on other threads, so the old one is finished on
// return. The caller must hold no lock that such a callback needs.
void ProxyModule::set_on_changed(std::function<void()> on_changed) {
  on_changed_ = on_changed;
  if (relay_) relay_->set_on_changed(std::move(on_changed));
}

}  // namespace kv::proxy
