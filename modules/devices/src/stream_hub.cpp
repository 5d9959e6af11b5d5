#include "kv/devices/stream_hub.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "kv/core/logging.h"
#include "kv/core/thread_priority.h"

namespace kv::devices {
namespace {

// Everything that makes two streams' frames of one scan byte-identical, as one text.
std::string encoding_key(const StreamRequest& request, std::string_view echo, bool last,
                         const zeva::IoFrame& io) {
  std::string key(echo);
  key.push_back(static_cast<char>(request.kind[1]));
  key.push_back(static_cast<char>(request.kind[2]));
  key.push_back(last ? 'L' : '-');
  if (request.with_io) key += fmt::format("{:x}/{:x}", io.inputs, io.outputs);
  return key;
}

// The notification threads take the hub's locks for about a microsecond per stream, several at
// a time: one that finds a lock taken spins a little before it sleeps, since a sleeping thread
// is woken late (by a hundred microseconds and more on a busy or virtual machine) and the
// boundary's remaining frames wait for it.
std::unique_lock<std::mutex> lock_briefly_spinning(std::mutex& mutex) {
  constexpr int kTries = 64;
  for (int i = 0; i < kTries; ++i) {
    if (mutex.try_lock()) return std::unique_lock(mutex, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return std::unique_lock(mutex);
}

// Counts one boundary against the stream's interval; true when the stream is due at it.
bool take_boundary(StreamRequest& sub) {
  if (sub.skip > 0) {
    --sub.skip;
    return false;
  }
  sub.skip = sub.interval;
  return true;
}

// Streams are numbered across every hub of the process: a session that a new data source's hub
// serves never takes a frame of the old hub's stream for one of its own.
std::atomic<std::uint64_t> g_next_stream_serial{1};

std::string echo_text(const StreamRequest& request, unsigned remaining_after) {
  std::string echo = request.echo_prefix;
  fmt::format_to(std::back_inserter(echo), "{:02}", remaining_after);
  return echo;
}

}  // namespace

namespace zeva {

ScanResult cut_scan_window(const ScanResult& scan, std::uint16_t first_step, std::uint16_t start,
                           std::uint16_t end, std::uint8_t cluster) {
  const unsigned step = cluster == 0 ? 1u : cluster;
  ScanResult out;
  out.status = scan.status;
  out.timestamp_ns = scan.timestamp_ns;
  const bool with_intensities = !scan.intensities.empty();
  const bool with_echoes = !scan.echoes.empty();
  if (end >= start) {
    const std::size_t groups = (static_cast<std::size_t>(end) - start) / step + 1;
    out.distances.reserve(groups);
    if (with_intensities) out.intensities.reserve(groups);
    if (with_echoes) out.echoes.reserve(groups);
  }
  for (unsigned e = start; e <= end; e += step) {
    const long i = static_cast<long>(e) - static_cast<long>(first_step);
    const bool inside = i >= 0 && static_cast<std::size_t>(i) < scan.distances.size();
    const auto idx = static_cast<std::size_t>(inside ? i : 0);
    out.distances.push_back(inside ? scan.distances[idx] : 0);
    if (with_intensities) {
      out.intensities.push_back(inside && idx < scan.intensities.size() ? scan.intensities[idx]
                                                                        : 0);
    }
    if (with_echoes) {
      out.echoes.push_back(inside && idx < scan.echoes.size() ? scan.echoes[idx] : EchoRecord{});
    }
  }
  return out;
}

ScanResult cut_scan_window(const ScanResult& scan, const DeviceProfile& profile,
                           std::uint16_t start, std::uint16_t end, std::uint8_t cluster) {
  return cut_scan_window(scan, profile.geometry.first_step, start, end, cluster);
}

}  // namespace zeva

struct StreamHub::Encoded {
  std::string key;
  kv::network::SharedBytes bytes;
};

// Everything that makes two clock-driven streams' frames of one scan byte-identical.
struct StreamHub::Shape {
  std::uint64_t frame = 0;  // the scan frame's sequence
  std::uint16_t first_step = 0;
  std::uint16_t start = 0;
  std::uint16_t end = 0;
  std::uint8_t cluster = 0;
  zeva::StreamKind kind{};
  std::string echo_prefix;
  unsigned remaining_after = 0;  // the echo's count suffix
  bool last = false;
  bool with_io = false;
  zeva::IoFrame io{0, 0};  // only with_io frames carry it

  bool same_as(const Shape& o) const {
    return frame == o.frame && first_step == o.first_step && start == o.start && end == o.end &&
           cluster == o.cluster && kind[1] == o.kind[1] && kind[2] == o.kind[2] &&
           remaining_after == o.remaining_after && last == o.last && with_io == o.with_io &&
           (!with_io || io.packed() == o.io.packed()) && echo_prefix == o.echo_prefix;
  }
};

struct StreamHub::Cached {
  Shape shape;
  kv::network::SharedBytes bytes;
};

StreamHub::StreamHub(DeviceProfile profile, std::shared_ptr<const kv::core::TimeSource> time)
    : profile_(std::move(profile)),
      time_(time ? std::move(time) : std::make_shared<kv::core::SteadyTimeSource>()) {}

StreamHub::~StreamHub() { set_source(nullptr); }

void StreamHub::set_source(kv::simulation::ScanHub* hub) {
  // Closing waits for a fan-out that is running on the source's publisher right now.
  source_subscription_ = kv::simulation::StreamSubscription{};
  {
    std::lock_guard lock(mutex_);
    source_.store(hub);
    recent_frames_.clear();
  }
  if (hub == nullptr) return;
  source_subscription_ = hub->subscribe(1, [this](const ScanFrame& frame) {
    fan_out_guard_.run([&] { fan_out_(frame); });
    return true;
  });
}

void StreamHub::fan_out_(const ScanFrame& frame) {
  {
    // Without a stream a frame costs a look at the map: nothing is copied, no thread is woken.
    std::lock_guard lock(mutex_);
    if (subscriptions_.empty()) return;
  }
  // A scan published ahead of its boundary waits for its stamp in the notification queue; a
  // stamp further ahead than one turn is not believed beyond that turn.
  const std::int64_t now = time_->now();
  const std::int64_t stamp = frame.result.timestamp_ns;
  const std::int64_t cycle_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(profile_.timing.scan_cycle).count();
  const std::int64_t not_before = stamp > now ? std::min(stamp, now + cycle_ns) : 0;
  {
    // The hub hands a frame to its subscribers before it becomes its newest, so the frame
    // that made this boundary is kept here for the notifications it causes.
    auto shared = std::make_shared<const ScanFrame>(frame);
    std::lock_guard lock(mutex_);
    recent_frames_.push_back(std::move(shared));
    if (recent_frames_.size() > kRecentFrames) recent_frames_.pop_front();
  }
  post_due_(frame.frame_sequence, not_before);
}

void StreamHub::set_io_provider(IoProvider provider) {
  std::lock_guard lock(mutex_);
  io_provider_ = std::move(provider);
}

void StreamHub::set_notification_queue(NotificationQueue* queue) {
  {
    std::lock_guard lock(mutex_);
    notifications_ = queue;
  }
  if (queue != nullptr) {
    queue->set_notification_callback(
        [this](const NotificationQueue::Notification& n) { on_clock_boundary(n); });
  }
}

void StreamHub::set_geometry_override(std::optional<GatewayGeometry> geometry) {
  std::lock_guard lock(mutex_);
  geometry_override_ = geometry;
}

std::uint16_t StreamHub::effective_first_step_locked() const {
  if (geometry_override_) return static_cast<std::uint16_t>(geometry_override_->start_step);
  return profile_.geometry.first_step;
}

std::int32_t StreamHub::ensure_notify_id_locked(std::uint64_t session) {
  if (auto it = session_to_id_.find(session); it != session_to_id_.end()) return it->second;
  if (notifications_ == nullptr) return 0;
  const std::int32_t id = notifications_->register_id();
  id_to_session_[id] = session;
  session_to_id_[session] = id;
  return id;
}

void StreamHub::forget_session_id_locked(std::uint64_t session) {
  const auto it = session_to_id_.find(session);
  if (it == session_to_id_.end()) return;
  if (notifications_ != nullptr) notifications_->unregister_id(it->second);
  id_to_session_.erase(it->second);
  session_to_id_.erase(it);
}

void StreamHub::add_session(std::uint64_t session,
                            std::shared_ptr<kv::network::ISessionSink> sink) {
  std::lock_guard lock(mutex_);
  sinks_[session] = std::move(sink);
  const auto sub = subscriptions_.find(session);
  // A new sink of a session with a stream takes that stream's frames.
  if (sub != subscriptions_.end()) name_stream_locked_(session, sub->second.serial);
  if (notifications_ == nullptr) return;
  // A session re-added after a reconnect of the same id gets a fresh notification id.
  forget_session_id_locked(session);
  const std::int32_t id = ensure_notify_id_locked(session);
  if (sub != subscriptions_.end()) sub->second.notify_id = id;
}

void StreamHub::remove_session(std::uint64_t session) {
  std::lock_guard lock(mutex_);
  sinks_.erase(session);
  // A send still in flight removes the count when it ends.
  if (const auto it = sending_.find(session); it != sending_.end() && it->second == 0) {
    sending_.erase(it);
  }
  forget_session_id_locked(session);
  subscriptions_.erase(session);
}

bool StreamHub::subscribe(std::uint64_t session, StreamRequest request) {
  std::unique_lock lock(mutex_);
  request.notify_id = ensure_notify_id_locked(session);
  request.skip = 0;
  request.serial = g_next_stream_serial.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t serial = request.serial;
  const bool fresh = subscriptions_.find(session) == subscriptions_.end();
  subscriptions_.insert_or_assign(session, std::move(request));
  name_stream_locked_(session, serial);
  // A frame of the replaced stream in flight goes out before the new stream's acknowledgement
  // or, handed on to another thread, is dropped by the sink once that is queued.
  if (!fresh) wait_for_sends_locked_(lock, session);
  return fresh;
}

void StreamHub::unsubscribe(std::uint64_t session) {
  std::unique_lock lock(mutex_);
  subscriptions_.erase(session);
  name_stream_locked_(session, 0);
  wait_for_sends_locked_(lock, session);
}

void StreamHub::name_stream_locked_(std::uint64_t session, std::uint64_t serial) {
  // A frame a delivery thread handed over just before this may reach the session's queue only
  // after the reply that the caller queues next; the session drops it there.
  const auto sk = sinks_.find(session);
  if (sk != sinks_.end() && sk->second) kv::network::set_stream(*sk->second, serial);
}

void StreamHub::wait_for_sends_locked_(std::unique_lock<std::mutex>& lock, std::uint64_t session) {
  // A send never waits for the thread that asks (it writes without blocking or queues), so
  // this wait is as short as the sends themselves, or the time their thread was preempted.
  sent_.wait(lock, [&] {
    const auto it = sending_.find(session);
    return it == sending_.end() || it->second == 0;
  });
}

void StreamHub::on_source_frame(std::uint64_t frame_sequence) { post_due_(frame_sequence, 0); }

void StreamHub::post_due_(std::uint64_t frame_sequence, std::int64_t not_before_ns) {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> gone;
  for (auto& [session, sub] : subscriptions_) {
    if (sub.count == -1) continue;
    if (sinks_.find(session) == sinks_.end()) {
      gone.push_back(session);
      continue;
    }
    if (!take_boundary(sub)) continue;
    if (notifications_ != nullptr && sub.notify_id != 0) {
      due_.push_back({frame_sequence, sub.notify_id, sub.count, sub.serial, not_before_ns});
    }
    if (sub.count == 1) {
      sub.count = -1;  // the last frame is scheduled; nothing more to post
    } else if (sub.count > 1) {
      --sub.count;
    }
  }
  if (!due_.empty()) {
    // One hand-over: the queue's worker wakes once for the boundary, not once per stream.
    notifications_->post(due_);
    due_.clear();
  }
  for (const std::uint64_t session : gone) {
    forget_session_id_locked(session);
    subscriptions_.erase(session);
  }
}

void StreamHub::on_clock_boundary(std::uint64_t value, std::int32_t id) {
  std::int32_t remaining = 0;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(mutex_);
    const auto s = id_to_session_.find(id);
    if (s == id_to_session_.end()) return;
    const auto sub = subscriptions_.find(s->second);
    if (sub == subscriptions_.end()) return;
    remaining = sub->second.count == -1 ? 1 : sub->second.count;
    serial = sub->second.serial;
  }
  on_clock_boundary({value, id, remaining, serial});
}

void StreamHub::on_clock_boundary(const NotificationQueue::Notification& n) {
  // The source's newest frame is read before the hub's lock: its own lock never nests in ours.
  const kv::simulation::ScanHub* source = source_.load();
  std::shared_ptr<const ScanFrame> latest = source ? source->latest_shared() : nullptr;
  const std::int64_t now = time_->now();
  const bool last = n.remaining == 1;
  Shape shape;
  std::shared_ptr<kv::network::ISessionSink> sink;
  IoProvider io_provider;
  std::shared_ptr<const ScanFrame> frame;
  std::uint64_t session = 0;
  {
    const auto lock = lock_briefly_spinning(mutex_);
    const auto s = id_to_session_.find(n.id);
    if (s == id_to_session_.end()) return;
    const auto sub = subscriptions_.find(s->second);
    const auto sk = sinks_.find(s->second);
    // A notification of a stream that has since been replaced or ended sends nothing.
    if (sub == subscriptions_.end() || sub->second.serial != n.serial) return;
    if (sk == sinks_.end() || !sk->second) return;
    const StreamRequest& request = sub->second;
    shape.first_step = effective_first_step_locked();
    shape.start = request.start;
    shape.end = request.end;
    shape.cluster = request.cluster;
    shape.kind = request.kind;
    shape.echo_prefix = request.echo_prefix;
    shape.with_io = request.with_io;
    shape.io = request.io;
    if (request.with_io) io_provider = io_provider_;
    sink = sk->second;
    frame = frame_for_locked_(latest, n.value, now);
    if (last) subscriptions_.erase(sub);
    if (!frame) return;
    session = s->second;
    ++sending_[session];
  }
  // Counted out however the send ends, so that an unsubscribe waiting for it goes on.
  struct SendDone {
    StreamHub& hub;
    std::uint64_t session;
    ~SendDone() {
      {
        std::lock_guard lock(hub.mutex_);
        // The count stays while its session does, so that a send costs no allocation.
        const auto it = hub.sending_.find(session);
        if (it != hub.sending_.end() && it->second > 0 && --it->second == 0 &&
            hub.sinks_.find(session) == hub.sinks_.end()) {
          hub.sending_.erase(it);
        }
      }
      hub.sent_.notify_all();
    }
  } done{*this, session};

  shape.frame = frame->frame_sequence;
  shape.remaining_after = n.remaining >= 1 ? static_cast<unsigned>(n.remaining - 1) : 0u;
  shape.last = last;
  if (shape.with_io && io_provider) shape.io = io_provider();
  kv::network::send_stream_frame(*sink, encoded_(shape, *frame), n.serial);
}

kv::network::SharedBytes StreamHub::encoded_(const Shape& shape, const ScanFrame& frame) {
  // Encoded under the cache's lock: the other streams of the shape, on other delivery threads,
  // wait for these bytes rather than make their own.
  const auto cache = lock_briefly_spinning(cache_mutex_);
  for (const Cached& cached : cache_) {
    if (cached.shape.same_as(shape)) return cached.bytes;
  }
  const ScanResult cut =
      zeva::cut_scan_window(frame.result, shape.first_step, shape.start, shape.end, shape.cluster);
  std::string echo = shape.echo_prefix;
  fmt::format_to(std::back_inserter(echo), "{:02}", shape.remaining_after);
  auto bytes = std::make_shared<const std::vector<char>>(
      zeva::encode_stream_frame(shape.kind, echo, cut, shape.last, shape.io, shape.with_io));
  if (cache_.size() >= kCachedEncodings) cache_.erase(cache_.begin());
  cache_.push_back({shape, bytes});
  return bytes;
}

std::shared_ptr<const ScanFrame> StreamHub::frame_for_locked_(
    const std::shared_ptr<const ScanFrame>& latest, std::uint64_t frame_sequence,
    std::int64_t now) const {
  using Frame = std::shared_ptr<const ScanFrame>;
  const Frame* chosen = nullptr;  // the newest due one
  const Frame* own = nullptr;     // the frame of the notification itself
  const auto consider = [&](const Frame& frame) {
    if (!frame) return;
    if (frame->frame_sequence == frame_sequence) own = &frame;
    if (frame->result.timestamp_ns > now) return;  // published ahead of its boundary
    if (!chosen || frame->frame_sequence > (*chosen)->frame_sequence) chosen = &frame;
  };
  for (const auto& frame : recent_frames_) consider(frame);
  consider(latest);
  // The notification's own frame was held for its stamp already (or for as long as a stamp is
  // believed); nothing older than it is sent.
  if (own && (!chosen || (*chosen)->frame_sequence < frame_sequence)) return *own;
  // Otherwise the newest due one; for a frame sequence never fanned out (a caller without
  // the notification) that is all there is.
  return chosen ? *chosen : nullptr;
}

void StreamHub::on_boundary(const ScanResult& scan) {
  std::lock_guard lock(mutex_);
  kv::core::logger()->trace("on_boundary: {} subs, {} sinks, {} distances", subscriptions_.size(),
                            sinks_.size(), scan.distances.size());
  const std::uint16_t first_step = effective_first_step_locked();
  std::vector<std::uint64_t> finished;
  std::vector<Encoded> encoded;  // this scan's encodings, one per distinct stream shape
  std::unordered_map<std::string, std::size_t> by_key;
  for (auto& [session, sub] : subscriptions_) {
    const auto sk = sinks_.find(session);
    if (sk == sinks_.end() || !sk->second) {
      finished.push_back(session);
      continue;
    }
    if (!take_boundary(sub)) continue;
    const bool last = sub.count == 1;
    const std::string echo =
        echo_text(sub, sub.count >= 1 ? static_cast<unsigned>(sub.count - 1) : 0u);
    zeva::IoFrame io = sub.io;
    if (sub.with_io && io_provider_) io = io_provider_();
    std::string key = encoding_key(sub, echo, last, io);
    auto found = by_key.find(key);
    if (found == by_key.end()) {
      const ScanResult cut =
          zeva::cut_scan_window(scan, first_step, sub.start, sub.end, sub.cluster);
      encoded.push_back({key, std::make_shared<const std::vector<char>>(zeva::encode_stream_frame(
                                  sub.kind, echo, cut, last, io, sub.with_io))});
      found = by_key.emplace(std::move(key), encoded.size() - 1).first;
    }
    kv::network::send_stream_frame(*sk->second, encoded[found->second].bytes, sub.serial);
    if (sub.count > 0 && --sub.count == 0) finished.push_back(session);
  }
  for (const std::uint64_t session : finished) {
    subscriptions_.erase(session);
  }
}

std::optional<StreamRequest> StreamHub::subscription(std::uint64_t session) const {
  std::lock_guard lock(mutex_);
  const auto it = subscriptions_.find(session);
  if (it == subscriptions_.end()) return std::nullopt;
  return it->second;
}

bool StreamHub::has_sink(std::uint64_t session) const {
  std::lock_guard lock(mutex_);
  return sinks_.find(session) != sinks_.end();
}

std::int32_t StreamHub::notify_id(std::uint64_t session) const {
  std::lock_guard lock(mutex_);
  const auto it = session_to_id_.find(session);
  return it == session_to_id_.end() ? 0 : it->second;
}

std::size_t StreamHub::subscription_count() const {
  std::lock_guard lock(mutex_);
  return subscriptions_.size();
}

}  // namespace kv::devices
