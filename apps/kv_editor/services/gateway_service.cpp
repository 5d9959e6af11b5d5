/*
 * Keeps the last requested endpoint, mode and window in a mutex-guarded box and drives the gateway
 * module from it. Connecting and changing the mode or window all end in start_, which stores the
 * configuration, hands it to the module and then emits the change signal. The status joins the
 * stored values with live ones read from the module while it has a connection. The box is held by
 * shared pointer so that an IP change finishing on the network thread can correct the host, or
 * notice that the service has gone.
 */
#include "services/gateway_service.h"

#include <utility>

#include <fmt/format.h>

#include "settings/gateway_settings_file.h"

namespace kv::editor {

GatewayState condense_gateway_phase(kv::devices::GatewayPhase phase) {
  using kv::devices::GatewayPhase;
  switch (phase) {
    case GatewayPhase::NotStarted:
      return GatewayState::idle;
    case GatewayPhase::Connecting:
    case GatewayPhase::InHandshake:
      return GatewayState::connecting;
    case GatewayPhase::Complete:
      return GatewayState::streaming;
    case GatewayPhase::Interrupted:
      return GatewayState::error;
    default:
      return GatewayState::gave_up;
  }
}

std::string dotted_ipv4(std::uint32_t word) {
  return fmt::format("{}.{}.{}.{}", word & 0xFFU, (word >> 8) & 0xFFU, (word >> 16) & 0xFFU,
                     (word >> 24) & 0xFFU);
}

namespace {
// Lowest byte first, the order dotted_ipv4 prints: 0x04030201 becomes {1, 2, 3, 4}, so the host
// stored for an IP change and the address handed to the module agree.
std::array<std::uint8_t, 4> octets_of(std::uint32_t word) {
  return {static_cast<std::uint8_t>(word & 0xFFU), static_cast<std::uint8_t>((word >> 8) & 0xFFU),
          static_cast<std::uint8_t>((word >> 16) & 0xFFU),
          static_cast<std::uint8_t>((word >> 24) & 0xFFU)};
}
}  // namespace

GatewayServiceImpl::GatewayServiceImpl(kv::runtime::modules::GatewayModule& module)
    : module_(module) {}

void GatewayServiceImpl::seed_from_settings(const GatewaySettings& settings) {
  std::lock_guard lock(box_->mutex);
  // start_ sets this flag, so a mode or window change ends seeding just as a connect does.
  if (box_->connected_once) return;
  box_->stored.transport = settings.transport;
  box_->stored.host = settings.host;
  box_->stored.port = settings.port;
  box_->stored.serial_port = settings.serial_port;
  box_->stored.baud_rate = settings.baud_rate;
  box_->stored.mode = settings.mode;
  box_->stored.window = {settings.scan_start_step, settings.scan_end_step, settings.scan_cluster,
                         settings.scan_skip};
}

GatewayStatus GatewayServiceImpl::status() const {
  GatewayStatus status;
  {
    // The lock covers only the copy. The module is not called under this mutex anywhere in the
    // class, because the IP change's completion takes the same mutex on the network thread.
    std::lock_guard lock(box_->mutex);
    status = box_->stored;
  }
  // The live fields of the stored status are never written, so without a connection they keep
  // their defaults: idle, no text, zero reconnects and no connected-since time.
  if (!module_.has_connection()) return status;
  status.state = condense_gateway_phase(connection_phase());
  status.status_text = module_.status_message();
  status.reconnect_count = module_.transport_reconnects();
  status.connected_since_ns = module_.transport_connected_since();
  return status;
}

kv::devices::GatewayPhase GatewayServiceImpl::connection_phase() const {
  if (!module_.has_connection()) return kv::devices::GatewayPhase::NotStarted;
  return module_.phase();
}

void GatewayServiceImpl::start_(kv::devices::GatewayConfig config) {
  {
    // The values are copied before config is moved into the module. The scope ends before the
    // signal is emitted, since a subscriber calling status() would otherwise lock a non-recursive
    // mutex twice.
    std::lock_guard lock(box_->mutex);
    box_->stored.transport = config.transport;
    box_->stored.host = config.host;
    box_->stored.port = config.port;
    box_->stored.serial_port = config.serial_port;
    box_->stored.baud_rate = config.baud_rate;
    box_->stored.mode = config.mode;
    box_->stored.window = config.window();
    box_->connected_once = true;
  }
  // Without an attached workspace the module only keeps the configuration.
  module_.set_config(std::move(config));
  changed_.emit();
}

void GatewayServiceImpl::connect(kv::devices::GatewayConfig config) { start_(std::move(config)); }

void GatewayServiceImpl::disconnect() {
  // The stored endpoint, mode and window are left alone, so a later set_mode or set_scan_window
  // connects to the same place again.
  if (auto* provider = module_.provider()) provider->reset();
  module_.stop_connection();
  changed_.emit();
}

kv::devices::GatewayConfig GatewayServiceImpl::current_config() const {
  std::lock_guard lock(box_->mutex);
  // Starts from the defaults, so a field of the connect() configuration that is not copied below
  // does not carry over to a restart.
  kv::devices::GatewayConfig config;
  config.transport = box_->stored.transport;
  config.host = box_->stored.host;
  config.port = box_->stored.port;
  config.serial_port = box_->stored.serial_port;
  config.baud_rate = box_->stored.baud_rate;
  config.mode = box_->stored.mode;
  config.set_window(box_->stored.window);
  return config;
}

void GatewayServiceImpl::set_mode(kv::devices::GatewayScanMode mode) {
  {
    std::lock_guard lock(box_->mutex);
    box_->stored.mode = mode;
  }
  // The lock has to be released by now, as current_config() and start_ each take it again. An
  // unchanged mode restarts the connection too.
  start_(current_config());
}

void GatewayServiceImpl::set_scan_window(kv::devices::GatewayScanWindow window) {
  {
    std::lock_guard lock(box_->mutex);
    box_->stored.window = window;
  }
  start_(current_config());
}

void GatewayServiceImpl::request_ip_change(IpChangeRequest request, IpChangeCallback done) {
  {
    std::lock_guard lock(box_->mutex);
    // Stored before the scanner has answered, so status() and a restart use the new address at
    // once; the completion below takes it back on an error.
    box_->stored.host = dotted_ipv4(request.address);
  }
  changed_.emit();
  kv::devices::IpChangeRequest change;
  change.address = octets_of(request.address);
  change.netmask = octets_of(request.netmask);
  change.gateway = octets_of(request.gateway);
  // Runs on the network thread, possibly after this service is gone; the module outlives it.
  auto finish = [weak = std::weak_ptr<Box>(box_), module = &module_,
                 done = std::move(done)](std::optional<std::string> error) {
    if (error) {
      // The module keeps the old host until the scanner has echoed the new one; the next
      // connect must go where the module points, not to an address the scanner never took.
      const std::string host = module->config().host;
      // An expired box means the service was destroyed: only the host correction is skipped.
      if (const auto box = weak.lock()) {
        std::lock_guard lock(box->mutex);
        box->stored.host = host;
      }
    }
    // Called outside the lock, on success and failure alike, and even when the box has gone.
    if (done) done(std::move(error));
  };
  module_.request_ip_change(change, std::move(finish));
}

void GatewayServiceImpl::reboot_sensor() {
  changed_.emit();
  module_.reboot();
}

std::optional<kv::devices::GatewayIdentity> GatewayServiceImpl::identity() const {
  auto id = module_.identity();
  // One filled text is enough to report an identity; none is returned only when all five are
  // empty.
  if (id.vendor.empty() && id.product.empty() && id.firmware.empty() && id.protocol.empty() &&
      id.serial.empty()) {
    return std::nullopt;
  }
  return id;
}

std::optional<kv::devices::GatewayGeometry> GatewayServiceImpl::geometry() const {
  if (!module_.has_connection()) return std::nullopt;
  const auto g = module_.geometry();
  // A record without any sign of real values counts as no geometry. One sign is enough: steps 0 to
  // 100 pass on the range alone, while an all-zero record gives none.
  if (g.total_steps > 0 || g.motor_speed > 0 || g.min_distance != 0 || g.max_distance != 0 ||
      g.start_step < g.end_step) {
    return g;
  }
  return std::nullopt;
}

std::uint16_t GatewayServiceImpl::supported_scan_commands() const {
  // Zero also stands for no connection, so the value alone does not tell that apart from a module
  // reporting zero.
  return module_.has_connection() ? module_.scan_support() : std::uint16_t{0};
}

}  // namespace kv::editor
