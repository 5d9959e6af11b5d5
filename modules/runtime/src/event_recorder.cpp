/*
 * Turns a stream of scans into event recordings: scans go into a ring while armed, and a trigger
 * opens a session from the buffered past that later scans extend until its deadline. Further
 * triggers add markers and move the deadline out; tick, finish or an exceeded byte budget closes
 * the session and passes it to finalize_ for writing. The public calls take the recorder's mutex,
 * while roll_over_, make_event_path_ and finalize_ are called with it already held and must not
 * lock it again. The ring's own lock is taken inside it.
 */
#include "kv/capture/event_recorder.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "event_recorder_impl.h"

namespace kv::capture {
namespace {

using Marker = kv::replay::LwrRecording::EventMarker;

// Checks the headroom before adding, since signed overflow is undefined; a sum past either end
// stays at that end.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b)
    return std::numeric_limits<std::int64_t>::max();
  if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b)
    return std::numeric_limits<std::int64_t>::min();
  return a + b;
}

// Subtracts as unsigned because the gap between two signed values can exceed the signed maximum;
// from -5 to 10 it still gives 15.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

// The ring's window from `from` to `to`, saturated to what it can hold; negative (empty) when
// `to` comes first.
std::int64_t window_between(std::int64_t from, std::int64_t to) {
  // Possible when a negative post-event time puts the deadline before the window's start; snapshot
  // then returns no frames.
  if (to < from) return -1;
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(distance(to, from), std::numeric_limits<std::int64_t>::max()));
}

// What a marker costs a session, counted against its byte budget with its frames.
std::uint64_t marker_bytes(const Marker& m) {
  return sizeof(Marker) + m.id.size() + m.kind.size() + m.label.size() + m.severity.size() +
         m.wall_time.size();
}

// Position of the frame captured nearest to t; the earlier one on a tie; 0 with fewer than two.
std::uint64_t nearest_frame(const std::vector<CapturedFrame>& frames, std::int64_t t) {
  if (frames.size() < 2) return 0;
  std::uint64_t best = 0;
  std::uint64_t best_distance = distance(frames[0].scan.timestamp_ns, t);
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const std::uint64_t d = distance(frames[i].scan.timestamp_ns, t);
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace

std::int64_t wall_seconds_now(const kv::replay::WallClock& clock) {
  const std::int64_t ticks = clock.now_ticks();
  std::int64_t seconds = ticks / 10'000'000;
  // Division rounds toward zero, so times before 1970 need one less: -15,000,000 ticks divide to
  // -1 with a remainder, and become -2.
  if (ticks % 10'000'000 < 0) --seconds;
  return seconds;
}

std::tm local_calendar(const kv::replay::WallClock& clock, std::int64_t seconds) {
  std::tm tm{};
  if (!clock.to_local || !clock.to_local(seconds, tm)) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    if (::gmtime_r(&t, &tm) == nullptr) tm = std::tm{};
  }
  return tm;
}

EventRecorder::EventRecorder() : EventRecorder(Clocks{}) {}
EventRecorder::EventRecorder(Clocks clocks) : impl_(std::make_unique<Impl>(std::move(clocks))) {}
// A session still open here is dropped unwritten; finish must be called first to keep it.
EventRecorder::~EventRecorder() = default;

kv::core::Result<void> EventRecorder::configure(Settings settings) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings = std::move(settings);
  impl_->armed = impl_->settings.armed;
  impl_->ring.set_limits(impl_->settings.retention_ns, impl_->settings.max_bytes);
  return {};
}

void EventRecorder::set_armed(bool armed) {
  std::lock_guard lock(impl_->mutex);
  impl_->armed = armed;
  impl_->settings.armed = armed;
  // Disarming discards the open session without writing a file; the ring keeps its frames.
  if (!armed) {
    impl_->session.reset();
    impl_->session_bytes = 0;
  }
}

void EventRecorder::clear_buffer() {
  std::lock_guard lock(impl_->mutex);
  impl_->ring.clear();
}

void EventRecorder::on_frame(const kv::devices::ScanResult& scan, std::uint64_t io_bits) {
  std::lock_guard lock(impl_->mutex);
  Impl& s = *impl_;
  if (!s.armed) return;
  // Buffered whether or not a session is open, so a later trigger can reach back over frames that
  // an earlier session also holds.
  s.ring.push(scan, io_bits);
  if (!s.session) return;
  const std::uint64_t bytes = captured_frame_bytes(scan);
  const std::uint64_t budget =
      s.settings.session_max_bytes != 0 ? s.settings.session_max_bytes : kDefaultSessionMaxBytes;
  // With a budget of 5000 and 4000 used, a frame of 2136 closes the session and starts the next.
  // The test for frames lets a single frame above the budget into an empty session, which would
  // otherwise roll over without end.
  if (!s.session->frames.empty() && s.session_bytes + bytes > budget) roll_over_(scan.timestamp_ns);
  // The roll-over leaves no session when it finds no file name; the frame then stays in the ring
  // only.
  if (!s.session) return;
  s.session->frames.push_back(CapturedFrame{scan, io_bits, bytes});
  s.session_bytes += bytes;
}

kv::core::Result<void> EventRecorder::trigger(EventMarker request) {
  std::lock_guard lock(impl_->mutex);
  Impl& s = *impl_;
  if (!s.armed) {
    s.last_error = "event recorder is not armed";
    return kv::core::make_invalid_argument_error(s.last_error);
  }
  if (s.settings.output_dir.empty()) {
    s.last_error = "event recording output folder is empty";
    return kv::core::make_invalid_argument_error(s.last_error);
  }
  // Zero stands for the present time of the steady clock; larger values than the signed range
  // holds are cut to its maximum.
  const std::int64_t time_ns =
      request.time_ns == 0 ? s.clocks.steady->now()
                           : static_cast<std::int64_t>(std::min<std::uint64_t>(
                                 request.time_ns, std::numeric_limits<std::int64_t>::max()));
  if (request.kind.empty()) request.kind = "manual";
  s.last_trigger_kind = request.kind;

  const std::int64_t deadline = saturating_add(time_ns, s.settings.post_event_ns);
  bool keep_marker = true;
  if (s.session) {
    // Markers count against the session's budget with its frames. A session that triggers
    // alone took over it is rolled over here; one without frames to write keeps its deadline
    // moving but stores no further marker.
    const std::uint64_t budget =
        s.settings.session_max_bytes != 0 ? s.settings.session_max_bytes : kDefaultSessionMaxBytes;
    if (s.session_bytes > budget) {
      if (!s.session->frames.empty())
        roll_over_(time_ns);
      else
        keep_marker = false;
    }
  }
  // Tested again because a roll-over above may have ended without a new session; this trigger then
  // opens one itself.
  if (s.session) {
    // The later deadline wins, so a trigger stamped earlier than the last cannot shorten the
    // session.
    s.session->end_ns = std::max(s.session->end_ns, deadline);
    if (!keep_marker) return {};
  } else {
    // The name is settled before any session state changes, so a failure here leaves no half-open
    // session.
    auto path = make_event_path_(request.kind);
    if (!path.ok()) {
      s.last_error = path.error().message;
      return path.error();
    }
    Session session;
    session.path = std::move(path.value());
    // A source may publish a scan before the time it is stamped with (the simulation does, part
    // of a cycle ahead of its boundary): such a scan is already buffered, though stamped after
    // the trigger, and on_frame will not see it again. So the session takes every buffered frame
    // up to its deadline.
    const std::int64_t from =
        saturating_add(time_ns, -std::max<std::int64_t>(s.settings.pre_event_ns, 0));
    session.frames = s.ring.snapshot(deadline, window_between(from, deadline));
    session.start_ns = session.frames.empty() ? time_ns : session.frames.front().scan.timestamp_ns;
    session.end_ns = deadline;
    session.first_trigger_kind = request.kind;
    s.session_bytes = 0;
    // The buffered past is taken whole even if it exceeds the budget; the next frame or trigger
    // then rolls the session over.
    for (const CapturedFrame& frame : session.frames) s.session_bytes += frame.bytes;
    s.session = std::move(session);
  }

  Session& session = *s.session;
  Marker marker;
  // The number counts the session's markers of any kind, so a "manual" trigger after two others
  // becomes "manual-3"; it restarts after a roll-over.
  marker.id = !request.id.empty() ? std::move(request.id)
                                  : request.kind + "-" + std::to_string(session.markers.size() + 1);
  marker.kind = request.kind;
  marker.label = request.label.empty() ? request.kind : std::move(request.label);
  marker.severity = request.severity.empty() ? "info" : std::move(request.severity);
  if (!request.wall_time.empty()) {
    marker.wall_time = std::move(request.wall_time);
  } else {
    const std::tm tm = local_calendar(s.clocks.wall, wall_seconds_now(s.clocks.wall));
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    marker.wall_time.assign(buf, n);
  }
  // Milliseconds from the session's start: a start at 1,000,000,000 ns and a trigger at
  // 2,500,000,000 ns give 1500. A trigger before the start gives 0, as the field is unsigned.
  marker.sensor_uptime_ms =
      time_ns < session.start_ns
          ? 0
          : static_cast<std::uint32_t>(distance(time_ns, session.start_ns) / 1'000'000);
  // Chosen among the frames held now; frames that arrive later do not change it.
  marker.frame_index = nearest_frame(session.frames, time_ns);
  s.session_bytes += marker_bytes(marker);
  session.markers.push_back(std::move(marker));
  return {};
}

kv::core::Result<void> EventRecorder::finish() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->session) return {};
  // Moved out and cleared before writing, so the session is over even if the write fails and the
  // next trigger starts anew.
  const Session closed = std::move(*impl_->session);
  impl_->session.reset();
  impl_->session_bytes = 0;
  return finalize_(closed);
}

void EventRecorder::tick(std::int64_t now_ns) {
  std::lock_guard lock(impl_->mutex);
  // The deadline is tested here and not in on_frame, so frames keep joining the session until a
  // tick reaches it.
  if (!impl_->session || now_ns < impl_->session->end_ns) return;
  const Session closed = std::move(*impl_->session);
  impl_->session.reset();
  impl_->session_bytes = 0;
  (void)finalize_(closed);  // the outcome shows in status
}

void EventRecorder::roll_over_(std::int64_t next_start_ns) {
  Impl& s = *impl_;
  Session closed = std::move(*s.session);
  s.session.reset();
  s.session_bytes = 0;
  (void)finalize_(closed);  // the outcome shows in status
  // Asked for after the closed file is written, so that a name made in the same second sees that
  // file and takes the next number.
  auto path = make_event_path_(closed.first_trigger_kind);
  if (!path.ok()) {
    s.last_error = path.error().message;
    return;
  }
  Session next;
  next.path = std::move(path.value());
  next.start_ns = next_start_ns;
  // The deadline carries over, so a split does not lengthen the recording; markers stay with the
  // closed part.
  next.end_ns = closed.end_ns;
  next.first_trigger_kind = std::move(closed.first_trigger_kind);
  s.session = std::move(next);
}

EventRecorder::Status EventRecorder::status() const {
  std::lock_guard lock(impl_->mutex);
  const Impl& s = *impl_;
  Status out;
  out.armed = s.armed;
  out.session_open = s.session.has_value();
  const auto counts = s.ring.counts();
  out.buffered_frames = counts.frames;
  out.buffered_bytes = counts.bytes;
  out.files_written = s.files_written;
  out.frames_written = s.frames_written;
  out.frames_skipped = s.frames_skipped;
  if (s.session) out.session_file = s.session->path;
  out.last_file = s.last_file;
  out.last_trigger_kind = s.last_trigger_kind;
  out.last_error = s.last_error;
  return out;
}

}  // namespace kv::capture
