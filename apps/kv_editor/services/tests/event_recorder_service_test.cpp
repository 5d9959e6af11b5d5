/*
 * Drives an event recorder service with hand-made scans, ticks and gateway states, then checks the
 * markers, frames and settings that come out. RecorderServiceRig holds the clocks, engine, gateway
 * and toasts that a service works on, and make() builds the service over them, so a rig has to
 * outlive its service. The trigger tests pass explicit times to on_scan() and tick(), counted from
 * the rig's steady clock, and then switch the recorder off, because that writes the open
 * recording. Results are read back from the .lwr files in the rig's folder or from snapshot().
 */
#include "services/event_recorder_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kv/replay/lwr_reader.h"
#include "kv/runtime/gateway_module.h"
#include "services/gateway_service.h"
#include "services/toast_bus.h"
#include "platform/tests/settings_test_support.h"
#include "services/tests/lwr_test_files.h"
#include "services/tests/replay_test_doubles.h"
#include "settings/settings_json.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
using kv::test::AppDataScope;
constexpr std::int64_t kS = 1'000'000'000;
constexpr std::int64_t kMonday0800Utc = 1'797'235'200;  // 2026-12-14 08:00:00

using testing::HandClock;

// A gateway whose state and reconnect counter the test sets; its module has no link.
class SetGateway final : public IGatewayService {
 public:
  // Returns a copy of status_, so a test changes what the service sees by writing that field
  // between ticks. Nothing is emitted when it changes.
  GatewayStatus status() const override { return status_; }
  kv::devices::GatewayPhase connection_phase() const override {
    return kv::devices::GatewayPhase::NotStarted;
  }
  void connect(kv::devices::GatewayConfig) override {}
  void disconnect() override {}
  void set_mode(kv::devices::GatewayScanMode) override {}
  void set_scan_window(kv::devices::GatewayScanWindow) override {}
  void request_ip_change(IpChangeRequest, IpChangeCallback) override {}
  void reboot_sensor() override {}
  std::optional<kv::devices::GatewayIdentity> identity() const override { return {}; }
  std::optional<kv::devices::GatewayGeometry> geometry() const override { return {}; }
  std::uint16_t supported_scan_commands() const override { return 0; }
  kv::runtime::modules::GatewayModule& module() override { return module_; }
  const kv::runtime::modules::GatewayModule& module() const override { return module_; }
  Signal<>& changed() override { return changed_; }

  GatewayStatus status_;
  kv::runtime::modules::GatewayModule module_;
  Signal<> changed_;
};

// Pins the process time zone to UTC for one test and puts the previous one back afterwards. The
// schedule case compares against a UTC constant, and in another zone local time would not agree
// with it.
struct TzUtc {
  TzUtc() {
    // The text is copied, because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    if (const char* tz = std::getenv("TZ")) saved = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~TzUtc() {
    if (saved) {
      ::setenv("TZ", saved->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> saved;
};

// A scan with intensity 10 everywhere except in the middle step. With the default 3 steps the
// given intensity lands at index 3 / 2 = 1. steps must be at least 1, or the middle index falls
// outside the empty vector.
kv::devices::ScanResult make_scan(std::int64_t t_ns, std::uint8_t status = 0,
                                  std::uint16_t intensity = 10, std::size_t steps = 3) {
  kv::devices::ScanResult scan;
  scan.distances.assign(steps, 1500);
  scan.intensities.assign(steps, 10);
  scan.intensities[steps / 2] = intensity;
  scan.timestamp_ns = t_ns;
  scan.status = status;
  return scan;
}

// Puts the outputs in the upper 32 bits and a constant 3 in the lower 32, so io_with_outputs(5) is
// 0x0000000500000003. Between two such words only the outputs can differ.
std::uint64_t io_with_outputs(std::uint32_t outputs) {
  return (static_cast<std::uint64_t>(outputs) << 32U) | 0x3U;
}

// The engine, the gateway and the clocks one service runs on, with its own output folder.
struct RecorderServiceRig {
  // engine is built from steady, so steady has to stay declared above it: members are initialised
  // in declaration order, not in the order of this list.
  explicit RecorderServiceRig(const AppDataScope& app, const std::string& folder)
      : out(app.file(folder)),
        engine(kv::capture::EventRecorder::Clocks{steady, kv::replay::system_wall_clock()}) {}

  // Builds the service over this rig's parts. settings is taken by value and its folder replaced,
  // so the caller's copy keeps its old output_dir and needs it set before going to set_settings().
  // The callbacks capture this, so the rig must outlive the service; the tests declare the rig
  // first for that reason.
  std::unique_ptr<EventRecorderServiceImpl> make(EventRecorderSettings settings) {
    settings.output_dir = out;
    EventRecorderServiceImpl::Environment env;
    env.steady = steady;
    env.wall_seconds = [this] { return wall_s.load(); };
    env.log_buffer = log;
    env.save_settings = [this](const EventRecorderSettings& s) {
      save_event_recorder_settings(refused, s);
    };
    return std::make_unique<EventRecorderServiceImpl>(
        engine, gateway, nullptr, [this]() -> const kv::devices::DeviceProfile& { return profile; },
        toasts, std::move(settings), std::move(env));
  }

  // Every marker of every recording written so far, as "kind|label", files in name order.
  std::vector<std::string> written_markers() const {
    std::vector<fs::path> files;
    // A folder that does not exist counts as no recordings. The files are sorted below because a
    // directory iterator promises no order, while the tests compare markers by position.
    if (fs::exists(out)) {
      for (const auto& entry : fs::directory_iterator(out)) {
        if (entry.path().extension() == ".lwr") files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> markers;
    for (const auto& file : files) {
      const auto read = kv::replay::read_lwr_file(file);
      EXPECT_TRUE(read) << file << ": " << read.error().message;
      if (!read) continue;
      for (const auto& m : read.value().event_markers) markers.push_back(m.kind + "|" + m.label);
    }
    return markers;
  }

  fs::path out;
  std::shared_ptr<HandClock> steady = std::make_shared<HandClock>();
  // Starts at 07:00 on the constant's Monday, an hour before the schedule case's moment. It is
  // atomic, so the service may read it from another thread.
  std::atomic<std::int64_t> wall_s{kMonday0800Utc - 3600};
  std::shared_ptr<kv::core::LogBuffer> log = std::make_shared<kv::core::LogBuffer>(200);
  kv::capture::EventRecorder engine;
  SetGateway gateway;
  kv::devices::DeviceProfile profile = testing::three_step_profile();
  ToastBusImpl toasts;
  // Where the service's settings go, as the runtime gives it its own.
  settings_json::RefusedFiles refused;
};

// The other fields keep their defaults, and some tests rely on them: the Monday case sets only the
// weekdays, yet expects a fire at 08:00.
TriggerCondition condition(TriggerType type) {
  TriggerCondition c;
  c.type = type;
  return c;
}

TEST(EventRecorderService, TriggerConditionsTable) {
  AppDataScope app;
  TzUtc utc;
  // One call to the service, t_s seconds after the start. A scan uses io, status and intensity; a
  // tick uses the wall time and the gateway fields. scan_at and tick_at fill the fields by
  // position, so their order matters.
  struct Step {
    enum Kind { scan, tick } kind;
    std::int64_t t_s;
    std::uint64_t io = io_with_outputs(0);
    std::uint8_t status = 0;
    std::uint16_t intensity = 10;
    std::int64_t wall_s = 0;  // 0: unchanged
    std::uint8_t gateway_state = 0;
    std::uint64_t reconnects = 0;
    std::optional<std::int64_t> connected_since = std::nullopt;
  };
  auto scan_at = [](std::int64_t t, std::uint64_t io = io_with_outputs(0), std::uint8_t status = 0,
                    std::uint16_t intensity = 10) {
    return Step{Step::scan, t, io, status, intensity};
  };
  auto tick_at = [](std::int64_t t, std::int64_t wall = 0, std::uint8_t state = 0,
                    std::uint64_t reconnects = 0,
                    std::optional<std::int64_t> connected_since = std::nullopt) {
    return Step{Step::tick, t, 0, 0, 10, wall, state, reconnects, connected_since};
  };
  struct Case {
    const char* what;
    std::vector<TriggerCondition> conditions;
    CombinationLogic logic;
    std::int32_t cooldown_s;
    std::vector<Step> steps;
    std::vector<std::string> markers;
  };
  auto masked = [](TriggerType type, std::uint32_t mask) {
    auto c = condition(type);
    c.output_mask = mask;
    return c;
  };
  // Reaching the threshold is enough: the table expects an intensity of 1000 to fire against a
  // threshold of 1000.
  auto intensity_over = [](std::uint32_t threshold) {
    auto c = condition(TriggerType::abnormal_intensity);
    c.intensity_max_threshold = threshold;
    return c;
  };
  // After the scan at 7 s, the tick at 8 s sees 1 s of silence and fires nothing, while the tick
  // at 9 s sees exactly 2 s and fires. The limit itself therefore counts as a timeout.
  auto timeout = condition(TriggerType::communication_timeout);
  timeout.timeout_ms = 2000;
  auto interval = condition(TriggerType::interval_schedule);
  interval.interval_seconds = 300;
  // The interval's own marker is part of the count: 3 gives one scheduled-interval and two
  // scheduled-burst markers. The spacing equals that case's cooldown of 10 s.
  interval.burst_count = 3;
  interval.burst_spacing_seconds = 10;
  auto monday = condition(TriggerType::weekday_schedule);
  monday.weekdays = {true, false, false, false, false, false, false};
  // A disabled condition must not count in the and-combination. If it did, that case could not
  // complete, as none of its steps reports a reconnect.
  auto disabled = condition(TriggerType::reconnect);
  disabled.enabled = false;
  std::vector<Step> interval_ticks;
  // Makes 131 ticks, 5 s apart. Two groups of markers are expected, so the interval first falls
  // due at 300 s, not at 0, and again at 600 s. The last burst, 20 s after that, still lies inside
  // the run.
  for (std::int64_t t = 0; t <= 650; t += 5) interval_ticks.push_back(tick_at(t));

  // In the first case the outputs go 1, 5, 4 under mask 1. The first word has nothing to be
  // compared with, 1 to 5 changes only the bit of value 4, and 5 to 4 clears the bit of value 1,
  // so both conditions fire on the third scan. The cooldown counts per kind: two kinds in one scan
  // give two markers, one kind twice gives one. In the combined case three different scans meet
  // the three conditions, so each has to be remembered until the last is met.
  const std::vector<Case> cases = {
      {"outputs: no previous word, bits outside the mask, then a masked change",
       {masked(TriggerType::output_transition, 0x1), masked(TriggerType::roi_intrusion, 0x1)},
       CombinationLogic::or_,
       10,
       {scan_at(0, io_with_outputs(1)), scan_at(1, io_with_outputs(1 | 4)),
        scan_at(2, io_with_outputs(4))},
       {"output-transition|Output transition", "roi-intrusion|ROI intrusion"}},
      {"status 1 fires nothing, status 2 only the error, then the intensity",
       {condition(TriggerType::scanner_error), intensity_over(1000)},
       CombinationLogic::or_,
       10,
       {scan_at(0, io_with_outputs(0), 1, 5000), scan_at(1, io_with_outputs(0), 2, 5000),
        scan_at(2, io_with_outputs(0), 0, 1000)},
       {"scanner-error|Scanner error state", "abnormal-intensity|Abnormal intensity"}},
      {"a silence fires once until a scan comes and the silence lasts again",
       {timeout},
       CombinationLogic::or_,
       0,
       {scan_at(0), tick_at(1), tick_at(5), tick_at(6), scan_at(7), tick_at(8), tick_at(9)},
       {"communication-timeout|Communication timeout",
        "communication-timeout|Communication timeout"}},
      {"two kinds in one scan trigger twice",
       {condition(TriggerType::scanner_error), masked(TriggerType::output_transition, 0x1)},
       CombinationLogic::or_,
       10,
       {scan_at(0), scan_at(1, io_with_outputs(1), 2)},
       {"scanner-error|Scanner error state", "output-transition|Output transition"}},
      {"one kind twice in one scan shares the cooldown",
       {condition(TriggerType::scanner_error), condition(TriggerType::scanner_error)},
       CombinationLogic::or_,
       10,
       {scan_at(0, io_with_outputs(0), 2)},
       {"scanner-error|Scanner error state"}},
      {"and: the third of three enabled conditions triggers once",
       {condition(TriggerType::scanner_error), masked(TriggerType::output_transition, 0x1),
        disabled, intensity_over(1000)},
       CombinationLogic::and_,
       10,
       {scan_at(0), scan_at(1, io_with_outputs(0), 2), scan_at(2, io_with_outputs(1)),
        scan_at(3, io_with_outputs(1), 0, 2000)},
       {"combined-and|Combined trigger conditions"}},
      {"interval with bursts",
       {interval},
       CombinationLogic::or_,
       10,
       interval_ticks,
       {"scheduled-interval|Scheduled interval", "scheduled-burst|Scheduled burst",
        "scheduled-burst|Scheduled burst", "scheduled-interval|Scheduled interval",
        "scheduled-burst|Scheduled burst", "scheduled-burst|Scheduled burst"}},
      {"Monday 08:00 fires once in its minute, not on Tuesday",
       {monday},
       CombinationLogic::or_,
       0,
       {tick_at(0, kMonday0800Utc - 60), tick_at(1, kMonday0800Utc),
        tick_at(2, kMonday0800Utc + 30), tick_at(3, kMonday0800Utc + 60),
        tick_at(4, kMonday0800Utc + 86400), tick_at(5, kMonday0800Utc + 7 * 86400)},
       {"scheduled-wall-clock|Scheduled wall-clock", "scheduled-wall-clock|Scheduled wall-clock"}},
      {"a reconnect and a gateway that gave up",
       {condition(TriggerType::reconnect), condition(TriggerType::scanner_error)},
       CombinationLogic::or_,
       0,
       {tick_at(0, 0, 2, 0, 100), tick_at(1, 0, 3, 1), tick_at(2, 0, 2, 1, 200),
        tick_at(3, 0, 4, 1)},
       {"reconnect|Reconnect event", "scanner-error|Gateway error state"}},
  };

  int n = 0;
  for (const auto& c : cases) {
    RecorderServiceRig rig(app, "case" + std::to_string(n++));
    EventRecorderSettings settings;
    settings.enabled = true;
    settings.conditions = c.conditions;
    settings.combination_logic = c.logic;
    settings.trigger_cooldown_seconds = c.cooldown_s;
    // An hour on either side is longer than any script in the table, so a recording does not end
    // midway but stays open until the recorder is switched off.
    settings.pre_event_seconds = 3600;
    settings.post_event_seconds = 3600;
    settings.buffer_seconds = 3600;
    auto service = rig.make(settings);
    const std::int64_t base = rig.steady->now();
    std::int64_t last = base;
    for (const auto& step : c.steps) {
      last = base + step.t_s * kS;
      if (step.kind == Step::scan) {
        service->on_scan(make_scan(last, step.status, step.intensity), step.io);
      } else {
        // A scan step leaves the wall clock and the gateway as the last tick set them. In the last
        // case the error marker follows the reconnect one, so state 3 at 1 s fires nothing and
        // state 4 at 3 s does.
        if (step.wall_s != 0) rig.wall_s = step.wall_s;
        rig.gateway.status_.state = static_cast<GatewayState>(step.gateway_state);
        rig.gateway.status_.reconnect_count = step.reconnects;
        rig.gateway.status_.connected_since_ns = step.connected_since;
        service->tick(last);
      }
    }
    // A frame for the session to hold, then disabling writes it.
    service->on_scan(make_scan(last + 1), io_with_outputs(0));
    service->set_enabled(false);
    EXPECT_EQ(rig.written_markers(), c.markers) << c.what;
  }
}

// The transport counts a loss on every entry to reconnecting, each failed retry too; the
// trigger holds the loss and fires once, when a link streams again.
TEST(EventRecorderService, TheReconnectTriggerFiresOnceWhenTheLinkStreamsAgain) {
  AppDataScope app;
  constexpr auto kIdle = GatewayState::idle;
  constexpr auto kConnecting = GatewayState::connecting;
  constexpr auto kStreaming = GatewayState::streaming;
  constexpr auto kError = GatewayState::error;
  constexpr auto kGaveUp = GatewayState::gave_up;
  // What the gateway reports at one tick. connected_since tells a new link from the lost one: in
  // the third case the count rises while it still reads 10, so nothing fires until it reads 20,
  // two ticks later.
  struct Tick {
    GatewayState state;
    std::uint64_t reconnects;
    std::optional<std::int64_t> connected_since;
  };
  struct Case {
    const char* what;
    std::vector<Tick> ticks;               // one a second
    int first_fire;                        // the tick whose trigger opened the recording; -1: none
    std::vector<std::uint32_t> marker_ms;  // each marker's time after the first
  };
  // In the first case the handshake at tick 4 already has a new connected_since, but the trigger
  // waits for streaming at tick 5 and does not repeat at tick 6. In the last case the recoveries
  // fall on ticks 2 and 5, so the second marker lies 3000 ms after the first. A first connect also
  // raises the count, yet no streaming link was there to lose.
  const std::vector<Case> cases = {
      {"a loss, failed retries, a handshake, then the link streams",
       {{kStreaming, 0, 10},
        {kError, 1, {}},
        {kConnecting, 2, {}},
        {kError, 3, {}},
        {kConnecting, 3, 20},
        {kStreaming, 3, 20},
        {kStreaming, 3, 20}},
       5,
       {0}},
      {"a link that never comes back",
       {{kStreaming, 0, 10},
        {kError, 1, {}},
        {kError, 2, {}},
        {kError, 3, {}},
        {kGaveUp, 4, {}},
        {kGaveUp, 4, {}}},
       -1,
       {}},
      {"the loss counted while the lost link still reads as streaming",
       {{kStreaming, 0, 10}, {kStreaming, 1, 10}, {kError, 1, {}}, {kStreaming, 1, 20}},
       3,
       {0}},
      {"lost and back between two ticks",
       {{kStreaming, 0, 10}, {kStreaming, 1, 20}, {kStreaming, 1, 20}},
       1,
       {0}},
      {"a first connect that needed retries recovers nothing",
       {{kIdle, 0, {}}, {kError, 1, {}}, {kConnecting, 1, {}}, {kStreaming, 1, 10}},
       -1,
       {}},
      {"two losses, two recoveries",
       {{kStreaming, 0, 10},
        {kError, 1, {}},
        {kStreaming, 1, 20},
        {kError, 2, {}},
        {kError, 3, {}},
        {kStreaming, 3, 30}},
       2,
       {0, 3000}},
  };
  int n = 0;
  for (const auto& c : cases) {
    RecorderServiceRig rig(app, "reconnect" + std::to_string(n++));
    rig.gateway.status_.state = c.ticks.front().state;
    rig.gateway.status_.reconnect_count = c.ticks.front().reconnects;
    rig.gateway.status_.connected_since_ns = c.ticks.front().connected_since;
    EventRecorderSettings settings;
    settings.enabled = true;
    settings.conditions = {condition(TriggerType::reconnect)};
    settings.trigger_cooldown_seconds = 0;
    settings.pre_event_seconds = 3600;
    settings.post_event_seconds = 3600;
    settings.buffer_seconds = 3600;
    auto service = rig.make(settings);
    const std::int64_t base = rig.steady->now();
    int first_fire = -1;
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
      rig.gateway.status_.state = c.ticks[i].state;
      rig.gateway.status_.reconnect_count = c.ticks[i].reconnects;
      rig.gateway.status_.connected_since_ns = c.ticks[i].connected_since;
      service->tick(base + static_cast<std::int64_t>(i) * kS);
      // With a condition set the service is merely armed, and a session opens at the first
      // trigger. The first tick that leaves one open is therefore the one that fired.
      if (first_fire < 0 && service->snapshot().status.session_open) {
        first_fire = static_cast<int>(i);
      }
    }
    EXPECT_EQ(first_fire, c.first_fire) << c.what;
    service->on_scan(make_scan(base + static_cast<std::int64_t>(c.ticks.size()) * kS),
                     io_with_outputs(0));
    service->set_enabled(false);
    std::vector<std::string> want(c.marker_ms.size(), "reconnect|Reconnect event");
    EXPECT_EQ(rig.written_markers(), want) << c.what;
    // No frame came before the first trigger: the recording starts at it.
    std::vector<std::uint32_t> times;
    // Where nothing was recorded the folder may be missing, and iterating a missing path throws. A
    // default-made iterator equals the end, so the loop body is skipped.
    for (const auto& entry :
         fs::exists(rig.out) ? fs::directory_iterator(rig.out) : fs::directory_iterator()) {
      const auto read = kv::replay::read_lwr_file(entry.path());
      if (!read) continue;
      for (const auto& m : read.value().event_markers) times.push_back(m.sensor_uptime_ms);
    }
    EXPECT_EQ(times, c.marker_ms) << c.what;
  }
}

// Switched off by its check box or by settings, the recorder writes what it recorded: disarming
// alone would drop the open recording.
TEST(EventRecorderService, AnEnabledRecorderWithoutConditionsRecordsUntilDisabled) {
  struct Case {
    const char* what;
    void (*switch_off)(IEventRecorderService&, EventRecorderSettings);
  };
  const Case cases[] = {
      {"the check box",
       [](IEventRecorderService& s, EventRecorderSettings) { s.set_enabled(false); }},
      {"settings",
       [](IEventRecorderService& s, EventRecorderSettings settings) {
         settings.enabled = false;
         s.set_settings(std::move(settings));
       }},
  };
  AppDataScope app;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings_json::RefusedFiles refused;
    RecorderServiceRig rig(app, "manual" + std::to_string(n++));
    EventRecorderSettings settings;
    settings.enabled = true;
    settings.output_dir = rig.out;
    auto service = rig.make(settings);
    // With no conditions there is no trigger to wait for, so the session is open as soon as the
    // service is built.
    EXPECT_TRUE(service->snapshot().status.session_open);
    int changes = 0;
    auto counted = service->changed().connect([&] { ++changes; });
    for (int i = 0; i < 5; ++i) {
      service->on_scan(make_scan(rig.steady->now() + i * kS / 40), io_with_outputs(0));
    }
    EXPECT_EQ(changes, 0);                         // scans never emit
    service->tick(rig.steady->now() + 7200 * kS);  // no deadline ends it
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(service->snapshot().status.session_open);
    c.switch_off(*service, settings);
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(service->snapshot().status.session_open);
    EXPECT_EQ(rig.written_markers(), std::vector<std::string>{"manual|Manual recording"});
    EXPECT_EQ(service->snapshot().status.frames_written, 5U);
    EXPECT_FALSE(load_event_recorder_settings(refused).enabled);
  }
}

// Switched off, the recorder forgets what it buffered: a recording made after it was switched
// on again holds no scan from before, however far back its pre-event window reaches.
TEST(EventRecorderService, SwitchedOffAndOnItRecordsOnlyScansFromAfterTheSwitchOn) {
  AppDataScope app;
  struct Case {
    const char* what;
    std::vector<TriggerCondition> conditions;  // none: switching on starts a manual recording
  };
  const Case cases[] = {
      {"the manual recording", {}},
      {"a trigger while armed", {condition(TriggerType::reconnect)}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecorderServiceRig rig(app, "switched" + std::to_string(n++));
    EventRecorderSettings settings;
    settings.enabled = false;
    settings.conditions = c.conditions;
    settings.pre_event_seconds = 3600;
    settings.post_event_seconds = 3600;
    settings.buffer_seconds = 3600;
    auto service = rig.make(settings);
    std::uint64_t scan_number = 0;
    // Each scan moves the clock 25 ms and carries its running number in the lower half of the I/O
    // word, which a recorded frame gives back through inputs(). The count runs on across the
    // switch-off, so 0 to 9 are the scans from before and 10 to 14 those from after.
    const auto scans = [&](int count) {
      for (int i = 0; i < count; ++i) {
        rig.steady->now_ns += kS / 40;
        service->on_scan(make_scan(rig.steady->now()), scan_number++);  // inputs: its number
      }
    };
    service->set_enabled(true);
    scans(10);
    EXPECT_EQ(service->snapshot().status.buffered_frames, 10U);
    service->set_enabled(false);
    EXPECT_EQ(service->snapshot().status.buffered_frames, 0U);
    EXPECT_EQ(service->snapshot().status.buffered_bytes, 0U);
    service->set_enabled(true);
    scans(5);
    // With a condition the service has no session open yet, so a trigger is needed to get a
    // recording. Its pre-event window takes in the five buffered scans and would reach the ten
    // earlier ones if they were still held.
    if (!c.conditions.empty()) {
      ASSERT_TRUE(service->trigger_manual("").ok());
    }
    service->set_enabled(false);

    const auto status = service->snapshot().status;
    ASSERT_TRUE(status.last_error.empty()) << status.last_error;
    const auto read = kv::replay::read_lwr_file(status.last_file);
    ASSERT_TRUE(read) << status.last_file << ": " << read.error().message;
    std::vector<std::uint32_t> recorded;
    for (const auto& frame : read.value().frames) recorded.push_back(frame.inputs());
    EXPECT_EQ(recorded, (std::vector<std::uint32_t>{10, 11, 12, 13, 14}));
  }
}

TEST(EventRecorderService, ManualTriggersAndTheirFailures) {
  AppDataScope app;
  RecorderServiceRig rig(app, "triggers");
  auto service = rig.make(EventRecorderSettings{});
  const auto refused = service->trigger_manual("");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "event recorder is not armed");
  ASSERT_TRUE(rig.toasts.current());
  EXPECT_EQ(rig.toasts.current()->text, "event recorder is not armed");
  EXPECT_EQ(rig.toasts.current()->level, ToastLevel::warning);

  EventRecorderSettings armed;
  armed.enabled = true;
  armed.conditions = {condition(TriggerType::reconnect)};
  armed.output_dir = rig.out;
  service->set_settings(armed);
  EXPECT_TRUE(service->trigger_manual("").ok());
  EXPECT_TRUE(service->trigger_manual("").ok());  // swallowed by the cooldown
  service->on_scan(make_scan(rig.steady->now()), io_with_outputs(0));
  // Moves the clock past the default cooldown, so the next trigger counts. The two before it came
  // at the same clock reading, which is why they leave one marker.
  rig.steady->now_ns += 20 * kS;
  EXPECT_TRUE(service->trigger_manual("door opened").ok());
  service->on_scan(make_scan(rig.steady->now()), io_with_outputs(0));
  service->set_enabled(false);
  EXPECT_EQ(rig.written_markers(),
            (std::vector<std::string>{"manual|Manual trigger", "manual|door opened"}));
}

TEST(EventRecorderService, EmptyOutputFolderTakesTheDefaultAndSubscribersMayReadBack) {
  settings_json::RefusedFiles refused;
  AppDataScope app;
  RecorderServiceRig rig(app, "settings");
  auto service = rig.make(EventRecorderSettings{});
  std::vector<fs::path> seen;
  // A subscriber that reads the service from its handler must not deadlock.
  auto reader =
      service->changed().connect([&] { seen.push_back(service->snapshot().settings.output_dir); });
  EventRecorderSettings s;
  s.output_dir.clear();
  s.buffer_seconds = 12;
  service->set_settings(s);
  service->tick(rig.steady->now());
  // The two calls together emit once, and by then the empty folder has been replaced. The stored
  // settings hold the default folder too, not the empty path that was passed in.
  EXPECT_EQ(seen, std::vector<fs::path>{EventRecorderSettings::default_output_dir()});
  const auto stored = load_event_recorder_settings(refused);
  EXPECT_EQ(stored.output_dir, EventRecorderSettings::default_output_dir());
  EXPECT_EQ(stored.buffer_seconds, 12);
}

TEST(EventRecorderService, AContinuousRunRollsOverAtTheSessionSizeAndLosesNoFrame) {
  AppDataScope app;
  RecorderServiceRig rig(app, "long");
  EventRecorderSettings settings;
  settings.enabled = true;
  settings.max_memory_mb = 1;
  settings.include_logs = false;
  settings.include_wire_events = false;
  rig.profile = kv::devices::profile::builtin_msr1a();  // full-size scans
  auto service = rig.make(settings);
  const std::size_t steps = rig.profile.step_count();
  constexpr int kScans = 1200;
  for (int i = 0; i < kScans; ++i) {
    service->on_scan(make_scan(rig.steady->now() + i * kS / 40, 0, 10, steps), io_with_outputs(0));
    // Checked after each scan, because the limit must hold at all times and not just at the end.
    // This test makes no ticks, so the roll-over cannot depend on one.
    ASSERT_LE(service->snapshot().status.buffered_bytes, megabytes_to_bytes(1)) << i;
  }
  const auto running = service->snapshot().status;
  EXPECT_GE(running.files_written, 2U);
  service->set_enabled(false);
  const auto done = service->snapshot().status;
  // Each scan is counted as either written or skipped. With none skipped, all 1200 are in the
  // files, including those still held when the recorder was switched off.
  EXPECT_EQ(done.frames_written + done.frames_skipped, static_cast<std::uint64_t>(kScans));
  EXPECT_EQ(done.frames_skipped, 0U);
}

TEST(EventRecorderService, ScansFromAWorkerWhileTheUiThreadTicks) {
  AppDataScope app;
  RecorderServiceRig rig(app, "threads");
  EventRecorderSettings settings;
  settings.enabled = true;
  settings.conditions = {condition(TriggerType::scanner_error),
                         condition(TriggerType::communication_timeout)};
  auto service = rig.make(settings);
  std::atomic<bool> done{false};
  const std::int64_t base = rig.steady->now();
  std::thread worker([&] {
    for (int i = 0; i < 400; ++i) {
      service->on_scan(make_scan(base + i * kS / 40, i % 50 == 0 ? 2 : 0), io_with_outputs(0));
    }
    done = true;
  });
  int ticks = 0;
  while (!done.load() || ticks < 10) {
    service->tick(base + ticks * kS / 60);
    (void)service->snapshot();
    ++ticks;
  }
  worker.join();
  service->set_enabled(false);
  // Which silences the ticks see, and which triggers the cooldown lets through, depends on how the
  // threads interleave. The test therefore asks for some marker, not for a list.
  EXPECT_FALSE(rig.written_markers().empty());
}

TEST(EventRecorderService, ValueHelpers) {
  EXPECT_EQ(seconds_to_ns(0), 0);
  EXPECT_EQ(seconds_to_ns(-5), 0);
  EXPECT_EQ(seconds_to_ns(3), 3 * kS);
  // Zero is raised to one megabyte, 1 << 20 = 1,048,576 bytes, just as negative seconds above
  // become 0.
  EXPECT_EQ(megabytes_to_bytes(0), 1U << 20U);
  EXPECT_EQ(megabytes_to_bytes(256), 256ULL << 20U);
  kv::core::LogBuffer buffer(10);
  for (int i = 0; i < 5; ++i) buffer.push({"line " + std::to_string(i), 2});
  // The newest lines are returned, the oldest of them first; asking for more than the buffer holds
  // gives what there is.
  EXPECT_EQ(recent_log_lines(buffer, 2), (std::vector<std::string>{"line 3", "line 4"}));
  EXPECT_EQ(recent_log_lines(buffer, 100).size(), 5U);
  const auto marker = make_event_marker("manual", "Manual trigger", 42);
  EXPECT_EQ(marker.id, "");
  EXPECT_EQ(marker.severity, "info");
  EXPECT_EQ(marker.time_ns, 42U);
}

}  // namespace
}  // namespace kv::editor
