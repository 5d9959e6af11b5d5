/*
 * Joins a network scanner connection to the runtime's scan pipeline. on_attach builds the clock,
 * provider, runner, bridge and connection, and set_config then starts the connection. Events come
 * back through the Bridge, which reaches the module through a pointer guarded by its mutex and
 * cleared on detach. A scan updates the provider, is converted and stamped with the local time,
 * feeds the motor's speed, and goes to the runner and the optional stream hub. The bridge also
 * keeps the arrival times from which link_stats derives its figures.
 */
#include "kv/runtime/gateway_module.h"

#include <utility>

#include "measured_rotor.h"

namespace kv::runtime::modules {

using kv::devices::GatewayPhase;

GatewayModule::GatewayModule() = default;

// The connection shares ownership of the bridge, which points back at this module, so that pointer
// has to be cleared before the members are destroyed.
GatewayModule::~GatewayModule() { on_detach(); }

kv::core::Result<ModuleAttachment> GatewayModule::on_attach(
    const ModuleContext& context, const kv::devices::DeviceProfile& profile) {
  time_source_ = context.time_source;
  motor_ = context.motor;
  reply_listener_ = context.reply_listener;
  geometry_listener_ = context.geometry_listener;
  identity_listener_ = context.identity_listener;
  io_frame_observer_ = context.io_frame_observer;
  detail::follow_measured_speed(motor_, profile.timing.scan_rpm);
  clock_.emplace(time_source_.get(), motor_, profile, time_source_ ? time_source_->now() : 0);
  provider_ = std::make_unique<kv::devices::NetworkScanProvider>(time_source_);
  // Without gateway streaming the hub stays null, also after an earlier attachment that had one,
  // and the attachment carries that null.
  stream_hub_.reset();
  if (context.gateway_streaming) stream_hub_ = std::make_unique<kv::devices::StreamHub>(profile);
  runner_ = std::make_unique<kv::simulation::PassthroughRunner>();
  if (context.scan_publisher != nullptr) runner_->set_publisher(context.scan_publisher, 2);
  if (context.scan_listeners != nullptr) {
    for (const auto& listener : *context.scan_listeners) runner_->add_listener(listener);
  }
  // An earlier bridge may still be held by its connection; once detached, its late events find no
  // module and do nothing.
  if (bridge_) bridge_->detach();
  bridge_ = std::make_shared<Bridge>(this);
  if (connection_) connection_.stop();
  // Built but not connected: nothing reaches the real scanner until set_config.
  connection_ = kv::devices::GatewayConnection::create(context.io, bridge_);

  // These pointers lead to objects the module owns. on_detach destroys them, so the attachment
  // must not be used after it.
  return ModuleAttachment{provider_.get(), runner_.get(), &*clock_, stream_hub_.get(), profile};
}

void GatewayModule::on_detach() {
  // The provider doubles as the mark of being attached, which makes a second call, such as the
  // destructor's after an explicit detach, do nothing.
  if (!provider_) return;
  // From here the network thread's events do nothing; a scan in progress finishes first.
  if (bridge_) bridge_->detach();
  connection_.stop();
  connection_ = {};
  bridge_.reset();
  runner_.reset();
  stream_hub_.reset();
  clock_.reset();
  provider_.reset();
  motor_ = nullptr;
  time_source_.reset();
  // The bridge copies these listeners under its mutex and only while its module pointer is set, so
  // after the detach above it no longer reads them.
  reply_listener_ = nullptr;
  geometry_listener_ = nullptr;
  identity_listener_ = nullptr;
  io_frame_observer_ = nullptr;
  // The count covers one attachment; a new set_config does not reset it.
  interruptions_.store(0);
  std::lock_guard lock(reply_mutex_);
  info_replies_ = {};
}

// Empty until such a reply has arrived. A reply outlives an interrupted link and is dropped by
// on_detach. The mutex is needed because the bridge stores replies while callers read them.
std::optional<kv::devices::ZevaReply> GatewayModule::last_info_reply(InfoReply which) const {
  std::lock_guard lock(reply_mutex_);
  return info_replies_.at(static_cast<std::size_t>(which));
}

void GatewayModule::store_info_reply(InfoReply which, const kv::devices::ZevaReply& reply) {
  std::lock_guard lock(reply_mutex_);
  info_replies_.at(static_cast<std::size_t>(which)) = reply;
}

// The configuration is stored even when nothing is attached, and it outlives a detach. Attaching
// does not start the connection with it, so set_config must be called again after each attach.
void GatewayModule::set_config(kv::devices::GatewayConfig config) {
  {
    std::lock_guard lock(config_->mutex);
    // Copied here because the original is moved into the connection below. The lock ends with this
    // block and is not held while the connection starts.
    config_->config = config;
  }
  if (provider_) provider_->reset();
  if (connection_) connection_.start(std::move(config));
}

kv::devices::GatewayConfig GatewayModule::config() const {
  std::lock_guard lock(config_->mutex);
  return config_->config;
}

void GatewayModule::request_ip_change(kv::devices::IpChangeRequest request,
                                      kv::devices::GatewayConnection::IpChangeCallback done) {
  if (!connection_) {
    if (done) done(std::string("not_attached"));
    return;
  }
  // The stored host follows the scanner only once it has echoed the new address: a refused
  // or unconfirmed change leaves the configuration pointing where the scanner still is.
  const std::string host = kv::devices::format_ipv4(request.address);
  // Captures the configuration box and a copy of the connection handle instead of this, so the
  // completion does not go through the module.
  auto finish = [box = config_, connection = connection_, host,
                 done = std::move(done)](std::optional<std::string> error) {
    // An error alone does not settle it: when the connection already reports the new host, the
    // stored host follows, and the callback still receives the error.
    if (!error || connection.host() == host) {
      std::lock_guard lock(box->mutex);
      box->config.host = host;
    }
    if (done) done(std::move(error));
  };
  connection_.request_ip_change(request, std::move(finish));
}

void GatewayModule::reboot() {
  if (connection_) connection_.reboot();
}

void GatewayModule::stop_connection() {
  if (connection_) connection_.stop();
}

kv::devices::GatewayGeometry GatewayModule::geometry() const {
  return connection_ ? connection_.geometry() : kv::devices::GatewayGeometry{};
}

std::uint16_t GatewayModule::scan_support() const {
  return connection_ ? connection_.scan_support() : std::uint16_t{0};
}

std::uint64_t GatewayModule::transport_reconnects() const {
  return connection_ ? connection_.transport_reconnects() : 0;
}

std::optional<std::int64_t> GatewayModule::transport_connected_since() const {
  return connection_ ? connection_.transport_connected_since() : std::nullopt;
}

std::uint32_t GatewayModule::transport_attempts() const {
  return connection_ ? connection_.transport_attempts() : 0;
}

std::uint32_t GatewayModule::transport_attempt_budget() const {
  return connection_ ? connection_.transport_attempt_budget() : 0;
}

std::string GatewayModule::status_message() const {
  return connection_ ? connection_.status_text() : std::string{};
}

kv::devices::GatewayIdentity GatewayModule::identity() const {
  return connection_ ? connection_.identity() : kv::devices::GatewayIdentity{};
}

kv::devices::GatewayPhase GatewayModule::phase() const { return connection_.phase(); }

std::vector<kv::devices::GatewayWireEvent> GatewayModule::wire_log() const {
  return connection_ ? connection_.wire_log() : std::vector<kv::devices::GatewayWireEvent>{};
}

// Without a bridge or a time source the frame figures keep their defaults, while the interruption
// count and handshake time are still filled in.
GatewayModule::LinkStats GatewayModule::link_stats() const {
  LinkStats stats;
  if (bridge_ && time_source_) {
    const std::int64_t now = time_source_->now();
    stats.frames_last_second = bridge_->frames_within_second(now);
    if (const auto last = bridge_->last_frame_ns()) {
      const std::int64_t ms = (now - *last) / 1'000'000;
      // The time is read before the bridge is asked, so a frame can arrive in between: now at 5000
      // ms and a frame at 5002 ms give -2, reported as 0.
      stats.ms_since_last_frame = ms < 0 ? 0 : ms;
    }
  }
  stats.interruptions = interruptions_.load();
  stats.handshake_ms = connection_ ? connection_.handshake_ms() : 0;
  return stats;
}

// ---- Bridge ----

void GatewayModule::Bridge::detach() {
  // on_scan holds this mutex while it delivers, so the call blocks until that delivery ends.
  std::lock_guard lock(mutex_);
  module_ = nullptr;
}

// Complete hands the requested window to the provider and leaves the listeners alone. Any other
// phase tells them with a null that their last value no longer holds, and Interrupted is counted
// as well.
void GatewayModule::Bridge::on_state(GatewayPhase phase, std::string_view) {
  guard_.run([&] {
    std::function<void(const kv::devices::ZevaReply*)> reply;
    std::function<void(const kv::devices::GatewayGeometry*)> geometry;
    std::function<void(const kv::devices::GatewayIdentity*)> identity;
    IoFrameObserver observer;
    {
      std::lock_guard lock(mutex_);
      if (module_ == nullptr) return;
      if (phase == GatewayPhase::Interrupted) module_->interruptions_.fetch_add(1);
      if (phase == GatewayPhase::Complete) {
        // Single-scan values must land on the steps the scanner was actually asked for.
        if (module_->provider_) {
          module_->provider_->set_requested_window(module_->connection_.requested_window());
        }
        return;
      }
      reply = module_->reply_listener_;
      geometry = module_->geometry_listener_;
      identity = module_->identity_listener_;
      observer = module_->io_frame_observer_;
    }
    // Called from copies after the lock is released, so a listener can ask for link_stats, which
    // takes the same mutex. In return a detach does not wait for these calls.
    if (reply) reply(nullptr);
    if (geometry) geometry(nullptr);
    if (identity) identity(nullptr);
    if (observer) observer(nullptr);
  });
}

void GatewayModule::Bridge::forward_reply(const kv::devices::ZevaReply* reply) {
  guard_.run([&] {
    std::function<void(const kv::devices::ZevaReply*)> listener;
    {
      std::lock_guard lock(mutex_);
      if (module_ == nullptr) return;
      listener = module_->reply_listener_;
    }
    if (listener) listener(reply);
  });
}

void GatewayModule::Bridge::keep_info_reply(InfoReply which, const kv::devices::ZevaReply& reply) {
  guard_.run([&] {
    // Lock order: the bridge's mutex first, then the module's reply mutex inside store_info_reply.
    // Taking them the other way round elsewhere could deadlock.
    std::lock_guard lock(mutex_);
    if (module_ != nullptr) module_->store_info_reply(which, reply);
  });
}

void GatewayModule::Bridge::on_identity(const kv::devices::GatewayIdentity& identity) {
  guard_.run([&] {
    std::function<void(const kv::devices::GatewayIdentity*)> listener;
    {
      std::lock_guard lock(mutex_);
      if (module_ == nullptr) return;
      listener = module_->identity_listener_;
    }
    if (listener) listener(&identity);
  });
}

void GatewayModule::Bridge::on_vv_reply(const kv::devices::ZevaReply& reply) {
  // Stored before it is forwarded, so a listener that asks for last_info_reply already sees this
  // reply.
  keep_info_reply(InfoReply::vv, reply);
  forward_reply(&reply);
}

void GatewayModule::Bridge::on_geometry(const kv::devices::GatewayGeometry& geometry) {
  guard_.run([&] {
    std::function<void(const kv::devices::GatewayGeometry*)> listener;
    {
      std::lock_guard lock(mutex_);
      if (module_ == nullptr) return;
      listener = module_->geometry_listener_;
    }
    if (listener) listener(&geometry);
  });
}

void GatewayModule::Bridge::on_pp_reply(const kv::devices::ZevaReply& reply) {
  keep_info_reply(InfoReply::pp, reply);
  forward_reply(&reply);
}

void GatewayModule::Bridge::on_ii_reply(const kv::devices::ZevaReply& reply) {
  keep_info_reply(InfoReply::ii, reply);
  forward_reply(&reply);
}

void GatewayModule::Bridge::on_scan(const kv::devices::zeva::DecodedScan& scan) {
  guard_.run([&] {
    IoFrameObserver observer;
    {
      std::lock_guard lock(mutex_);
      if (module_ == nullptr) return;
      observer = module_->io_frame_observer_;
    }
    // A scan without I/O data reports null, so the observer does not go on showing the values of
    // an earlier scan.
    if (observer) observer(scan.has_io ? &scan.io : nullptr);

    // Held while the scan is converted, delivered and streamed, so a detach waits for it.
    std::lock_guard lock(mutex_);
    // Read again, because the lock was released for the observer and a detach may have come in
    // between.
    GatewayModule* const module = module_;
    if (module == nullptr) return;
    if (module->provider_) module->provider_->update(scan);
    kv::devices::ScanResult result = kv::devices::to_scan_result(scan);
    const std::int64_t t = module->time_source_ ? module->time_source_->now() : 0;
    result.timestamp_ns = t;
    result.sensor_timestamp_ms = scan.timestamp;
    if (module->motor_ != nullptr) {
      if (has_last_frame_) {
        // The gap between two scans is taken as one revolution: 40 ms gives 60 / 0.04 = 1500 rpm.
        // The band lets through gaps between 5 ms and 1 s, that is speeds between 60 and 12000
        // rpm.
        const double dt = static_cast<double>(t - last_frame_ns_) / 1'000'000'000.0;
        // Outside this band the gap is a burst or a stall, not a revolution.
        if (dt > 0.005 && dt < 1.0) module->motor_->observe_rpm(t, 60.0 / dt);
      }
      last_frame_ns_ = t;
      has_last_frame_ = true;
      arrivals_[arrival_index_] = t;
      // The index names the slot to write next; once the ring is full, that slot holds the oldest
      // arrival.
      arrival_index_ = (arrival_index_ + 1) % kArrivals;
      if (arrival_count_ < kArrivals) ++arrival_count_;
    }
    // Whatever runs synchronously inside these two calls runs with the bridge's mutex held, the
    // one that link_stats and detach also take.
    if (module->runner_) module->runner_->deliver(result);
    if (module->stream_hub_) module->stream_hub_->on_boundary(result);
  });
}

// Walks back from the newest arrival and stops at the first one more than a second old, which
// relies on arrivals being stored in time order. The result cannot exceed kArrivals, however fast
// the scans come.
std::uint32_t GatewayModule::Bridge::frames_within_second(std::int64_t now_ns) const {
  std::lock_guard lock(mutex_);
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < arrival_count_; ++i) {
    // Adding kArrivals first keeps the unsigned sum from wrapping: with the index at 0 and i = 0
    // it gives the last slot.
    const std::size_t at = (arrival_index_ + kArrivals - 1 - i) % kArrivals;
    if (now_ns - arrivals_[at] > 1'000'000'000) break;
    ++count;
  }
  return count;
}

std::optional<std::int64_t> GatewayModule::Bridge::last_frame_ns() const {
  std::lock_guard lock(mutex_);
  return has_last_frame_ ? std::optional<std::int64_t>(last_frame_ns_) : std::nullopt;
}

}  // namespace kv::runtime::modules
