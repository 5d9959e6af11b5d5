#include "kv/replay/replay_scan_runner.h"

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <optional>

#include "kv/core/thread_priority.h"

namespace kv::replay {
namespace {

constexpr double kNsPerMs = 1'000'000.0;
// How much before its frame is due a wake-up counts as early: far more than the rounding of a
// wait to whole nanoseconds, far less than any recorded gap.
constexpr double kEarlyNs = 1'000'000.0;

double effective_speed(const ReplayController& controller) {
  return std::max(controller.speed(), ReplayController::kMinSpeed);
}

}  // namespace

std::uint32_t nominal_gap_ms(const LwrRecording& recording) {
  return recording.scan_msec > 0 ? static_cast<std::uint32_t>(recording.scan_msec) : 50u;
}

std::uint32_t replay_gap_ms(const LwrRecording& recording, std::uint64_t i, std::uint64_t j) {
  const auto& frames = recording.frames;
  if (i >= frames.size() || j >= frames.size() || j <= i) return 0;
  if (j == i + 1) {
    const std::uint32_t a = frames.timestamp_ms(i);
    const std::uint32_t b = frames.timestamp_ms(j);
    return b > a ? b - a : nominal_gap_ms(recording);
  }
  std::uint64_t sum = 0;
  for (std::uint64_t k = i; k < j; ++k) sum += replay_gap_ms(recording, k, k + 1);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, UINT32_MAX));
}

ReplayScanRunner::ReplayScanRunner(asio::io_context& io,
                                   std::shared_ptr<const kv::core::TimeSource> time,
                                   FileReplayScanProvider& provider,
                                   kv::simulation::MotorModel& motor, ReplayController& controller)
    : io_(io),
      time_(std::move(time)),
      provider_(provider),
      motor_(motor),
      controller_(controller),
      timer_(io) {
  if (!time_) time_ = std::make_shared<kv::core::SteadyTimeSource>();
}

ReplayScanRunner::~ReplayScanRunner() {
  stop();
  // Listener calls a hand-driven runner queued are dropped with it.
  std::lock_guard gate(token_->gate);
  token_->cancelled = true;
}

void ReplayScanRunner::add_listener(kv::simulation::ScanListener listener) {
  listeners_.push_back(std::move(listener));
}

void ReplayScanRunner::set_publisher(kv::simulation::ScanHub* hub, std::int32_t source_id) {
  hub_ = hub;
  source_id_ = source_id;
}

void ReplayScanRunner::run_on_io_(std::function<void()> fn) {
  if (io_.get_executor().running_in_this_thread()) {
    fn();
  } else {
    asio::post(io_, std::move(fn));
  }
}

void ReplayScanRunner::start() {
  if (running_.exchange(true)) return;
  stopping_ = false;
  // The time the runner stood still is no backlog: the replay goes on from the frame it shows.
  reanchor_ = true;
  {
    std::lock_guard lock(wake_mutex_);
    wake_flag_ = false;
  }
  {
    // What a hand-driven step queued before the start belongs to the old token.
    std::lock_guard gate(token_->gate);
    token_->cancelled = true;
  }
  auto token = std::make_shared<Token>();
  token_ = token;
  work_.emplace(io_.get_executor());
  controller_listener_ = controller_.add_listener([this, token](ReplayController::Event event) {
    std::lock_guard gate(token->gate);
    if (token->cancelled) return;
    on_controller_event_(event);
  });
  thread_ = std::thread([this] { run_thread_(); });
  run_on_io_([this, token] {
    std::lock_guard gate(token->gate);
    if (!token->cancelled) wake_();
  });
  if (controller_.playing()) schedule_next_();
}

void ReplayScanRunner::stop() {
  if (!running_.exchange(false)) return;
  stopping_ = true;
  if (controller_listener_) {
    controller_.remove_listener(*controller_listener_);
    controller_listener_.reset();
  }
  {
    // Waits for a handler that is inside the runner right now; later ones see the flag.
    std::lock_guard gate(token_->gate);
    token_->cancelled = true;
    // Cancelled here rather than on the I/O thread: that thread may not run any more, and the
    // gate already keeps its handlers away from the timer.
    if (wait_pending_) {
      timer_.cancel();
      wait_pending_ = false;
    }
  }
  wake_();
  if (thread_.joinable()) thread_.join();
  work_.reset();
  token_ = std::make_shared<Token>();
}

void ReplayScanRunner::wake_() {
  {
    std::lock_guard lock(wake_mutex_);
    wake_flag_ = true;
  }
  wake_cv_.notify_one();
}

void ReplayScanRunner::cancel_timer_() {
  if (!wait_pending_) return;
  timer_.cancel();
  wait_pending_ = false;
}

void ReplayScanRunner::schedule_next_() {
  if (!running_) return;  // driven by hand: the caller decides when the next step comes
  const auto token = token_;
  // The runner may be gone by the time this runs: nothing of it is touched, not even a member
  // call, before the gate shows it is still there.
  run_on_io_([this, token] {
    std::lock_guard gate(token->gate);
    if (token->cancelled) return;
    arm_timer_locked_(token);
  });
}

std::int64_t ReplayScanRunner::next_wait_ns() const {
  const auto& recording = provider_.recording();
  if (!recording) return 0;
  const std::uint64_t c = controller_.current();
  const std::uint32_t gap = c >= 1 && c < controller_.frame_count()
                                ? replay_gap_ms(*recording, c - 1, c)
                                : nominal_gap_ms(*recording);
  return static_cast<std::int64_t>(gap * kNsPerMs / effective_speed(controller_));
}

std::int64_t ReplayScanRunner::timer_wait_ns() const {
  // Counted from the time the last frame was due rather than from now or from when it went, so
  // neither a frame's work nor a late wake-up adds up over a long replay.
  const std::int64_t wait = next_wait_ns();
  const std::int64_t timeline = timeline_ns_.load();
  if (timeline == kNoTimeline) return wait;
  return std::max<std::int64_t>(0, wait - (time_->now() - timeline));
}

void ReplayScanRunner::arm_timer_locked_(const std::shared_ptr<Token>& token) {
  if (stopping_) return;
  timer_.expires_after(std::chrono::nanoseconds(timer_wait_ns()));
  wait_pending_ = true;
  timer_.async_wait([this, token](const std::error_code& error) {
    if (error) return;
    std::lock_guard inner(token->gate);
    if (token->cancelled) return;
    wait_pending_ = false;
    wake_();
  });
}

void ReplayScanRunner::run_thread_() {
  kv::core::favour_timely_thread();
  for (;;) {
    {
      std::unique_lock lock(wake_mutex_);
      wake_cv_.wait(lock, [this] { return wake_flag_ || stopping_.load(); });
      wake_flag_ = false;
    }
    if (stopping_) return;
    guard_.run([this] { step_(); });
  }
}

void ReplayScanRunner::step_() {
  const auto& recording_ptr = provider_.recording();
  if (!recording_ptr) return;
  const LwrRecording& recording = *recording_ptr;
  const std::uint64_t frame_count = controller_.frame_count();
  // Read once, and before the reanchor flag: a play that comes while this step is under way is
  // the next step's to carry out (it shows the current frame again and goes on from there), or
  // this one would move on from a frame it showed as paused and the next would emit the
  // following frame at once.
  const bool playing = controller_.playing();
  if (reanchor_.exchange(false)) reference_valid_ = false;

  // Catch-up: a wake-up that comes late by whole recorded gaps jumps to the newest frame that
  // is due, at most kMaxSkip frames, so a stalled thread never bursts the backlog.
  const double speed = effective_speed(controller_);
  const std::uint64_t c = controller_.current();
  const std::optional<ReplayController::LoopRange> range = controller_.loop_range();
  // When the frame this step emits was due: the timeline goes on from there. Without one (a
  // play, a seek, a speed change, a loop's wrap) it starts afresh at the emission.
  std::optional<std::int64_t> due_ns;
  if (playing && reference_valid_ && c >= reference_frame_) {
    const double due = static_cast<double>(reference_ns_) +
                       replay_gap_ms(recording, reference_frame_, c) * kNsPerMs / speed;
    const double now = static_cast<double>(time_->now());
    // A wake-up before the frame is due is a stale one (the start's, which a busy I/O thread
    // ran after play had already moved on; a timer's that had expired when its wait was
    // replaced): emitting now would send the frame early and replace the one before it the
    // moment it was shown. The wait is armed again for the time that is left. The timer, on the
    // same steady clock, never wakes early.
    if (running_ && c > reference_frame_ && time_->is_steady_clock() && now < due - kEarlyNs) {
      schedule_next_();
      return;
    }
    const double late = (now - due) * speed;
    // Never past the end of a loop range ahead: its end is followed by its start.
    const std::uint64_t bound = range && c <= range->end ? range->end + 1 : frame_count;
    std::uint64_t j = c;
    double walked = 0.0;
    for (std::uint64_t n = 0; n < kMaxSkip && j + 1 < bound; ++n) {
      const double gap = replay_gap_ms(recording, j, j + 1) * kNsPerMs;
      if (walked + gap > late) break;
      walked += gap;
      ++j;
    }
    for (std::uint64_t k = c + 1; k <= j; ++k) controller_.store_current(k);
    // Still late by a whole gap after the skip (more frames were past due than one wake-up may
    // jump): going on from that due time would emit the rest of the backlog back to back.
    const double next_gap =
        (j + 1 < frame_count ? replay_gap_ms(recording, j, j + 1) : nominal_gap_ms(recording)) *
        kNsPerMs;
    if (c > reference_frame_ && late - walked < next_gap) {
      // In whole nanoseconds as the timer's wait is, so that one on time is never early.
      due_ns =
          reference_ns_ + static_cast<std::int64_t>(replay_gap_ms(recording, reference_frame_, j) *
                                                    kNsPerMs / speed);
    }
  }

  const std::uint64_t a = controller_.current();
  const std::shared_ptr<const kv::devices::ScanResult> scan = provider_.frame_scan(a);
  if (scan->status != kv::devices::kScanStatusOk) return;

  if (frame_callback_) guard_.run([&] { frame_callback_(a); });

  double rpm = recording.motor_speed;
  if (a >= 1) {
    const std::uint32_t g =
        a < frame_count ? replay_gap_ms(recording, a - 1, a) : nominal_gap_ms(recording);
    if (g != 0) rpm = 60000.0 / g;
  }
  motor_.observe_rpm(time_->now(), rpm);

  if (hub_ != nullptr) {
    ++published_;
    guard_.run([&] { kv::simulation::ScanHub::publish_copy(hub_, source_id_, published_, *scan); });
  }
  if (!listeners_.empty()) {
    // The gate is held through the calls, so once stop has returned no listener is running and
    // none will: what they feed (the stream hub) may go right after.
    run_on_io_([this, token = token_, scan] {
      std::lock_guard gate(token->gate);
      if (token->cancelled) return;
      for (const auto& listener : listeners_) listener_guard_.run([&] { listener(*scan); });
    });
  }

  provider_.set_current_row(frame_count == 0 ? 0 : std::min(a, frame_count - 1));
  reference_ns_ = due_ns.value_or(time_->now());
  timeline_ns_.store(reference_ns_);
  reference_frame_ = a;
  reference_valid_ = true;

  // A pause that came meanwhile keeps the replay where it is, as a play that came meanwhile does.
  if (!playing || !controller_.playing()) return;
  const std::uint64_t at = controller_.current();
  std::optional<std::uint64_t> following;
  if (range && at == range->end) {
    // A range of one frame would serve that frame for ever, its time stamp standing still: the
    // replay stops on it as it does on the last frame.
    if (range->start != at) following = range->start;
  } else if (at + 1 < frame_count) {
    following = at + 1;
  } else if (controller_.loop()) {
    following = 0;
  }
  if (following) {
    controller_.store_current(*following);
    schedule_next_();
  } else if (controller_.clear_playing()) {
    controller_.emit(ReplayController::Event::PlayStateChanged);
  }
}

void ReplayScanRunner::on_controller_event_(ReplayController::Event event) {
  if (!running_ || stopping_) return;
  reanchor_ = true;
  const auto token = token_;
  auto cancel = [this, token] {
    std::lock_guard gate(token->gate);
    if (!token->cancelled) cancel_timer_();
  };
  switch (event) {
    case ReplayController::Event::PlayStateChanged:
      run_on_io_(cancel);
      if (controller_.playing()) wake_();
      break;
    case ReplayController::Event::PositionChanged:
      run_on_io_(cancel);
      wake_();
      break;
    case ReplayController::Event::SpeedChanged:
    case ReplayController::Event::LoopChanged:
      run_on_io_(cancel);
      if (controller_.playing()) schedule_next_();
      break;
  }
}

}  // namespace kv::replay
