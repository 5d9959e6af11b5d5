#include "kv/simulation/continuous_scan_runner.h"

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/core/thread_priority.h"
#include "kv/simulation/motor_model.h"

namespace kv::simulation {

namespace {

StepWindow whole_window(std::size_t steps) {
  StepWindow w;
  w.first_step = 0;
  w.last_step =
      steps == 0 ? 0 : static_cast<std::uint16_t>(std::min<std::size_t>(steps - 1, 65535));
  w.grouping = 1;
  return w;
}

}  // namespace

ContinuousScanRunner::ContinuousScanRunner(asio::io_context& io,
                                           std::shared_ptr<const kv::core::TimeSource> time,
                                           std::shared_ptr<IScanProvider> provider,
                                           MotorClock motor_clock, std::vector<float> step_angles)
    : io_(io),
      time_(std::move(time)),
      provider_(std::move(provider)),
      motor_clock_(motor_clock),
      step_angles_(std::move(step_angles)),
      window_(whole_window(step_angles_.size())),
      token_(std::make_shared<std::atomic<bool>>(false)) {
  if (!time_) time_ = std::make_shared<kv::core::SteadyTimeSource>();
  if (!provider_) throw std::invalid_argument("ContinuousScanRunner: no scan provider");
  motor_clock_.last_step_ns = now_();
  motor_clock_.has_last_step = true;
  if (motor_clock_.motor != nullptr) motor_clock_.motor->set_reading_ns(motor_clock_.last_step_ns);
  auto first = std::make_shared<kv::devices::ScanResult>();
  provider_->next_scan(*first, window_, step_angles_);
  counter_.store(1);
  newest_ = std::move(first);
  stats_.set_budget_ms(rotor_budget_ms(motor_clock_.motor));
}

ContinuousScanRunner::~ContinuousScanRunner() {
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    // The runner thread let go of the last reference between two ticks (a callback released
    // the owner during the tick). A thread cannot join itself, and a detached one could
    // outlive the program's teardown: the I/O context's thread joins it instead, once it has
    // returned (it touches the runner no more). A joiner dropped unrun joins where it is
    // dropped, which is never this thread.
    token_->store(true);
    stop_following_rotor_();
    {
      std::lock_guard lock(tick_mutex_);
      stop_requested_.store(true);
      next_tick_.reset();
    }
    struct Joiner {
      std::thread thread;
      Joiner(Joiner&&) = default;
      explicit Joiner(std::thread t) : thread(std::move(t)) {}
      ~Joiner() {
        if (thread.joinable()) thread.join();
      }
    };
    asio::post(io_, [joiner = Joiner(std::move(thread_))]() mutable {
      if (joiner.thread.joinable()) joiner.thread.join();
    });
    return;
  }
  stop();
}

std::int64_t ContinuousScanRunner::now_() const { return time_->now(); }

void ContinuousScanRunner::start() {
  if (running_.exchange(true)) return;
  if (weak_from_this().expired()) {
    running_.store(false);
    throw std::logic_error("ContinuousScanRunner: must be owned by a shared_ptr to start");
  }
  motor_clock_.last_step_ns = now_();
  motor_clock_.has_last_step = true;
  // The rotor stood still while the runner did not run: it turns on from here.
  if (motor_clock_.motor != nullptr) {
    motor_clock_.motor->set_reading_ns(motor_clock_.last_step_ns);
    rotor_listener_ = motor_clock_.motor->add_change_listener([this] { on_rotor_changed_(); });
  }
  stop_requested_.store(false);
  work_.emplace(asio::make_work_guard(io_));
  // Armed before the thread exists, which then owns the plan alone. Its first tick may be due
  // at once: the thread looks at the tick under the tick mutex, held here until `thread_` is
  // set, so a tick that calls stop() (which compares thread ids) never reads it half-written.
  arm_tick_(now_());
  std::lock_guard lock(tick_mutex_);
  thread_ = std::thread([this, weak = weak_from_this()] { run_(weak); });
}

void ContinuousScanRunner::stop() {
  if (!running_.load() && !thread_.joinable()) return;
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                            "ContinuousScanRunner::stop from the runner thread");
  }
  token_->store(true);
  stop_following_rotor_();
  {
    // Under the tick mutex, so that the runner thread cannot miss it between its check and
    // its wait.
    std::lock_guard lock(tick_mutex_);
    stop_requested_.store(true);
    next_tick_.reset();
  }
  tick_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  work_.reset();
  stop_requested_.store(false);
  token_ = std::make_shared<std::atomic<bool>>(false);
  running_.store(false);
}

void ContinuousScanRunner::add_listener(ScanListener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void ContinuousScanRunner::set_publisher(ScanHub* hub, std::int32_t source_id) {
  hub_ = hub;
  source_id_ = source_id;
  if (hub == nullptr) return;
  const auto newest = latest();
  if (newest) ScanHub::publish_copy(hub, source_id, counter_.load(), *newest);
}

std::optional<TimingStats> ContinuousScanRunner::timing_stats() const { return stats_.stats(); }

void ContinuousScanRunner::set_tick_callback(std::function<void(float)> callback) {
  std::lock_guard lock(callback_mutex_);
  tick_callback_ = std::move(callback);
}

void ContinuousScanRunner::set_ground_truth_hub(GroundTruthHub* hub) { truth_hub_ = hub; }

std::shared_ptr<const kv::devices::ScanResult> ContinuousScanRunner::latest() const {
  std::lock_guard lock(mutex_);
  return newest_;
}

std::int64_t ContinuousScanRunner::lead_ns_() const {
  // Long enough for a stall of the thread and for the slowest recent computation with room to
  // spare, so that neither reaches the release; yet well inside one turn, so that the scan is
  // done before the boundary and its ray cast never competes with the previous scan's delivery.
  const double budget_ms = stats_.budget_ms();
  double lead_ms = std::max(kMinLeadMs, stats_.stats().scan_max_ms * 1.5 + 2.0);
  lead_ms = std::min(lead_ms, budget_ms * kMaxLeadShare);
  return static_cast<std::int64_t>(lead_ms * 1e6);
}

std::int64_t ContinuousScanRunner::half_turn_after_(std::int64_t boundary) const {
  // Released right at its boundary, the rotor may read a hair short of it; the next boundary
  // is looked for from half a turn on, so the same one is never prepared twice.
  return boundary + static_cast<std::int64_t>(rotor_budget_ms(motor_clock_.motor) * 5e5);
}

TickPlan ContinuousScanRunner::plan_(std::int64_t now_ns, std::int64_t not_before_ns) const {
  // The rotor's reading describes its last step, which is when the prediction starts from.
  const std::optional<std::int64_t> rotor_at =
      motor_clock_.has_last_step ? std::optional<std::int64_t>(motor_clock_.last_step_ns)
                                 : std::nullopt;
  return plan_next_tick(motor_clock_.scan_clock, std::max(now_ns, not_before_ns), rotor_at);
}

void ContinuousScanRunner::arm_tick_(std::int64_t now_ns, std::int64_t not_before_ns) {
  not_before_ns_ = not_before_ns;
  arm_(plan_(now_ns, not_before_ns), now_ns);
}

void ContinuousScanRunner::arm_(TickPlan plan, std::int64_t now_ns) {
  if (plan.scheduled_ns != 0) plan.wait_ns = plan.scheduled_ns - now_ns;
  scheduled_ns_.store(plan.scheduled_ns);
  stats_.set_budget_ms(rotor_budget_ms(motor_clock_.motor));
  // A predicted boundary is prepared ahead of it; the wait is taken relative to the time
  // source's now, so that a tick lands where planned with the steady clock and stays bounded
  // with any injected clock.
  const std::int64_t wait_ns =
      plan.scheduled_ns == 0 ? plan.wait_ns : std::max<std::int64_t>(0, plan.wait_ns - lead_ns_());
  std::lock_guard lock(tick_mutex_);
  next_tick_ = std::chrono::steady_clock::now() + std::chrono::nanoseconds(wait_ns);
}

void ContinuousScanRunner::follow_rotor_() {
  step_motor_(now_());
  const std::int64_t now = now_();
  const TickPlan plan = plan_(now, not_before_ns_);
  {
    // The same boundary keeps the tick where it was set: re-armed from a clock that stands
    // still (or runs apart from the steady clock), it would move off with every look.
    std::lock_guard lock(tick_mutex_);
    if (next_tick_ && plan.scheduled_ns == scheduled_ns_.load()) return;
  }
  arm_(plan, now);
}

void ContinuousScanRunner::on_rotor_changed_() {
  {
    std::lock_guard lock(tick_mutex_);
    rotor_changed_ = true;
  }
  tick_cv_.notify_all();
}

void ContinuousScanRunner::stop_following_rotor_() {
  if (rotor_listener_ == 0 || motor_clock_.motor == nullptr) return;
  // Waits for a call of the listener in progress: none reaches the runner afterwards.
  motor_clock_.motor->remove_change_listener(rotor_listener_);
  rotor_listener_ = 0;
}

void ContinuousScanRunner::run_(const std::weak_ptr<ContinuousScanRunner>& weak) {
  kv::core::favour_timely_thread();
  for (;;) {
    bool tick = false;
    {
      // Between ticks the owner may destroy the runner from another thread: its destructor
      // stops and joins this thread before any member goes.
      std::unique_lock lock(tick_mutex_);
      // Ticks or not, the rotor is stepped this often, and at once when it is put off its
      // course: the next boundary is foreseen from where the rotor really is.
      const auto follow_at =
          std::chrono::steady_clock::now() + std::chrono::nanoseconds(kRotorFollowNs);
      for (;;) {
        if (stop_requested_.load()) return;
        const auto now = std::chrono::steady_clock::now();
        if (next_tick_ && now >= *next_tick_) {
          tick = true;
          break;
        }
        if (rotor_changed_ || now >= follow_at) break;
        tick_cv_.wait_until(lock, next_tick_ ? std::min(*next_tick_, follow_at) : follow_at);
      }
      if (tick) next_tick_.reset();
      rotor_changed_ = false;
    }
    auto self = weak.lock();
    if (!self) return;  // the last owner is destroying it right now and joins this thread
    if (tick) {
      guard_.run([this] { tick_(); });
    } else {
      guard_.run([this] { follow_rotor_(); });
    }
    bool armed = false;
    {
      std::lock_guard lock(tick_mutex_);
      armed = next_tick_.has_value() || stop_requested_.load();
    }
    // A tick that failed before it planned the next one must not leave the thread waiting for
    // nothing.
    if (!armed) guard_.run([this] { arm_tick_(now_()); });
    // When this was the last reference the destructor runs here, on this thread, and the
    // runner is gone once it returns: nothing after this line may touch a member.
    self.reset();
    if (weak.expired()) return;
  }
}

void ContinuousScanRunner::step_motor_(std::int64_t t_tick) {
  if (motor_clock_.has_last_step) {
    if (t_tick > motor_clock_.last_step_ns && motor_clock_.motor != nullptr) {
      // The model cuts a step longer than 50 ms short, and a rotor that lost part of the time
      // it was late by would put every later boundary off the grid of whole turns: a wake-up
      // late by more than that is taken in steps of 50 ms. Only a stall past a minute (a
      // suspended machine, a debugger) is not made up, which bounds the work of one tick.
      constexpr std::int64_t kSliceNs = 50'000'000;
      constexpr std::int64_t kMaxCatchUpNs = 60'000'000'000;
      std::int64_t left = std::min(t_tick - motor_clock_.last_step_ns, kMaxCatchUpNs);
      // Each slice tells the rotor the instant it brings it to, for the readers that work out
      // where it is since.
      std::int64_t reached = t_tick - left;
      while (left > 0) {
        const std::int64_t slice = std::min(left, kSliceNs);
        reached += slice;
        motor_clock_.motor->step(static_cast<float>(static_cast<double>(slice) / 1e9), reached);
        left -= slice;
      }
    }
    if (t_tick > motor_clock_.last_step_ns) motor_clock_.last_step_ns = t_tick;
  } else {
    motor_clock_.last_step_ns = t_tick;
    motor_clock_.has_last_step = true;
  }
}

std::optional<std::int64_t> ContinuousScanRunner::compute_(kv::devices::ScanResult& scan) {
  std::function<void(float)> callback;
  {
    std::lock_guard lock(callback_mutex_);
    callback = tick_callback_;
  }
  if (callback) guard_.run([&] { callback(static_cast<float>(stats_.budget_ms())); });
  const std::int64_t t0 = now_();
  try {
    provider_->next_scan(scan, window_, step_angles_);
  } catch (...) {
    // The runner thread must outlive a failing scan: an escaping exception would end the process.
    if (provider_failures_.admit()) {
      std::string what;
      const std::string type = kv::core::describe_current_exception(&what);
      kv::core::logger()->warn("scan provider failed; tick skipped: {}",
                               kv::core::escape_for_log(what.empty() ? type : what));
    }
    return std::nullopt;
  }
  return now_() - t0;
}

bool ContinuousScanRunner::hold_until_(std::int64_t release_ns) {
  for (;;) {
    {
      std::unique_lock lock(tick_mutex_);
      const auto follow_at =
          std::chrono::steady_clock::now() + std::chrono::nanoseconds(kRotorFollowNs);
      for (;;) {
        if (stop_requested_.load()) return false;
        const std::int64_t left = release_ns - now_();
        if (left <= 0) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= follow_at) break;
        tick_cv_.wait_until(lock, std::min(now + std::chrono::nanoseconds(left), follow_at));
      }
    }
    // A long hold (a lead sized by slow scans) keeps the rotor turning as well.
    step_motor_(now_());
  }
}

void ContinuousScanRunner::tick_() {
  const std::int64_t scheduled = scheduled_ns_.load();
  auto scan = std::make_shared<kv::devices::ScanResult>();

  if (scheduled == 0) {
    // No boundary to prepare for (rotor at rest or measured): the scan is made and handed on
    // as soon as its tick comes.
    const std::int64_t t_tick = now_();
    step_motor_(t_tick);
    arm_tick_(now_());
    const auto computation = compute_(*scan);
    if (!computation) return;
    const Published published = publish_(*scan);
    release_(std::move(scan), published);
    stats_.record(*computation, t_tick, scheduled);
    return;
  }

  // The scan of a predicted boundary is computed ahead of it and stamped with its boundary,
  // which it describes. It goes through the hub at once, so that the transform stage and the
  // stream fan-out have done their part by the boundary and the thread that writes it to the
  // clients holds it until its stamp; single-scan replies read the frame before it until then
  // (the hub keeps that one too); the runner's own newest scan and its listeners get it at the
  // boundary itself.
  const auto computation = compute_(*scan);
  if (!computation) {
    // The failed boundary is skipped; the next one is prepared as usual.
    if (!hold_until_(scheduled)) return;
    step_motor_(now_());
    arm_tick_(now_(), half_turn_after_(scheduled));
    return;
  }
  scan->timestamp_ns = scheduled;
  if (delivery_ != nullptr) delivery_->reserve_holder();
  const Published published = publish_(*scan);
  // Sends the frames due at the boundary when it comes (and gives the reservation up).
  if (delivery_ != nullptr) guard_.run([&] { delivery_->deliver_due(scheduled); });
  // A stop during the wait leaves the runner as it was before this scan: its boundary never
  // came for it. The hub's readers keep it; the stream holds it for its stamp.
  if (!hold_until_(scheduled)) return;
  const std::int64_t t_tick = now_();
  step_motor_(t_tick);
  arm_tick_(now_(), half_turn_after_(scheduled));
  release_(std::move(scan), published, scheduled);
  stats_.record(*computation, t_tick, scheduled);
}

ContinuousScanRunner::Published ContinuousScanRunner::publish_(
    const kv::devices::ScanResult& scan) {
  Published out;
  out.sequence = counter_.fetch_add(1) + 1;
  if (hub_ != nullptr) {
    guard_.run(
        [&] { out.frame_sequence = ScanHub::publish_copy(hub_, source_id_, out.sequence, scan); });
  }
  return out;
}

void ContinuousScanRunner::release_(std::shared_ptr<kv::devices::ScanResult> scan,
                                    const Published& published, std::int64_t capture_ns) {
  if (truth_hub_ != nullptr) {
    guard_.run([&] {
      if (auto truth = provider_->take_ground_truth()) {
        GroundTruthFrame frame;
        frame.source_id = source_id_;
        frame.scan_sequence = published.sequence;
        frame.frame_sequence = published.frame_sequence;
        frame.points = std::move(truth->points);
        frame.capture_time = capture_ns != 0 ? capture_ns : truth->capture_time;
        truth_hub_->publish(std::move(frame));
      }
    });
  }

  std::shared_ptr<const kv::devices::ScanResult> shared = std::move(scan);
  bool listened = false;
  {
    std::lock_guard lock(mutex_);
    newest_ = shared;
    listened = !listeners_.empty();
  }
  // Without listeners the I/O thread is not woken for nothing at every scan (a server with
  // no window has none).
  if (!listened) return;
  asio::post(io_, [weak = weak_from_this(), shared, token = token_] {
    if (token->load()) return;
    const auto self = weak.lock();
    if (!self) return;
    std::vector<ScanListener> listeners;
    {
      std::lock_guard lock(self->mutex_);
      listeners = self->listeners_;
    }
    for (const auto& listener : listeners) {
      self->listener_guard_.run([&] { listener(*shared); });
    }
  });
}

}  // namespace kv::simulation
