/*
 * Decides when the capture recorder is triggered and with which settings it runs. on_scan() feeds
 * it scans and checks the conditions that depend on them, while tick() refreshes its settings and
 * checks gateway state, timeouts and schedules. Both report a met condition to fire_(), which
 * applies the or/and logic and goes through the cooldown to the recorder. When enabled without
 * conditions, a manual recording is started instead. One mutex guards settings, trigger state and
 * recorder; changed is emitted after its release, so a listener can call back in.
 */
#include "services/event_recorder_service.h"

#include <ctime>
#include <utility>

#include <nlohmann/json.hpp>

#include "kv/devices/gateway_listener.h"
#include "services/gateway_service.h"
#include "services/proxy_service.h"

namespace kv::editor {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::size_t kLogLines = 100;
constexpr std::size_t kProxyLines = 25;

std::int64_t steady_now(const std::shared_ptr<const kv::core::TimeSource>& clock) {
  return clock->now();
}

}  // namespace

kv::capture::EventMarker make_event_marker(std::string kind, std::string label,
                                           std::int64_t time_ns) {
  kv::capture::EventMarker marker;
  marker.kind = std::move(kind);
  marker.label = std::move(label);
  marker.severity = "info";
  // Times of zero or less become 0; a direct cast would turn -1 into the largest 64-bit value.
  marker.time_ns = time_ns > 0 ? static_cast<std::uint64_t>(time_ns) : 0;
  return marker;
}

std::int64_t seconds_to_ns(std::int32_t seconds) {
  // Widened before the multiplication, because 3 seconds are already 3,000,000,000 ns, more than
  // 32 bits with a sign can hold.
  return seconds < 1 ? 0 : static_cast<std::int64_t>(seconds) * kNsPerSecond;
}

std::uint64_t megabytes_to_bytes(std::int32_t megabytes) {
  // At least one megabyte: 0 or a negative value gives 1,048,576 bytes. The cast comes before the
  // shift, so 4096 gives 4,294,967,296 instead of overflowing.
  return static_cast<std::uint64_t>(megabytes < 1 ? 1 : megabytes) << 20U;
}

std::vector<std::string> recent_log_lines(const kv::core::LogBuffer& buffer, std::size_t count) {
  const auto snapshot = buffer.snapshot();
  // Since n never exceeds the number of lines, the start index below cannot wrap: 250 lines with a
  // count of 100 start at 150, and 30 lines start at 0.
  const std::size_t n = std::min(count, snapshot.lines.size());
  std::vector<std::string> lines;
  lines.reserve(n);
  for (std::size_t i = snapshot.lines.size() - n; i < snapshot.lines.size(); ++i) {
    lines.push_back(snapshot.lines[i].text);
  }
  return lines;
}

EventRecorderServiceImpl::EventRecorderServiceImpl(kv::capture::EventRecorder& recorder,
                                                   IGatewayService& gateway, IProxyService* proxy,
                                                   ProfileSource profile_source, IToastBus& toasts,
                                                   EventRecorderSettings settings,
                                                   Environment environment)
    : recorder_(recorder),
      gateway_(gateway),
      proxy_(proxy),
      profile_source_(std::move(profile_source)),
      toasts_(toasts),
      env_(std::move(environment)),
      settings_(std::move(settings)) {
  // Clock, wall time and log buffer get defaults here, so later code uses them unchecked.
  // save_settings stays optional and is tested before its calls.
  if (!env_.steady) env_.steady = std::make_shared<kv::core::SteadyTimeSource>();
  if (!env_.wall_seconds) {
    env_.wall_seconds = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  }
  if (!env_.log_buffer) env_.log_buffer = kv::core::LogBuffer::instance();
  if (settings_.output_dir.empty())
    settings_.output_dir = EventRecorderSettings::default_output_dir();

  std::lock_guard lock(mutex_);
  // Takes the gateway's present state as the baseline, so that reconnects counted before this
  // service existed do not fire a condition.
  take_reconnect_count_();
  reconfigure_();
  arm_recorder_();
  if (settings_.enabled && settings_.conditions.empty()) {
    start_manual_recording_(steady_now(env_.steady));
  }
}

EventRecorderServiceImpl::~EventRecorderServiceImpl() {
  std::lock_guard lock(mutex_);
  (void)recorder_.finish();
}

// Runs with the mutex held. It rebuilds the whole configuration, including profile, identity and
// the latest log lines, so what a recording gets is as fresh as the last reconfigure_().
kv::capture::EventRecorder::Settings EventRecorderServiceImpl::build_capture_settings_() const {
  kv::capture::EventRecorder::Settings c;
  c.armed = settings_.enabled;
  c.output_dir = settings_.output_dir;
  c.profile = profile_source_();
  c.identity = gateway_.identity();
  const GatewayStatus gateway_status = gateway_.status();
  c.scan_mode = gateway_status.mode;
  c.retention_ns = seconds_to_ns(settings_.buffer_seconds);
  c.max_bytes = megabytes_to_bytes(settings_.max_memory_mb);
  // A session that is never ticked (the continuous manual one) is written and continued at
  // this size, so memory stays bounded whatever the run's length.
  c.session_max_bytes = c.max_bytes;
  c.pre_event_ns = seconds_to_ns(settings_.pre_event_seconds);
  c.post_event_ns = seconds_to_ns(settings_.post_event_seconds);
  c.source_mode = "Live";
  c.include_config = settings_.include_config_snapshot;
  c.include_logs = settings_.include_logs;
  c.include_wire = settings_.include_wire_events;
  c.log_lines = recent_log_lines(*env_.log_buffer, kLogLines);
  if (settings_.include_wire_events) {
    for (const auto& event : gateway_.module().wire_log()) {
      std::string line = event.direction == kv::devices::WireDirection::RX ? "RX" : "TX";
      line += ' ';
      line += event.state;
      line += ' ';
      line += event.text;
      c.wire_lines.push_back(std::move(line));
    }
    if (proxy_ != nullptr) {
      for (const auto& entry : proxy_->log_tail(kProxyLines)) c.wire_lines.push_back(entry.text);
    }
  }
  nlohmann::ordered_json config;
  config["buffer_seconds"] = settings_.buffer_seconds;
  config["pre_event_seconds"] = settings_.pre_event_seconds;
  config["post_event_seconds"] = settings_.post_event_seconds;
  config["max_memory_mb"] = settings_.max_memory_mb;
  config["trigger_cooldown_seconds"] = settings_.trigger_cooldown_seconds;
  config["combination_logic"] =
      settings_.combination_logic == CombinationLogic::and_ ? "and" : "or";
  auto conditions = nlohmann::ordered_json::array();
  for (const auto& condition : settings_.conditions) {
    // The plain json object iterates its keys in sorted order; they are copied one by one because
    // the surrounding document is an ordered_json, a different type that keeps insertion order.
    const nlohmann::json fields = write_trigger_condition(condition);
    nlohmann::ordered_json written;
    for (const auto& [key, value] : fields.items()) written[key] = value;
    conditions.push_back(std::move(written));
  }
  config["conditions"] = std::move(conditions);
  c.config_json = config.dump();
  return c;
}

// A rejected configuration shows a toast and returns false. tick() then skips the rest of its
// work, while the other callers carry on.
bool EventRecorderServiceImpl::reconfigure_() {
  auto result = recorder_.configure(build_capture_settings_());
  if (!result.ok()) {
    toasts_.push(result.error().message, ToastLevel::warning, 5000);
    return false;
  }
  return true;
}

void EventRecorderServiceImpl::arm_recorder_() {
  recorder_.set_armed(settings_.enabled);
  // Switched off, the recorder forgets what it buffered: once on again, a recording reaches back
  // no further than the switch.
  if (!settings_.enabled) recorder_.clear_buffer();
}

// Apart from the cooldown times, which are kept by kind, these containers are keyed by a
// condition's index, which may mean another condition once the settings change. The last scan time
// and the last IO word are kept.
void EventRecorderServiceImpl::reset_trigger_state_() {
  last_trigger_by_kind_.clear();
  satisfied_.clear();
  timeout_fired_.clear();
  interval_due_.clear();
  burst_remaining_.clear();
  burst_due_.clear();
  wall_clock_fired_.clear();
}

void EventRecorderServiceImpl::take_reconnect_count_() {
  const GatewayStatus status = gateway_.status();
  last_reconnect_count_ = status.reconnect_count;
  last_streaming_ = status.state == GatewayState::streaming;
  last_connected_since_ = status.connected_since_ns;
  reconnect_pending_ = false;
  lost_link_since_.reset();
}

// Reports a reconnect once, when a new link streams, not when the loss is counted. Say the link is
// up since 100 and the count goes from 0 to 1 while that time still reads 100: the loss is pending
// with 100 as the lost link. A later tick that reads streaming since 250 returns true and clears
// both.
bool EventRecorderServiceImpl::reconnected_(const GatewayStatus& status) {
  const bool was_up = last_streaming_ || last_connected_since_.has_value();
  // Attempts counted while no link had been up do not qualify. Once a loss is pending, further
  // attempts leave the remembered link time alone.
  if (status.reconnect_count > last_reconnect_count_ && was_up && !reconnect_pending_) {
    // The transport counts the loss before it clears the lost link's time, so this tick may
    // still read that time: the link of the last tick is the lost one.
    reconnect_pending_ = true;
    lost_link_since_ = last_connected_since_;
  }
  last_reconnect_count_ = status.reconnect_count;
  last_streaming_ = status.state == GatewayState::streaming;
  last_connected_since_ = status.connected_since_ns;
  // The optionals are compared as they are: when the lost link's time was not known, any known
  // time counts as a new link.
  if (!reconnect_pending_ || status.state != GatewayState::streaming ||
      !status.connected_since_ns || status.connected_since_ns == lost_link_since_) {
    return false;
  }
  reconnect_pending_ = false;
  lost_link_since_.reset();
  return true;
}

// Goes straight to the recorder, so it neither waits for the cooldown nor starts one.
void EventRecorderServiceImpl::start_manual_recording_(std::int64_t time_ns) {
  (void)recorder_.trigger(make_event_marker("manual", "Manual recording", time_ns));
}

IEventRecorderService::Snapshot EventRecorderServiceImpl::snapshot() const {
  // One lock covers both reads, so the settings and the status belong to the same moment.
  std::lock_guard lock(mutex_);
  return {settings_, recorder_.status()};
}

void EventRecorderServiceImpl::set_settings(EventRecorderSettings settings) {
  if (settings.output_dir.empty())
    settings.output_dir = EventRecorderSettings::default_output_dir();
  EventRecorderSettings saved;
  {
    std::lock_guard lock(mutex_);
    // Read before the move below replaces the old conditions.
    const bool had_conditions = !settings_.conditions.empty();
    // Settings that switch the recorder off end its recording as the switch does: disarming
    // alone would drop the open session unwritten.
    if (!settings.enabled) (void)recorder_.finish();
    settings_ = std::move(settings);
    reset_trigger_state_();
    reconfigure_();
    arm_recorder_();
    take_reconnect_count_();
    // A continuous recording that is already open runs on through a change of, say, the memory
    // limit. A new one starts when the last conditions were removed or no session is open.
    if (settings_.enabled && settings_.conditions.empty() &&
        (had_conditions || !recorder_.status().session_open)) {
      start_manual_recording_(steady_now(env_.steady));
    }
    saved = settings_;
  }
  // Works on a copy taken under the lock, so the callback runs unlocked and still sees one
  // consistent set of settings.
  if (env_.save_settings) env_.save_settings(saved);
  changed_.emit();
}

void EventRecorderServiceImpl::set_enabled(bool enabled) {
  EventRecorderSettings saved;
  {
    std::lock_guard lock(mutex_);
    // Finished while the recorder is still armed, for the reason given in set_settings().
    if (!enabled) (void)recorder_.finish();
    settings_.enabled = enabled;
    reconfigure_();
    arm_recorder_();
    reset_trigger_state_();
    take_reconnect_count_();
    if (enabled && settings_.conditions.empty()) start_manual_recording_(steady_now(env_.steady));
    saved = settings_;
  }
  if (env_.save_settings) env_.save_settings(saved);
  changed_.emit();
}

kv::core::Result<void> EventRecorderServiceImpl::trigger_manual(const std::string& note) {
  const std::int64_t now = steady_now(env_.steady);
  kv::core::Result<void> result;
  {
    std::lock_guard lock(mutex_);
    reconfigure_();
    // Shares the cooldown of the kind "manual": a second press within it returns success without a
    // new trigger, so no toast appears.
    result =
        trigger_with_cooldown_("manual", note.empty() ? std::string("Manual trigger") : note, now);
  }
  if (!result.ok()) toasts_.push(result.error().message, ToastLevel::warning, 5000);
  changed_.emit();
  return result;
}

void EventRecorderServiceImpl::on_scan(const kv::devices::ScanResult& scan, std::uint64_t io) {
  std::lock_guard lock(mutex_);
  if (!settings_.enabled) return;
  // The frame is handed over before the conditions are checked, so a trigger it causes finds it
  // already delivered.
  recorder_.on_frame(scan, io);
  last_scan_time_ = scan.timestamp_ns;
  has_last_scan_ = true;
  // Any scan ends the silence and lets the timeout conditions fire again.
  timeout_fired_.clear();
  // The outputs are the upper 32 bits of the IO word. The previous ones are read before last_io_
  // is overwritten.
  const auto previous_outputs = static_cast<std::uint32_t>(last_io_ >> 32U);
  const bool had_io = has_last_io_;
  last_io_ = io;
  has_last_io_ = true;
  const auto outputs = static_cast<std::uint32_t>(io >> 32U);
  const std::int64_t t = scan.timestamp_ns;
  for (std::size_t i = 0; i < settings_.conditions.size(); ++i) {
    const TriggerCondition& c = settings_.conditions[i];
    if (!c.enabled) continue;
    switch (c.type) {
      case TriggerType::scanner_error:
        if (scan.status == 2) fire_(i, "scanner-error", "Scanner error state", t);
        break;
      case TriggerType::output_transition:
        // XOR marks outputs that changed in either direction: 0101 to 0110 gives 0011, so a mask
        // of 0010 fires and 1000 does not. The first scan has nothing to compare with and cannot
        // fire.
        if (had_io && ((outputs ^ previous_outputs) & c.output_mask) != 0) {
          fire_(i, "output-transition", "Output transition", t);
        }
        break;
      case TriggerType::roi_intrusion:
        if (had_io && ((outputs ^ previous_outputs) & c.output_mask) != 0) {
          fire_(i, "roi-intrusion", "ROI intrusion", t);
        }
        break;
      case TriggerType::abnormal_intensity:
        if (scan.status == 0) {
          for (const auto value : scan.intensities) {
            if (value >= c.intensity_max_threshold) {
              fire_(i, "abnormal-intensity", "Abnormal intensity", t);
              // Leaves only the loop over the values, so a scan fires this condition once however
              // many values reach the threshold.
              break;
            }
          }
        }
        break;
      default:
        break;
    }
  }
}

void EventRecorderServiceImpl::tick(std::int64_t now_ns) {
  {
    std::lock_guard lock(mutex_);
    if (!settings_.enabled) {
      // Switched off, the recorder is still ticked, but no condition is checked and changed is not
      // emitted.
      recorder_.tick(now_ns);
      return;
    }
    if (!reconfigure_()) return;
    // Without conditions the recorder is not ticked either, which leaves the continuous manual
    // recording running.
    if (!settings_.conditions.empty()) {
      const GatewayStatus gateway_status = gateway_.status();
      // Asked once per tick, before the loop, because a true answer uses up the event; all
      // reconnect conditions then share it.
      const bool reconnected = reconnected_(gateway_status);
      for (std::size_t i = 0; i < settings_.conditions.size(); ++i) {
        const TriggerCondition& c = settings_.conditions[i];
        if (!c.enabled) continue;
        switch (c.type) {
          case TriggerType::scanner_error:
            // Met on each tick while the state lasts; with or logic, the cooldown is what spaces
            // the triggers.
            if (gateway_status.state == GatewayState::gave_up) {
              fire_(i, "scanner-error", "Gateway error state", now_ns);
            }
            break;
          case TriggerType::communication_timeout:
            // Needs scan timestamps and now_ns from the same clock. Whole milliseconds are
            // compared: with a timeout of 500, a gap of 499,999,999 ns counts as 499 and waits,
            // while 500,000,000 fires. The set limits it to once per silence.
            if (has_last_scan_ && !timeout_fired_.contains(i) &&
                (now_ns - last_scan_time_) / 1'000'000 >= static_cast<std::int64_t>(c.timeout_ms)) {
              timeout_fired_.insert(i);
              fire_(i, "communication-timeout", "Communication timeout", now_ns);
            }
            break;
          case TriggerType::reconnect:
            if (reconnected) fire_(i, "reconnect", "Reconnect event", now_ns);
            break;
          case TriggerType::interval_schedule:
            check_interval_(i, c, now_ns);
            break;
          default:
            break;
        }
      }
      // Runs before the recorder's tick, so that triggers from schedules reach it in the same
      // round as the others.
      check_wall_clock_schedules_(now_ns);
      recorder_.tick(now_ns);
    }
  }
  changed_.emit();
}

// The interval shot is the first of its burst. With an interval of 60 s, a burst count of 3 and a
// spacing of 5 s, first seen at 0 and ticked on time, shots fall at 60, 65 and 70, then at 120.
void EventRecorderServiceImpl::check_interval_(std::size_t index, const TriggerCondition& c,
                                               std::int64_t now) {
  const std::int64_t interval = static_cast<std::int64_t>(c.interval_seconds) * kNsPerSecond;
  const std::int64_t spacing = static_cast<std::int64_t>(c.burst_spacing_seconds) * kNsPerSecond;
  // The first sight of a condition only sets its due time, so a positive interval passes before
  // the first shot.
  if (!interval_due_.contains(index)) interval_due_[index] = now + interval;
  if (now >= interval_due_[index]) {
    fire_(index, "scheduled-interval", "Scheduled interval", now);
    // Counts of 0 and 1 both mean a single shot; the test also keeps 0 - 1 from wrapping around.
    const std::uint32_t remaining = c.burst_count < 2 ? 0 : c.burst_count - 1;
    burst_remaining_[index] = remaining;
    if (remaining < 1) {
      burst_due_.erase(index);
    } else {
      burst_due_[index] = now + spacing;
    }
    // Counted from now and not from the missed due time, so a late tick shifts the schedule
    // instead of firing several shots to catch up.
    interval_due_[index] = now + interval;
  }
  const auto due = burst_due_.find(index);
  if (due != burst_due_.end() && now >= due->second) {
    // Bursts have a kind, and so a cooldown, apart from the interval's. With or logic, a burst
    // shot inside that cooldown is dropped but still counted off below.
    fire_(index, "scheduled-burst", "Scheduled burst", now);
    auto& remaining = burst_remaining_[index];
    if (remaining > 0) --remaining;
    if (remaining < 1) {
      burst_due_.erase(index);
      burst_remaining_.erase(index);
    } else {
      burst_due_[index] = now + spacing;
    }
  }
}

void EventRecorderServiceImpl::check_wall_clock_schedules_(std::int64_t now_ns) {
  const std::time_t seconds = static_cast<std::time_t>(env_.wall_seconds());
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return;
  // tm_wday starts at Sunday = 0, whereas the weekday table starts at Monday: Sunday gives (0 + 6)
  // % 7 = 6 and Monday (1 + 6) % 7 = 0.
  const int day = (local.tm_wday + 6) % 7;
  for (std::size_t i = 0; i < settings_.conditions.size(); ++i) {
    const TriggerCondition& c = settings_.conditions[i];
    if (!c.enabled || c.type != TriggerType::weekday_schedule) continue;
    if (!c.weekdays[static_cast<std::size_t>(day)]) continue;
    // Hour and minute must match exactly, so a schedule fires only if a tick falls within its
    // minute.
    if (c.schedule_hour != static_cast<std::uint32_t>(local.tm_hour) ||
        c.schedule_minute != static_cast<std::uint32_t>(local.tm_min)) {
      continue;
    }
    // Many ticks may fall in the matching minute; the key lets only the first one fire. It
    // includes the date, so the same time next week counts as new. Its numbers need no padding, as
    // it is only compared for equality.
    const std::string key = std::to_string(local.tm_year + 1900) + "-" +
                            std::to_string(local.tm_mon + 1) + "-" + std::to_string(local.tm_mday) +
                            "T" + std::to_string(local.tm_hour) + ":" +
                            std::to_string(local.tm_min);
    auto& fired = wall_clock_fired_[i];
    if (fired == key) continue;
    fired = key;
    fire_(i, "scheduled-wall-clock", "Scheduled wall-clock", now_ns);
  }
}

void EventRecorderServiceImpl::fire_(std::size_t index, const char* kind, const char* label,
                                     std::int64_t time_ns) {
  if (settings_.combination_logic == CombinationLogic::or_) {
    (void)trigger_with_cooldown_(kind, label, time_ns);
    return;
  }
  // With and logic a condition stays satisfied until the whole set is, so they need not hold
  // together. With 0 and 1 enabled and 2 disabled, 0 met at time 10 only waits; 1 met at time 50
  // completes the set and triggers once, with time 50.
  satisfied_.insert(index);
  bool any = false;
  for (std::size_t i = 0; i < settings_.conditions.size(); ++i) {
    if (!settings_.conditions[i].enabled) continue;
    any = true;
    if (!satisfied_.contains(i)) return;
  }
  if (!any) return;
  // Cleared before the cooldown is checked, so a combined trigger dropped there still uses up the
  // set, and the conditions must be met afresh.
  satisfied_.clear();
  (void)trigger_with_cooldown_("combined-and", "Combined trigger conditions", time_ns);
}

kv::core::Result<void> EventRecorderServiceImpl::trigger_with_cooldown_(const std::string& kind,
                                                                        const std::string& label,
                                                                        std::int64_t time_ns) {
  const std::int64_t cooldown =
      settings_.trigger_cooldown_seconds < 0
          ? 0
          : static_cast<std::int64_t>(settings_.trigger_cooldown_seconds) * kNsPerSecond;
  const auto last = last_trigger_by_kind_.find(kind);
  // With a cooldown of 10 s after a trigger at 0 s, one at 4 s is dropped and one at 10 s passes.
  // A dropped trigger returns success and leaves the stored time alone, so it does not prolong the
  // wait.
  if (last != last_trigger_by_kind_.end() && time_ns - last->second < cooldown) return {};
  // Stored before the recorder answers, so a trigger it refuses starts the cooldown too.
  last_trigger_by_kind_[kind] = time_ns;
  return recorder_.trigger(make_event_marker(kind, label, time_ns));
}

}  // namespace kv::editor
