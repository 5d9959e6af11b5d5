#include "kv/devices/zeva_device.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "kv/core/logging.h"
#include "kv/core/saturating.h"
#include "kv/core/strings.h"
#include "kv/network/session_flow_control.h"
#include "kv/network/shared_bytes_sink.h"

namespace kv::devices {
namespace {

// Client-triggered warnings allowed per second before they are summarised.
constexpr std::uint32_t kLogLinesPerSecond = 20;
constexpr std::int64_t kLogWindowNs = 1'000'000'000;

// How long a session whose client half-closed stays open, in scan cycles: a few beyond what is
// owed, and for each owed reply one to reach its scan boundary and one to spare, on top of the
// response delay. A stream the client can no longer stop ends with the bound.
constexpr std::int64_t kLingerCycles = 4;
constexpr std::int64_t kCyclesPerOwedReply = 2;

std::shared_ptr<kv::core::TimeSource> or_steady(std::shared_ptr<kv::core::TimeSource> clock) {
  if (clock) return clock;
  return std::make_shared<kv::core::SteadyTimeSource>();
}

// Hands stream frames to one session while the binding it was made for is current; after a
// detach raised the generation, whatever the old hub still sends is dropped.
class BoundStreamSink final : public kv::network::ISessionSink,
                              public kv::network::ISharedBytesSink {
 public:
  BoundStreamSink(std::shared_ptr<ZevaDevice::SessionBinding> binding, std::uint64_t generation)
      : binding_(std::move(binding)), generation_(generation) {}

  void send(std::vector<char> bytes) override {
    if (current()) binding_->sink->send(std::move(bytes));
  }
  void send_shared(kv::network::SharedBytes bytes) override {
    if (current()) kv::network::send_shared(*binding_->sink, bytes);
  }
  void set_stream(std::uint64_t stream) override {
    if (current()) kv::network::set_stream(*binding_->sink, stream);
  }
  void send_stream_frame(kv::network::SharedBytes bytes, std::uint64_t stream) override {
    if (current()) kv::network::send_stream_frame(*binding_->sink, bytes, stream);
  }
  void close() override {
    if (binding_ && binding_->sink) binding_->sink->close();
  }

 private:
  bool current() const {
    return binding_ && binding_->sink && binding_->generation.load() == generation_;
  }

  std::shared_ptr<ZevaDevice::SessionBinding> binding_;
  std::uint64_t generation_;
};

std::shared_ptr<kv::network::ISessionSink> bound_sink(
    const std::shared_ptr<ZevaDevice::SessionBinding>& binding) {
  return std::make_shared<BoundStreamSink>(binding, binding->generation.load());
}

std::string_view trim_line_end(std::string_view frame) {
  while (!frame.empty() && (frame.back() == '\n' || frame.back() == '\r' || frame.back() == ' ')) {
    frame.remove_suffix(1);
  }
  return frame;
}

bool is_one_of(std::string_view key, std::initializer_list<std::string_view> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::chrono::steady_clock::time_point steady_point(std::int64_t ns) {
  // Far-off deadlines are clamped to what a time point can carry without overflow.
  using Dur = std::chrono::steady_clock::duration;
  const auto max_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Dur::max()).count() / 2;
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<Dur>(std::chrono::nanoseconds(std::min(ns, max_ns))));
}

}  // namespace

// Per-session state of the device: its binding for streams and, while a reply is held back,
// the frames that arrived behind it (answered strictly in order).
struct ZevaDevice::Session {
  std::shared_ptr<SessionBinding> binding;
  std::mutex mutex;
  bool busy = false;
  bool paused = false;  // the session's reading is held until the queue has room again
  std::deque<std::string> queued;
};

ZevaDevice::ZevaDevice(DeviceProfile profile, kv::simulation::IScanProvider* scan_provider,
                       std::shared_ptr<zeva::CommandRegistry> registry,
                       std::shared_ptr<kv::core::TimeSource> time_source, DeviceState* device_state,
                       ScanClock* scan_clock, std::shared_ptr<IDeviceBehavior> behavior,
                       StreamHub* stream_hub)
    : registry_(std::move(registry)),
      time_source_(or_steady(std::move(time_source))),
      behavior_(std::move(behavior)),
      device_state_(device_state),
      profile_(std::move(profile)),
      scan_provider_(scan_provider),
      scan_clock_(scan_clock),
      stream_hub_(stream_hub),
      log_pacer_("suppressed {} similar ZEVA frame messages", kLogLinesPerSecond, kLogWindowNs,
                 time_source_) {
  if (!behavior_) behavior_ = std::make_shared<NoopDeviceBehavior>();
  if (!registry_) registry_ = zeva::make_default_command_registry();
  if (device_state_ == nullptr) {
    // Commands always have flags to act on, even for a device built without a pipeline.
    own_state_ = std::make_unique<DeviceState>();
    device_state_ = own_state_.get();
  }
}

ZevaDevice::~ZevaDevice() = default;

std::shared_ptr<ZevaDevice::Session> ZevaDevice::session(std::uint64_t session_id) const {
  std::lock_guard lock(sessions_mutex_);
  const auto it = sessions_.find(session_id);
  return it == sessions_.end() ? nullptr : it->second;
}

void ZevaDevice::note_rate_limited(std::string_view what, const std::string& text, bool warn) {
  if (!log_pacer_.admit()) return;
  const auto line = fmt::format(fmt::runtime(what), text);
  if (warn) {
    kv::core::logger()->warn("{}", line);
  } else {
    kv::core::logger()->info("{}", line);
  }
}

ZevaDevice::Outcome ZevaDevice::handle(std::uint64_t session_id, std::string_view frame) {
  // Held shared for the whole request, so a re-binding or a new profile waits until no
  // command uses the old hub, clock or profile.
  std::shared_lock binding(binding_mutex_);
  Outcome out;
  out.response_delay_ms = profile_.timing.response_delay.count();
  const std::string_view trimmed = trim_line_end(frame);
  kv::core::logger()->debug("session {} << '{}'", session_id, kv::core::escape_for_log(trimmed));

  if (trimmed.size() < 2) {
    note_rate_limited("dropping short ZEVA frame ({} bytes)", std::to_string(frame.size()), true);
    out.reply = zeva::make_status_reply(frame, "0E");
    return out;
  }
  if (trimmed == "ZEVA2.0") {
    out.reply = zeva::make_status_reply(trimmed, "00");
    return out;
  }
  const std::string_view key = trimmed.substr(0, 2);
  const auto command = registry_->find(key);
  if (!command) {
    note_rate_limited("Unknown ZEVA command: '{}'", kv::core::escape_for_log(key), false);
    out.reply = zeva::make_status_reply(frame, "0E");
    return out;
  }

  if (scan_clock_ == nullptr) {
    out.reply = zeva::make_status_reply(trimmed, "20");
    return out;
  }

  InfoOverrides info_copy;
  std::optional<GatewayGeometry> geometry_copy;
  const bool info_command = is_one_of(key, {"VV", "PP", "II"});
  const bool windowed_command = is_one_of(key, {"GD", "GE", "HD", "HE", "MD", "ME", "ND", "NE"});
  if (info_command || windowed_command) {
    std::lock_guard lock(override_mutex_);
    if (info_command) info_copy = info_overrides_;
    if (windowed_command) geometry_copy = geometry_override_;
  }

  zeva::CommandContext ctx;
  ctx.profile = &profile_;
  ctx.behavior = behavior_.get();
  ctx.time_source = time_source_.get();
  ctx.device_state = device_state_;
  ctx.scan_clock = scan_clock_;
  ctx.stream_hub = stream_hub_;
  ctx.session = session_id;
  ctx.scans = scans_;
  ctx.info_overrides = info_command ? &info_copy : nullptr;
  ctx.geometry_override = geometry_copy ? &*geometry_copy : nullptr;
  IoProvider io;
  {
    std::lock_guard lock(io_mutex_);
    io = io_provider_;
  }
  if (io) ctx.io = io();
  ctx.external_source = external_source_.load();

  out.reply = command->execute(frame, trimmed.substr(2), ctx);
  if (ctx.deferred.subscribe) {
    out.hub = stream_hub_;
    if (const auto s = session(session_id)) {
      out.binding = s->binding;
      out.generation = s->binding->generation.load();
    }
  }
  out.hold_until_steady_ns = ctx.deferred.hold_until_steady_ns;
  out.subscribe = std::move(ctx.deferred.subscribe);
  out.reboot = ctx.deferred.reboot;
  return out;
}

std::vector<char> ZevaDevice::on_frame(std::uint64_t session_id, std::string_view frame) {
  if (auto replaced = behavior_->on_command(frame)) return std::move(*replaced);

  const auto s = reply_timer_ ? session(session_id) : nullptr;
  if (s) {
    std::lock_guard lock(s->mutex);
    if (s->busy) {
      auto* flow = dynamic_cast<kv::network::ISessionFlowControl*>(s->binding->sink.get());
      if (s->queued.size() >= kMaxQueuedFrames && flow == nullptr) {
        note_rate_limited("closing session {}: too many frames behind a held reply",
                          std::to_string(session_id), true);
        if (s->binding->sink) s->binding->sink->close();
        return {};
      }
      s->queued.emplace_back(frame);
      // A client may pipeline as much as it likes: what waits beyond the bound stays in its
      // socket until the held reply has gone out.
      if (s->queued.size() >= kMaxQueuedFrames && flow != nullptr && !s->paused) {
        s->paused = true;
        flow->pause_reading();
      }
      return {};
    }
  }
  std::vector<char> reply;
  process(session_id, s, frame, &reply);
  return reply;
}

bool ZevaDevice::process(std::uint64_t session_id, const std::shared_ptr<Session>& s,
                         std::string_view frame, std::vector<char>* returned) {
  Outcome outcome = handle(session_id, frame);

  std::int64_t deadline = outcome.hold_until_steady_ns.value_or(0);
  const std::int64_t delay_ms = outcome.response_delay_ms;
  if (delay_ms > 0) {
    deadline = std::max(deadline, kv::core::saturating_add(
                                      steady_now_ns(), kv::core::saturating_ms_to_ns(delay_ms)));
  }
  if (deadline > steady_now_ns()) {
    std::weak_ptr<ZevaDevice> weak = weak_from_this();
    if (s && !weak.expired()) {
      {
        std::lock_guard lock(s->mutex);
        s->busy = true;
      }
      std::weak_ptr<Session> weak_session = s;
      reply_timer_->run_at(steady_point(deadline),
                           [weak, weak_session, session_id, frame = std::string(frame),
                            outcome = std::move(outcome)]() mutable {
                             const auto self = weak.lock();
                             if (!self) return;
                             const auto held = weak_session.lock();
                             if (!held) {
                               // The client left before its reply: the scanner still reboots.
                               if (outcome.reboot) self->raise_reboot();
                               return;
                             }
                             self->release(session_id, held, frame, std::move(outcome));
                           });
      return false;
    }
    std::this_thread::sleep_until(steady_point(deadline));
  }
  answer(session_id, s, frame, std::move(outcome), returned);
  return true;
}

void ZevaDevice::answer(std::uint64_t session_id, const std::shared_ptr<Session>& s,
                        std::string_view frame, Outcome outcome, std::vector<char>* returned) {
  auto reply = behavior_->on_reply(frame, std::move(outcome.reply));
  if (returned != nullptr) {
    // The session queues the reply when on_frame returns, and until then holds back every
    // frame handed to it: the new stream may start now, and a frame of the stream it replaces
    // that reaches the session after the reply is dropped there.
    if (outcome.subscribe) subscribe_now(session_id, outcome);
    *returned = std::move(reply);
  } else {
    // Sent from here the reply is not held ahead of the frames: the stream it replaces ends
    // before it and the new one starts once it is queued, so the client sees neither a frame
    // of the old stream after it nor one of the new stream before it.
    if (outcome.subscribe) end_stream_now(session_id, outcome);
    if (s && s->binding->sink) s->binding->sink->send(std::move(reply));
    if (outcome.subscribe) subscribe_now(session_id, outcome);
  }
  // Either way the reply is queued on this same turn of the network thread, before the server
  // can look for the reboot request.
  if (outcome.reboot) raise_reboot();
}

void ZevaDevice::release(std::uint64_t session_id, const std::shared_ptr<Session>& s,
                         const std::string& frame, Outcome outcome) {
  answer(session_id, s, frame, std::move(outcome), nullptr);
  {
    std::lock_guard lock(s->mutex);
    s->busy = false;
  }
  drain(session_id, s);
}

void ZevaDevice::drain(std::uint64_t session_id, const std::shared_ptr<Session>& s) {
  for (;;) {
    std::string next;
    {
      std::lock_guard lock(s->mutex);
      if (s->busy || s->queued.empty()) break;
      next = std::move(s->queued.front());
      s->queued.pop_front();
    }
    if (auto replaced = behavior_->on_command(next)) {
      if (s->binding->sink) s->binding->sink->send(std::move(*replaced));
      continue;
    }
    if (!process(session_id, s, next, nullptr)) break;  // held again; the timer goes on
  }
  bool resume = false;
  {
    std::lock_guard lock(s->mutex);
    if (s->paused && s->queued.size() < kMaxQueuedFrames) {
      s->paused = false;
      resume = true;
    }
  }
  if (!resume) return;
  if (auto* flow = dynamic_cast<kv::network::ISessionFlowControl*>(s->binding->sink.get()))
    flow->resume_reading();
}

void ZevaDevice::raise_reboot() { device_state_->reboot_requested = true; }

void ZevaDevice::subscribe_now(std::uint64_t session_id, Outcome& outcome) {
  std::shared_lock binding(binding_mutex_);
  if (!same_binding(outcome)) return;
  stream_hub_->subscribe(session_id, std::move(*outcome.subscribe));
}

void ZevaDevice::end_stream_now(std::uint64_t session_id, const Outcome& outcome) {
  std::shared_lock binding(binding_mutex_);
  if (!same_binding(outcome)) return;
  stream_hub_->unsubscribe(session_id);
}

bool ZevaDevice::same_binding(const Outcome& outcome) const {
  // The hub the command saw may have been detached meanwhile; then there is nothing to join.
  if (stream_hub_ == nullptr || stream_hub_ != outcome.hub) return false;
  return !outcome.binding || outcome.binding->generation.load() == outcome.generation;
}

void ZevaDevice::on_session_opened(std::uint64_t session_id,
                                   std::shared_ptr<kv::network::ISessionSink> sink) {
  auto s = std::make_shared<Session>();
  s->binding = std::make_shared<SessionBinding>();
  s->binding->sink = std::move(sink);
  std::shared_lock binding(binding_mutex_);
  {
    std::lock_guard lock(sessions_mutex_);
    sessions_[session_id] = s;
  }
  if (stream_hub_ != nullptr) stream_hub_->add_session(session_id, bound_sink(s->binding));
}

void ZevaDevice::on_session_closed(std::uint64_t session_id) {
  std::shared_lock binding(binding_mutex_);
  {
    std::lock_guard lock(sessions_mutex_);
    sessions_.erase(session_id);
  }
  if (stream_hub_ != nullptr) stream_hub_->remove_session(session_id);
}

std::chrono::milliseconds ZevaDevice::on_input_ended(std::uint64_t session_id) {
  std::int64_t owed = 0;
  if (const auto s = session(session_id)) {
    std::lock_guard lock(s->mutex);
    owed = (s->busy ? 1 : 0) + static_cast<std::int64_t>(s->queued.size());
  }
  std::int64_t cycle_ms = 0;
  std::int64_t delay_ms = 0;
  {
    std::shared_lock binding(binding_mutex_);
    const auto& timing = profile_.timing;
    // The rotor may turn slower than the profile's scan cycle says (a scenario's motor).
    cycle_ms = std::max<std::int64_t>(timing.scan_cycle.count(), 1);
    if (timing.scan_rpm > 0) cycle_ms = std::max<std::int64_t>(cycle_ms, 60000 / timing.scan_rpm);
    delay_ms = std::max<std::int64_t>(timing.response_delay.count(), 0);
  }
  using kv::core::saturating_add;
  using kv::core::saturating_mul;
  const std::int64_t per_reply =
      saturating_add(delay_ms, saturating_mul(kCyclesPerOwedReply, cycle_ms));
  return std::chrono::milliseconds(
      saturating_add(saturating_mul(kLingerCycles, cycle_ms), saturating_mul(owed, per_reply)));
}

bool ZevaDevice::owes_session(std::uint64_t session_id) const {
  if (const auto s = session(session_id)) {
    std::lock_guard lock(s->mutex);
    if (s->busy || !s->queued.empty()) return true;
  }
  std::shared_lock binding(binding_mutex_);
  return stream_hub_ != nullptr && stream_hub_->subscription(session_id).has_value();
}

void ZevaDevice::attach_stream_hub(kv::simulation::IScanProvider* scan_provider,
                                   ScanClock* scan_clock, StreamHub* stream_hub) {
  std::unique_lock binding(binding_mutex_);
  scan_provider_ = scan_provider;
  scan_clock_ = scan_clock;
  stream_hub_ = stream_hub;
  if (stream_hub == nullptr) return;
  {
    std::lock_guard lock(sessions_mutex_);
    for (const auto& [id, s] : sessions_) stream_hub->add_session(id, bound_sink(s->binding));
  }
  std::optional<GatewayGeometry> geometry;
  {
    std::lock_guard lock(override_mutex_);
    geometry = geometry_override_;
  }
  stream_hub->set_geometry_override(geometry);
  IoProvider io;
  {
    std::lock_guard lock(io_mutex_);
    io = io_provider_;
  }
  stream_hub->set_io_provider(std::move(io));
}

void ZevaDevice::set_profile(DeviceProfile profile) {
  std::unique_lock binding(binding_mutex_);
  profile_ = std::move(profile);
}

void ZevaDevice::detach_stream_hub() {
  std::unique_lock binding(binding_mutex_);
  {
    std::lock_guard lock(sessions_mutex_);
    for (const auto& entry : sessions_) entry.second->binding->generation.fetch_add(1);
  }
  scan_provider_ = nullptr;
  scan_clock_ = nullptr;
  stream_hub_ = nullptr;
}

void ZevaDevice::clear_info_overrides() {
  std::lock_guard lock(override_mutex_);
  info_overrides_ = InfoOverrides{};
}

void ZevaDevice::clear_stream_state() { set_geometry_override(nullptr); }

void ZevaDevice::set_info_override(const ZevaReply* reply) {
  if (reply == nullptr) {
    clear_info_overrides();
    return;
  }
  if (reply->echo.size() < 2) return;
  const std::string_view key = std::string_view(reply->echo).substr(0, 2);
  std::lock_guard lock(override_mutex_);
  if (key == "VV") {
    info_overrides_.vv = *reply;
  } else if (key == "PP") {
    info_overrides_.pp = *reply;
  } else if (key == "II") {
    info_overrides_.ii = *reply;
  }
}

void ZevaDevice::set_geometry_override(const GatewayGeometry* geometry) {
  std::optional<GatewayGeometry> copy;
  if (geometry != nullptr) copy = *geometry;
  std::shared_lock binding(binding_mutex_);
  std::lock_guard lock(override_mutex_);
  geometry_override_ = copy;
  if (stream_hub_ != nullptr) stream_hub_->set_geometry_override(copy);
}

void ZevaDevice::set_io_provider(IoProvider provider) {
  IoProvider copy;
  {
    std::lock_guard lock(io_mutex_);
    io_provider_ = std::move(provider);
    copy = io_provider_;
  }
  std::shared_lock binding(binding_mutex_);
  if (stream_hub_ != nullptr) stream_hub_->set_io_provider(std::move(copy));
}

void ZevaDevice::set_scans(kv::simulation::SnapshotHandle scans) {
  std::unique_lock binding(binding_mutex_);
  scans_ = scans;
}

DeviceProfile ZevaDevice::profile() const {
  std::shared_lock binding(binding_mutex_);
  return profile_;
}

void ZevaDevice::set_external_source(std::uint32_t external) { external_source_ = external; }

void ZevaDevice::set_reply_timer(std::shared_ptr<IReplyTimer> timer) {
  reply_timer_ = std::move(timer);
}

kv::simulation::IScanProvider* ZevaDevice::scan_provider() const {
  std::shared_lock binding(binding_mutex_);
  return scan_provider_;
}

ScanClock* ZevaDevice::scan_clock() const {
  std::shared_lock binding(binding_mutex_);
  return scan_clock_;
}

StreamHub* ZevaDevice::stream_hub() const {
  std::shared_lock binding(binding_mutex_);
  return stream_hub_;
}

std::optional<GatewayGeometry> ZevaDevice::geometry_override() const {
  std::lock_guard lock(override_mutex_);
  return geometry_override_;
}

}  // namespace kv::devices
