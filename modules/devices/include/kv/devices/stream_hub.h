#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kv/core/time_source.h"
#include "kv/core/worker_guard.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/gateway_records.h"
#include "kv/devices/notification_queue.h"
#include "kv/devices/scan_frame.h"
#include "kv/devices/stream_request.h"
#include "kv/devices/zeva/zeva_decoders.h"
#include "kv/network/session_sink.h"
#include "kv/network/shared_bytes_sink.h"
#include "kv/simulation/scan_hub.h"

namespace kv::devices {

// The streaming state of one data source: every open session's sink, at most one stream per
// session, and the sending of one frame per scan boundary to each due stream.
//
// Clock-driven (simulation): set_source makes the hub follow a scan hub; at each new frame,
// on the thread that publishes it, the hub decides which streams are due and posts one
// notification per due stream to the notification queue, whose worker cuts, encodes and sends.
// That decision is a walk over the streams under the hub's lock and never waits on a session,
// so it needs no thread of its own, which would cost two thread switches per scan even with no
// stream at all. A frame published ahead of its boundary (its stamp still to come on
// the hub's time source) is posted at once but marked not to be delivered before its stamp,
// never more than one scan cycle from its publication: the queue's worker holds it and writes it
// at its boundary, and no session is handed a scan before its stamp. Pushed (replay, gateway):
// the module calls on_boundary with each scan and the hub sends at once on that thread. A frame
// whose fan-out throws is logged and the publisher goes on.
//
// Streams asking for the same window and kind share one encoding of each scan: sinks that
// take shared bytes all get the very same buffer, any other sink a copy of it.
class StreamHub {
 public:
  using IoProvider = std::function<zeva::IoFrame()>;

  // Stamps are compared with `time` (the steady clock when none is given).
  explicit StreamHub(DeviceProfile profile,
                     std::shared_ptr<const kv::core::TimeSource> time = nullptr);
  ~StreamHub();
  StreamHub(const StreamHub&) = delete;
  StreamHub& operator=(const StreamHub&) = delete;

  // Stops following the previous hub (returns once no fan-out of its frames is running);
  // with a hub, follows that one.
  void set_source(kv::simulation::ScanHub* hub);
  void set_io_provider(IoProvider provider);
  // Set once, before any session is added. Installs the hub's own delivery on the queue, which
  // carries each stream's remaining count with its notification.
  void set_notification_queue(NotificationQueue* queue);
  void set_geometry_override(std::optional<GatewayGeometry> geometry);

  void add_session(std::uint64_t session, std::shared_ptr<kv::network::ISessionSink> sink);
  void remove_session(std::uint64_t session);
  // Replaces the session's stream; true when it had none.
  bool subscribe(std::uint64_t session, StreamRequest request);
  // Ends the session's stream (a scheduled last frame is not sent); sink and id stay. Returns
  // once no frame of the ended stream is still being sent, and tells the session's sink that
  // the stream has ended (for a sink that hands frames to another thread, ISharedBytesSink), so
  // that a reply the caller writes next is never followed by one of its frames; `subscribe`
  // does the same when it replaces one.
  void unsubscribe(std::uint64_t session);

  void on_source_frame(std::uint64_t frame_sequence);
  void on_clock_boundary(const NotificationQueue::Notification& notification);
  // For a caller without the notification: sends what the stream's current state says.
  void on_clock_boundary(std::uint64_t value, std::int32_t id);
  void on_boundary(const ScanResult& scan);

  // Inspection.
  std::optional<StreamRequest> subscription(std::uint64_t session) const;
  bool has_sink(std::uint64_t session) const;
  std::int32_t notify_id(std::uint64_t session) const;  // 0 for none
  std::size_t subscription_count() const;

 private:
  struct Encoded;
  std::uint16_t effective_first_step_locked() const;
  void forget_session_id_locked(std::uint64_t session);
  std::int32_t ensure_notify_id_locked(std::uint64_t session);
  // The fan-out of one frame of the source, on the source's publisher thread.
  void fan_out_(const ScanFrame& frame);
  // Posts the notifications of the streams due at a frame, not to be delivered before
  // `not_before_ns` (0: at once).
  void post_due_(std::uint64_t frame_sequence, std::int64_t not_before_ns);
  // With the lock held: the frame a notification sends, the newest whose stamp has come (of
  // the frames fanned out and the source's `latest`), never one older than the frame that
  // made the notification.
  std::shared_ptr<const ScanFrame> frame_for_locked_(const std::shared_ptr<const ScanFrame>& latest,
                                                     std::uint64_t frame_sequence,
                                                     std::int64_t now) const;
  // The encoded frame of one stream shape for a scan, made once for every stream of that shape.
  struct Shape;
  kv::network::SharedBytes encoded_(const Shape& shape, const ScanFrame& frame);

  // With the lock held: tells the session's sink which stream is its current one now (0:
  // none), so that a frame of an earlier one that reaches the session late is dropped there.
  void name_stream_locked_(std::uint64_t session, std::uint64_t serial);
  // With the lock held: returns once no delivery thread is between its check of the
  // session's stream and the end of its send.
  void wait_for_sends_locked_(std::unique_lock<std::mutex>& lock, std::uint64_t session);

  // Frames the fan-out keeps for notifications still waiting for their stamp.
  static constexpr std::size_t kRecentFrames = 4;

  const DeviceProfile profile_;
  const std::shared_ptr<const kv::core::TimeSource> time_;
  mutable std::mutex mutex_;
  std::optional<GatewayGeometry> geometry_override_;
  std::unordered_map<std::uint64_t, std::shared_ptr<kv::network::ISessionSink>> sinks_;
  std::unordered_map<std::uint64_t, StreamRequest> subscriptions_;
  IoProvider io_provider_;
  std::unordered_map<std::int32_t, std::uint64_t> id_to_session_;
  std::unordered_map<std::uint64_t, std::int32_t> session_to_id_;
  // Sends in flight on the delivery threads, by session: counted under the lock when a
  // notification passes its check, until its send has returned; kept while the session is.
  std::unordered_map<std::uint64_t, std::uint32_t> sending_;
  std::condition_variable sent_;

  // Read without the lock by the notification threads; set_source changes it under the lock.
  std::atomic<kv::simulation::ScanHub*> source_{nullptr};
  // The frames fanned out last, oldest first.
  std::deque<std::shared_ptr<const ScanFrame>> recent_frames_;
  // Its relay fans each frame out; closing it (set_source) waits for one in progress.
  kv::simulation::StreamSubscription source_subscription_;
  kv::core::WorkerGuard fan_out_guard_{"stream fan-out"};
  NotificationQueue* notifications_ = nullptr;

  // The notifications of one boundary, posted to the queue together.
  std::vector<NotificationQueue::Notification> due_;

  // The clock-driven path's latest encodings, one per stream shape and frame, oldest first:
  // every stream of a shape is handed the same bytes, whichever delivery thread sends them.
  static constexpr std::size_t kCachedEncodings = 8;
  struct Cached;
  std::mutex cache_mutex_;
  std::vector<Cached> cache_;
};

// A real scanner's decoded scan as a scan result: reserved values become distance 0, larger
// values are capped at 65535; intensities and echoes are kept, positions and times are zero.
ScanResult to_scan_result(const zeva::DecodedScan& decoded);

namespace zeva {

// One value per group of `cluster` steps (0 counts as 1), taken at the group's first step,
// for steps start, start + cluster, ... up to end. Steps outside the scan read as 0.
ScanResult cut_scan_window(const ScanResult& scan, const DeviceProfile& profile,
                           std::uint16_t start, std::uint16_t end, std::uint8_t cluster);
ScanResult cut_scan_window(const ScanResult& scan, std::uint16_t first_step, std::uint16_t start,
                           std::uint16_t end, std::uint8_t cluster);

}  // namespace zeva
}  // namespace kv::devices
