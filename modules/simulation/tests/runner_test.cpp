#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kv/core/logging.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/scan_clock.h"
#include "kv/simulation/continuous_scan_runner.h"
#include "kv/simulation/motor_aware_scan_provider.h"
#include "kv/simulation/motor_model.h"
#include "kv/simulation/scan_hub.h"
#include "kv/simulation/scan_runner.h"

namespace kv::simulation {
namespace {

using kv::devices::ScanResult;
using namespace std::chrono_literals;

// How long a test waits for what must come: only a hang runs out of it. A runner or an I/O
// thread of another program at a raised priority can keep a busy machine from these threads for
// seconds.
constexpr auto kPatience = 60s;

class ManualClock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return t.load(); }
  std::atomic<std::int64_t> t{1'000'000'000};
};

// Counts its scans; distances carry the call number. Tests wait on it for a number of scans.
class CountingProvider final : public IScanProvider {
 public:
  ScanResult& next_scan(ScanResult& out, const StepWindow& window,
                        std::span<const float> angles) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    windows.push_back(window);
    out = ScanResult{};
    out.distances.assign(angles.empty() ? 1 : angles.size(), static_cast<std::uint16_t>(calls_));
    out.timestamp_ns = calls_ * 10;
    pending_truth_ = with_truth;
    cv_.notify_all();
    if (calls_ >= fail_from && calls_ <= fail_to) throw std::runtime_error("scene unavailable");
    return out;
  }

  std::optional<RainGroundTruth> take_ground_truth() override {
    std::lock_guard lock(mutex_);
    if (!pending_truth_) return std::nullopt;
    pending_truth_ = false;
    return RainGroundTruth{{{1.0F, 2.0F}}, calls_ * 10};
  }

  bool wait_for_calls(int n, std::chrono::milliseconds timeout = kPatience) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return calls_ >= n; });
  }

  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::vector<StepWindow> windows;
  bool with_truth = false;
  int fail_from = 0;  // calls in [fail_from, fail_to] throw after counting
  int fail_to = -1;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int calls_ = 0;
  bool pending_truth_ = false;
};

kv::devices::DeviceProfile wide_profile() {
  kv::devices::DeviceProfile p;
  p.geometry.first_step = 0;
  p.geometry.last_step = 1080;
  p.geometry.front_step = 540;
  p.geometry.angular_resolution_deg = 0.25F;
  return p;
}

// The io context runs on its own thread for the test's lifetime.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    motor_.set_setpoint_rpm(0.0F);
    guard_.emplace(asio::make_work_guard(io_));
    io_thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    guard_.reset();
    io_.stop();
    io_thread_.join();
  }

  // Waits for a condition, generously: the ticks do not wait for the io thread, which hands the
  // scans to the listeners, and a busy one may still be behind them.
  template <class Condition>
  static bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Waits until everything posted so far has run on the io thread.
  void drain_io() {
    std::promise<void> done;
    asio::post(io_, [&] { done.set_value(); });
    done.get_future().wait();
  }

  std::shared_ptr<ContinuousScanRunner> make_runner(
      std::vector<float> angles,
      std::shared_ptr<kv::core::TimeSource> time = std::make_shared<kv::core::SteadyTimeSource>()) {
    clock_ = kv::devices::ScanClock(time.get(), &motor_, wide_profile(), time->now());
    MotorClock mc;
    mc.time_source = time.get();
    mc.motor = &motor_;
    mc.scan_clock = &clock_;
    return std::make_shared<ContinuousScanRunner>(io_, time, provider_, mc, std::move(angles));
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::thread io_thread_;
  MotorModel motor_;  // held at rest unless a test starts it
  kv::devices::ScanClock clock_;
  std::shared_ptr<CountingProvider> provider_ = std::make_shared<CountingProvider>();
};

TEST(RunnerStatistics, BoundaryMissesAndOverrunsTable) {
  struct Case {
    const char* name;
    double budget_ms;
    std::int64_t compute_ns, tick_ns, scheduled_ns;
    std::uint64_t misses, overruns;
  };
  const std::int64_t b = 5'000'000'000;
  const Case cases[] = {
      {"on time", 25.0, 1'000'000, b, b, 0, 0},
      {"3 ms late", 25.0, 1'000'000, b + 3'000'000, b, 1, 0},
      {"2 ms late", 25.0, 1'000'000, b + 2'000'000, b, 0, 0},
      {"3 ms early", 25.0, 1'000'000, b - 3'000'000, b, 1, 0},
      {"no boundary", 25.0, 1'000'000, b + 40'000'000, 0, 0, 0},
      {"18.5 ms of 18", 18.0, 18'500'000, b, b, 0, 1},
      {"18 ms of 18", 18.0, 18'000'000, b, b, 0, 0},
  };
  for (const Case& c : cases) {
    TickStatistics stats;
    stats.set_budget_ms(c.budget_ms);
    stats.record(c.compute_ns, c.tick_ns, c.scheduled_ns);
    const TimingStats t = stats.stats();
    EXPECT_EQ(t.boundary_misses, c.misses) << c.name;
    EXPECT_EQ(t.overruns, c.overruns) << c.name;
    EXPECT_EQ(t.cycles, 1U) << c.name;
  }
}

TEST(RunnerStatistics, PercentilesOfFewAndManySamples) {
  TickStatistics stats;
  stats.record(5'000'000, 1'000, 0);
  TimingStats t = stats.stats();
  EXPECT_EQ(t.cycle_p50_ms, 0.0);  // one tick: no interval yet
  EXPECT_EQ(t.cycle_p99_ms, 0.0);
  EXPECT_EQ(t.scan_p50_ms, 5.0);
  EXPECT_EQ(t.scan_p99_ms, 5.0);
  EXPECT_EQ(t.scan_max_ms, 5.0);

  SampleRing ring;
  for (int i = 100; i >= 1; --i) ring.push(i);  // the last 64 pushed: 1..64
  EXPECT_EQ(ring.count, 64U);
  EXPECT_EQ(percentile(ring, 0.5), 33.0);
  EXPECT_EQ(percentile(ring, 0.99), 64.0);
  EXPECT_EQ(percentile(SampleRing{}, 0.5), 0.0);
}

TEST(RunnerSchedule, RestingRotorTicksEveryFiftyMillisecondsAndATurningOneAtItsBoundary) {
  ManualClock time;
  MotorModel motor;
  const auto profile = wide_profile();
  const kv::devices::ScanClock clock(&time, &motor, profile, time.now());
  const std::int64_t now = time.now();

  EXPECT_EQ(plan_next_tick(nullptr, now).wait_ns, kIdleTickNs);
  TickPlan plan = plan_next_tick(&clock, now);
  EXPECT_EQ(plan.scheduled_ns, 0);
  EXPECT_EQ(plan.wait_ns, 50'000'000);
  EXPECT_EQ(rotor_budget_ms(&motor), 25.0);

  motor.start_at(600.0F);  // 100 ms a turn; angle 0 is three quarters of a turn before step 1080
  plan = plan_next_tick(&clock, now);
  EXPECT_NEAR(static_cast<double>(plan.scheduled_ns - now), 75e6, 1e5);
  EXPECT_EQ(plan.wait_ns, plan.scheduled_ns - now);
  EXPECT_DOUBLE_EQ(rotor_budget_ms(&motor), 100.0);

  motor.set_mode(MotorMode::external);
  EXPECT_EQ(plan_next_tick(&clock, now).scheduled_ns, 0);
  EXPECT_EQ(rotor_budget_ms(&motor), 25.0);
  EXPECT_EQ(rotor_budget_ms(nullptr), 25.0);
}

TEST_F(RunnerTest, ConstructionMakesTheFirstScanOverTheWholeWindow) {
  auto runner = make_runner({});
  ASSERT_EQ(provider_->windows.size(), 1U);
  EXPECT_EQ(provider_->windows[0].first_step, 0);
  EXPECT_EQ(provider_->windows[0].last_step, 0);
  EXPECT_EQ(provider_->windows[0].grouping, 1);
  ASSERT_NE(runner->latest(), nullptr);
  EXPECT_EQ(runner->latest()->distances, std::vector<std::uint16_t>{1});

  auto wide = make_runner(std::vector<float>(1081, 0.0F));
  EXPECT_EQ(wide->window().last_step, 1080);
  EXPECT_EQ(wide->timing_stats()->cycles, 0U);
}

TEST_F(RunnerTest, RestingRotorScansEveryFiftyMillisecondsWithoutBoundaryMisses) {
  auto runner = make_runner({0.0F, 0.1F});
  std::atomic<int> heard{0};
  runner->add_listener([&](const ScanResult&) { ++heard; });
  runner->start();
  runner->start();  // a second start changes nothing
  ASSERT_TRUE(provider_->wait_for_calls(4));
  runner->stop();
  runner->stop();  // harmless
  const TimingStats t = *runner->timing_stats();
  EXPECT_GE(t.cycles, 3U);
  EXPECT_EQ(t.boundary_misses, 0U);
  EXPECT_GE(t.cycle_p50_ms, 45.0);
  EXPECT_LT(t.cycle_p50_ms, 500.0);
  drain_io();
  // The last scan's listener call may still have been queued at the stop, and is then dropped.
  EXPECT_GE(heard.load(), static_cast<int>(t.cycles) - 1);
  EXPECT_LE(heard.load(), static_cast<int>(t.cycles));

  const int before = provider_->calls();
  runner->start();  // runs again after a stop
  ASSERT_TRUE(provider_->wait_for_calls(before + 1));
  runner->stop();
}

TEST_F(RunnerTest, AThrowingProviderSkipsTicksWithoutEndingTheRunner) {
  provider_->fail_from = 2;
  provider_->fail_to = 3;
  auto runner = make_runner({0.0F});
  kv::simulation::ScanHub hub;
  runner->set_publisher(&hub, 7);
  runner->start();
  ASSERT_TRUE(provider_->wait_for_calls(5));
  runner->stop();
  drain_io();
  const auto newest = hub.latest_shared();
  ASSERT_NE(newest, nullptr);
  // The scans of the failed calls were never published; a later one was.
  EXPECT_GE(newest->result.distances.at(0), 4);
  const auto lines = kv::core::LogBuffer::instance()->snapshot().lines;
  const bool warned = std::any_of(lines.begin(), lines.end(), [](const auto& l) {
    return l.text.find("scan provider failed; tick skipped: scene unavailable") !=
           std::string::npos;
  });
  EXPECT_TRUE(warned);
}

TEST_F(RunnerTest, BudgetIsOneTurnOfTheRotor) {
  motor_.start_at(1200.0F);  // 50 ms a turn
  auto runner = make_runner({0.0F});
  std::promise<float> budget;
  std::atomic<bool> once{false};
  runner->set_tick_callback([&](float ms) {
    if (!once.exchange(true)) budget.set_value(ms);
  });
  runner->start();
  auto got = budget.get_future();
  ASSERT_EQ(got.wait_for(kPatience), std::future_status::ready);
  runner->stop();
  EXPECT_NEAR(got.get(), 50.0F, 0.5F);
}

TEST_F(RunnerTest, ListenerCallsQueuedBeforeStopNeverRun) {
  auto runner = make_runner({0.0F});
  std::atomic<int> heard{0};
  runner->add_listener([&](const ScanResult&) { ++heard; });

  // Hold the io thread while the first tick's scan is made, so its listener call stays queued.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> gated{false};
  runner->set_tick_callback([&](float) {
    if (!gated.exchange(true)) asio::post(io_, [gate] { gate.wait(); });
  });
  runner->start();
  ASSERT_TRUE(provider_->wait_for_calls(2));  // construction + first tick
  runner->stop();
  release.set_value();
  drain_io();
  EXPECT_EQ(heard.load(), 0);
}

TEST_F(RunnerTest, StopFromTheRunnerThreadIsRefused) {
  auto runner = make_runner({0.0F});
  std::promise<std::error_code> refused;
  std::atomic<bool> once{false};
  runner->set_tick_callback([&](float) {
    if (once.exchange(true)) return;
    try {
      runner->stop();
      refused.set_value({});
    } catch (const std::system_error& e) {
      refused.set_value(e.code());
    }
  });
  runner->start();
  auto code = refused.get_future();
  ASSERT_EQ(code.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(code.get(), std::make_error_code(std::errc::resource_deadlock_would_occur));
  runner->stop();
}

// Whether the process logger wrote a line ending in `tail` (the buffer keeps the newest 1000).
bool logged(const std::string& tail) {
  const auto lines = kv::core::LogBuffer::instance()->snapshot().lines;
  return std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
    return l.text.size() >= tail.size() &&
           l.text.compare(l.text.size() - tail.size(), tail.size(), tail) == 0;
  });
}

TEST_F(RunnerTest, ThrowingTickCallbackAndListenerAreLoggedAndTheScansGoOn) {
  auto runner = make_runner({0.0F});
  ScanHub hub;
  runner->set_publisher(&hub, 2);
  std::atomic<int> heard{0};
  runner->add_listener([](const ScanResult&) { throw std::runtime_error("listener broke"); });
  runner->add_listener([&](const ScanResult&) { ++heard; });
  std::atomic<int> ticks{0};
  runner->set_tick_callback([&](float) {
    if (++ticks % 2 == 1) throw std::runtime_error("tick broke");
    throw 7;  // not a std::exception
  });
  runner->start();
  ASSERT_TRUE(provider_->wait_for_calls(4));
  EXPECT_TRUE(eventually([&] { return heard.load() >= 2; }));
  runner->stop();
  drain_io();
  // Every tick still made, published and handed on its scan.
  EXPECT_GE(heard.load(), 2);
  EXPECT_GE(SnapshotHandle(&hub).latest().frame->scan_sequence, 4U);
  EXPECT_TRUE(logged("scan runner: callback threw std::runtime_error: tick broke"));
  EXPECT_TRUE(logged("scan runner: callback threw int"));
  EXPECT_TRUE(logged("scan listener: callback threw std::runtime_error: listener broke"));
}

TEST_F(RunnerTest, ReleasedFromItsOwnTickTheRunnerFinishesTheTickBeforeItGoes) {
  const auto thread_count = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
      ++n;
    return n;
  };
  const auto threads_at_start = thread_count();
  ScanHub hub;
  auto owner = make_runner({0.0F});
  owner->set_publisher(&hub, 5);
  std::promise<void> released;
  std::atomic<bool> once{false};
  owner->set_tick_callback([&](float) {
    if (once.exchange(true)) return;
    owner.reset();  // the last reference, dropped on the runner's own thread mid-tick
    released.set_value();
  });
  owner->start();
  ASSERT_EQ(released.get_future().wait_for(kPatience), std::future_status::ready);
  // The runner is freed once the tick is over: then it no longer holds the provider.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (provider_.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(provider_.use_count(), 1);
  // The releasing tick still made and published its scan, and no tick came after it.
  EXPECT_EQ(provider_->calls(), 2);
  EXPECT_EQ(SnapshotHandle(&hub).latest().frame->scan_sequence, 2U);
  // Its thread is joined on the I/O thread, never left running on its own.
  drain_io();
  EXPECT_EQ(thread_count(), threads_at_start);
}

TEST_F(RunnerTest, ListenersRunOnTheIoThreadInScanOrder) {
  auto runner = make_runner({0.0F});
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  std::vector<std::uint16_t> order;
  runner->add_listener([&](const ScanResult& s) {
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
    order.push_back(s.distances.at(0));
  });
  runner->start();
  ASSERT_TRUE(provider_->wait_for_calls(4));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return threads.size() >= 2;
  }));
  runner->stop();
  drain_io();
  std::lock_guard lock(mutex);
  ASSERT_GE(threads.size(), 2U);
  for (const auto& id : threads) EXPECT_EQ(id, io_thread_.get_id());
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST_F(RunnerTest, PublisherGetsTheNewestScanAtOnceAndEveryScanAfter) {
  auto runner = make_runner({0.0F, 0.1F});
  ScanHub hub;
  GroundTruthHub truth;
  provider_->with_truth = true;
  runner->set_publisher(&hub, 7);
  runner->set_ground_truth_hub(&truth);
  const auto first = SnapshotHandle(&hub).latest();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.frame->source_id, 7);
  EXPECT_EQ(first.frame->scan_sequence, 1U);
  EXPECT_EQ(first.frame->result.distances, (std::vector<std::uint16_t>{1, 1}));

  runner->start();
  ASSERT_TRUE(provider_->wait_for_calls(3));
  runner->stop();
  const auto later = SnapshotHandle(&hub).latest();
  EXPECT_GE(later.frame->scan_sequence, 3U);
  EXPECT_EQ(later.frame->result.distances[0], later.frame->scan_sequence);
  const auto gt = GroundTruthHandle(&truth).latest();
  ASSERT_TRUE(gt.has_value());
  EXPECT_EQ(gt->scan_sequence, later.frame->scan_sequence);
  EXPECT_EQ(gt->frame_sequence, later.frame->frame_sequence);
  EXPECT_EQ(gt->source_id, 7);

  runner->set_publisher(nullptr, 7);
  const std::uint64_t frames = later.version;
  const int before = provider_->calls();
  runner->start();
  ASSERT_TRUE(provider_->wait_for_calls(before + 1));
  runner->stop();
  EXPECT_EQ(SnapshotHandle(&hub).latest().version, frames);
}

TEST_F(RunnerTest, ATurningRotorsScanIsPublishedAheadWithItsStampAndReleasedAtItsBoundary) {
  // The clock stands still unless the test moves it, so the runner can only wait for a
  // boundary that the test then lets come.
  auto time = std::make_shared<ManualClock>();
  motor_.start_at(600.0F);  // 100 ms a turn
  auto runner = make_runner({0.0F}, time);
  ScanHub hub;
  runner->set_publisher(&hub, 3);
  std::mutex mutex;
  std::vector<std::int64_t> heard;  // listener stamps
  runner->add_listener([&](const ScanResult& s) {
    std::lock_guard lock(mutex);
    heard.push_back(s.timestamp_ns);
  });
  const std::int64_t boundary = clock_.next_boundary_ns(time->now());
  ASSERT_GT(boundary, time->now());

  runner->start();
  ASSERT_TRUE(provider_->wait_for_calls(2));  // computed ahead of its boundary...
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (SnapshotHandle(&hub).latest().frame->scan_sequence < 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // ...on the hub at once, stamped with the boundary it was made for...
  const auto first = SnapshotHandle(&hub).latest();
  ASSERT_EQ(first.frame->scan_sequence, 2U);
  EXPECT_EQ(first.frame->source_id, 3);
  EXPECT_EQ(first.frame->result.distances.at(0), 2);
  EXPECT_EQ(first.frame->result.timestamp_ns, boundary);
  std::this_thread::sleep_for(150ms);  // ...longer than the boundary is away in real time...
  // ...while the runner's newest scan and its listeners wait for the boundary.
  EXPECT_EQ(runner->latest()->distances.at(0), 1);
  EXPECT_EQ(runner->timing_stats()->cycles, 0U);
  drain_io();
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(heard.empty());
  }

  time->t.store(boundary);
  while (runner->latest()->timestamp_ns != boundary &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(runner->latest()->timestamp_ns, boundary);
  EXPECT_EQ(runner->latest()->distances.at(0), 2);

  // The next scan is prepared for the rotor's next boundary (the motor was stepped to the
  // release), never the one just released, and published ahead of it likewise.
  ASSERT_TRUE(provider_->wait_for_calls(3));
  const std::int64_t next = clock_.next_boundary_ns(boundary + 50'000'000);
  EXPECT_GT(next - boundary, 50'000'000);
  EXPECT_LT(next - boundary, 150'000'000);
  time->t.store(next);
  ASSERT_TRUE(provider_->wait_for_calls(4));
  runner->stop();
  drain_io();
  const auto second = SnapshotHandle(&hub).latest();
  ASSERT_EQ(second.frame->scan_sequence, 4U);  // the third one was ahead of its boundary too
  EXPECT_EQ(second.frame->result.distances.at(0), 4);
  EXPECT_GT(second.frame->result.timestamp_ns, next);
  const TimingStats t = *runner->timing_stats();
  EXPECT_EQ(t.cycles, 2U);
  EXPECT_EQ(t.boundary_misses, 0U);
  std::lock_guard lock(mutex);
  EXPECT_EQ(heard, (std::vector<std::int64_t>{boundary, next}));
}

TEST_F(RunnerTest, StopWhileAScanIsHeldForItsBoundaryNeverReleasesItAndAStartGoesOn) {
  auto time = std::make_shared<ManualClock>();
  motor_.start_at(600.0F);
  auto runner = make_runner({0.0F}, time);
  ScanHub hub;
  runner->set_publisher(&hub, 1);
  std::atomic<int> heard{0};
  runner->add_listener([&](const ScanResult&) { ++heard; });
  runner->start();
  ASSERT_TRUE(provider_->wait_for_calls(2));

  // The held scan's boundary never comes on the clock that stands still: a stop that waited for
  // it would never return.
  runner->stop();
  drain_io();
  // The hub's readers had it ahead of its boundary; the runner never made it its newest.
  EXPECT_EQ(SnapshotHandle(&hub).latest().frame->scan_sequence, 2U);
  EXPECT_EQ(runner->latest()->distances.at(0), 1);
  EXPECT_EQ(heard.load(), 0);
  EXPECT_EQ(runner->timing_stats()->cycles, 0U);

  // After a start the next scan follows it, once, and its boundary releases it.
  runner->start();
  ASSERT_TRUE(provider_->wait_for_calls(3));
  time->t.store(clock_.next_boundary_ns(time->now()));
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (heard.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  runner->stop();
  EXPECT_EQ(heard.load(), 1);
  EXPECT_EQ(runner->latest()->distances.at(0), 3);
  EXPECT_GE(SnapshotHandle(&hub).latest().frame->scan_sequence, 3U);
}

TEST_F(RunnerTest, OnTheSteadyClockEveryScanReachesItsListenersAfterItsBoundaryAndInOrder) {
  motor_.start_at(2400.0F);  // 25 ms a turn
  auto runner = make_runner({0.0F});
  std::mutex mutex;
  struct Heard {
    std::int64_t stamp;
    std::int64_t at;
    std::uint16_t call;
  };
  std::vector<Heard> heard;
  runner->add_listener([&](const ScanResult& s) {
    const auto at = kv::core::SteadyTimeSource().now();
    std::lock_guard lock(mutex);
    heard.push_back({s.timestamp_ns, at, s.distances.at(0)});
  });
  runner->start();
  ASSERT_TRUE(provider_->wait_for_calls(12));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return heard.size() >= 8;
  }));
  runner->stop();
  drain_io();
  std::lock_guard lock(mutex);
  ASSERT_GE(heard.size(), 8U);
  for (std::size_t i = 0; i < heard.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(heard[i].at, heard[i].stamp);  // never handed on before its boundary
    if (i == 0) continue;
    EXPECT_GT(heard[i].call, heard[i - 1].call);
    // The first boundary is predicted from the rotor as it stood before the start; from the
    // first step on, stamps fall on the rotor's boundaries: whole turns apart (a busy machine
    // may skip some).
    if (i == 1) continue;
    const double turns = static_cast<double>(heard[i].stamp - heard[i - 1].stamp) / 25e6;
    EXPECT_GE(turns, 0.99);
    EXPECT_NEAR(turns, std::round(turns), 0.01);
  }
}

TEST_F(RunnerTest, AWakeUpLateByPartOfATurnSkipsThePassedBoundariesAndKeepsTheGrid) {
  // A loaded machine may wake the runner well after its boundary, longer than the motor model
  // takes in one step. The rotor still turned all that time: the next scan is for the first
  // boundary after the wake-up, a whole number of turns after the last one.
  constexpr std::int64_t kTurnNs = 25'000'000;  // 2400 rpm
  for (const double late_turns : {0.4, 1.7, 2.6, 7.3, 40.5}) {
    SCOPED_TRACE(late_turns);
    auto time = std::make_shared<ManualClock>();
    motor_.start_at(2400.0F);
    auto runner = make_runner({0.0F}, time);
    ScanHub hub;
    runner->set_publisher(&hub, 1);
    const auto stamp_of = [&hub](std::uint64_t sequence) -> std::optional<std::int64_t> {
      const auto deadline = std::chrono::steady_clock::now() + kPatience;
      for (;;) {
        const auto latest = SnapshotHandle(&hub).latest();
        if (latest.frame->scan_sequence >= sequence) {
          if (latest.frame->scan_sequence != sequence) return std::nullopt;
          return latest.frame->result.timestamp_ns;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(1ms);
      }
    };
    runner->start();
    // The clock stands still: the second scan is published ahead and held for its boundary.
    const auto first = stamp_of(2);
    ASSERT_TRUE(first.has_value());
    const std::int64_t woke =
        *first + static_cast<std::int64_t>(late_turns * static_cast<double>(kTurnNs));
    time->t.store(woke);
    const auto next = stamp_of(3);
    runner->stop();
    ASSERT_TRUE(next.has_value());
    EXPECT_GT(*next, woke);
    EXPECT_LE(*next - woke, kTurnNs);
    const double turns = static_cast<double>(*next - *first) / static_cast<double>(kTurnNs);
    EXPECT_NEAR(turns, std::round(turns), 0.01);
  }
}

TEST_F(RunnerTest, ATurningRotorsScansKeepTheirBoundariesWhileTheIoThreadIsBusy) {
  // The I/O thread also serves the clients: a burst of their traffic (here one handler that
  // holds it) must not hold back the ticks. Every boundary's scan is still made and published
  // on its boundary; only the listener calls wait for the I/O thread.
  motor_.start_at(2400.0F);  // 25 ms a turn
  auto runner = make_runner({0.0F});
  ScanHub hub;
  runner->set_publisher(&hub, 3);
  std::atomic<int> heard{0};
  runner->add_listener([&](const ScanResult&) { ++heard; });
  std::promise<void> busy;
  std::promise<void> release;
  asio::post(io_, [&busy, done = release.get_future()] {
    busy.set_value();
    done.wait();
  });
  busy.get_future().wait();

  runner->start();
  const bool scanned = provider_->wait_for_calls(6, kPatience);
  const int heard_while_busy = heard.load();
  const auto stats = runner->timing_stats();
  release.set_value();
  runner->stop();
  drain_io();

  ASSERT_TRUE(scanned);
  EXPECT_EQ(heard_while_busy, 0);
  EXPECT_GE(stats->cycles, 4U);
  const auto latest = SnapshotHandle(&hub).latest();
  ASSERT_TRUE(latest.frame);
  EXPECT_GE(latest.frame->scan_sequence, 6U);
}

// A rotor just above the cut-off foresees its next boundary a long way off (at 5 rpm a turn
// takes 12 s). The runner keeps stepping it meanwhile: a rotor told to slow down drops to rest
// and is scanned every 50 ms at once, one told to speed up reaches its boundaries at the new
// speed, and one left alone is stepped all along, never only at that far boundary.
TEST_F(RunnerTest, ARotorTurningSlowlyIsSteppedOnBetweenItsFarApartBoundaries) {
  struct Case {
    const char* name;
    float setpoint_rpm;  // given once the runner runs; the rotor starts at 5 rpm
    int scans;           // made within the deadline, the construction's included
  };
  const Case cases[] = {
      {"slowing to rest", 0.0F, 6},       // idle ticks once it is at 1 rpm or less
      {"speeding up to 600", 600.0F, 6},  // boundaries 100 ms apart once at speed
      {"left at 5", 5.0F, 1},             // its first boundary is 9 s away
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    motor_.reset_controller();  // angle 0: three quarters of a turn, 9 s, before the boundary
    motor_.start_at(5.0F);
    provider_ = std::make_shared<CountingProvider>();
    auto runner = make_runner({0.0F});
    const float elapsed_before = motor_.snapshot().elapsed_s;
    runner->start();
    motor_.set_setpoint_rpm(c.setpoint_rpm);
    // Well inside the 9 s before the boundary foreseen at the start.
    const auto deadline = std::chrono::steady_clock::now() + 6s;
    bool stepped = false;
    while (std::chrono::steady_clock::now() < deadline) {
      stepped = motor_.snapshot().elapsed_s - elapsed_before >= 1.0F;
      if (stepped && provider_->calls() >= c.scans) break;
      std::this_thread::sleep_for(5ms);
    }
    runner->stop();
    // A second of the rotor's time was stepped through before the first boundary came.
    EXPECT_TRUE(stepped) << motor_.snapshot().elapsed_s - elapsed_before;
    EXPECT_GE(provider_->calls(), c.scans);
  }
}

TEST(MotorAwareProvider, CutsTheNewestScanToTheRequestedWindow) {
  asio::io_context io;
  auto provider = std::make_shared<CountingProvider>();
  auto time = std::make_shared<ManualClock>();
  auto runner = std::make_shared<ContinuousScanRunner>(io, time, provider, MotorClock{},
                                                       std::vector<float>(1081, 0.0F));
  auto profile = wide_profile();
  std::atomic<bool> laser{true};
  MotorAwareScanProvider cut(runner.get(), &laser, &profile);

  struct Case {
    const char* name;
    std::uint16_t first, last;
    std::uint8_t grouping;
    std::size_t count;
    std::uint8_t status;
  };
  const Case cases[] = {
      {"grouping 3", 0, 1080, 3, 361, 0},
      {"grouping 0 counts as 1", 0, 1080, 0, 1081, 0},
      {"one step", 540, 540, 1, 1, 0},
      {"inverted", 10, 5, 1, 0, 1},
  };
  for (const Case& c : cases) {
    ScanResult out;
    out.intensities = {5};
    cut.next_scan(out, StepWindow{c.first, c.last, c.grouping}, {});
    EXPECT_EQ(out.distances.size(), c.count) << c.name;
    EXPECT_EQ(out.status, c.status) << c.name;
    EXPECT_TRUE(out.intensities.empty()) << c.name;
    if (c.count > 0) {
      EXPECT_EQ(out.distances[0], 1) << c.name;
      EXPECT_EQ(out.timestamp_ns, 10) << c.name;
    }
  }

  // Steps outside the scan read 0: a profile whose first step is 100 has nothing before it.
  profile.geometry.first_step = 100;
  ScanResult shifted;
  cut.next_scan(shifted, StepWindow{98, 101, 1}, {});
  EXPECT_EQ(shifted.distances, (std::vector<std::uint16_t>{0, 0, 1, 1}));

  laser = false;
  ScanResult off;
  cut.next_scan(off, StepWindow{0, 10, 1}, {});
  EXPECT_TRUE(off.distances.empty());
  EXPECT_EQ(off.status, kv::devices::kScanStatusNoData);
  EXPECT_FALSE(cut.take_ground_truth().has_value());
}

TEST(PassthroughRunner, PublishesAndCallsListenersInTheCallingThread) {
  PassthroughRunner runner;
  EXPECT_FALSE(runner.timing_stats().has_value());
  ScanHub hub;
  runner.set_publisher(&hub, 3);
  std::vector<std::thread::id> threads;
  runner.add_listener([&](const ScanResult& s) {
    threads.push_back(std::this_thread::get_id());
    EXPECT_EQ(s.distances, std::vector<std::uint16_t>{42});
  });
  ScanResult scan;
  scan.distances = {42};
  runner.deliver(scan);
  runner.deliver(scan);
  ASSERT_EQ(threads.size(), 2U);
  EXPECT_EQ(threads[0], std::this_thread::get_id());
  const auto latest = SnapshotHandle(&hub).latest();
  EXPECT_EQ(latest.frame->scan_sequence, 2U);
  EXPECT_EQ(latest.frame->source_id, 3);
}

}  // namespace
}  // namespace kv::simulation
