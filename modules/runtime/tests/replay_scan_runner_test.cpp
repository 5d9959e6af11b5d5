#include "kv/replay/replay_scan_runner.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kv/core/logging.h"

#include "replay_test_support.h"

namespace kv::replay {
namespace {

using Event = ReplayController::Event;
constexpr std::int64_t kMs = 1'000'000;

// A runner that is never started: the test thread plays the replay thread through step_now
// and moves the clock by hand. Timer requests go to an I/O context nobody runs.
class HandDrivenReplay : public ::testing::Test {
 protected:
  void build(std::shared_ptr<LwrRecording> recording) {
    recording_ = std::move(recording);
    provider_ =
        std::make_unique<FileReplayScanProvider>(recording_, profile_from_header(*recording_));
    controller_ = std::make_unique<ReplayController>(recording_->frames.size());
    controller_->add_listener([this](Event e) { events_.push_back(e); });
    motor_.set_mode(kv::simulation::MotorMode::external);
    runner_ = std::make_unique<ReplayScanRunner>(io_, time_, *provider_, motor_, *controller_);
    runner_->set_frame_callback([this](std::uint64_t k) { emitted_.push_back(k); });
    runner_->add_listener([this](const kv::devices::ScanResult& s) { scans_.push_back(s); });
  }

  asio::io_context io_;
  std::shared_ptr<testing::ManualTime> time_ = std::make_shared<testing::ManualTime>();
  std::shared_ptr<LwrRecording> recording_;
  std::unique_ptr<FileReplayScanProvider> provider_;
  std::unique_ptr<ReplayController> controller_;
  kv::simulation::MotorModel motor_;
  std::unique_ptr<ReplayScanRunner> runner_;
  std::vector<std::uint64_t> emitted_;
  std::vector<kv::devices::ScanResult> scans_;
  std::vector<Event> events_;
};

TEST_F(HandDrivenReplay, WaitIsTheRecordedGapDividedByTheSpeed) {
  build(testing::make_recording(10, 25));
  controller_->seek(1);
  struct Case {
    float speed;
    std::int64_t wait_ns;
  };
  const std::vector<Case> cases = {
      {1.0f, 25 * kMs},        {2.0f, 12'500'000}, {0.5f, 50 * kMs},
      {100.0f, 25 * kMs / 16}, {0.0f, 2500 * kMs},
  };
  for (const auto& c : cases) {
    controller_->set_speed(c.speed);
    EXPECT_EQ(runner_->next_wait_ns(), c.wait_ns) << "speed " << c.speed;
  }
}

TEST_F(HandDrivenReplay, FrameZeroAndPositionsPastTheEndWaitTheNominalGap) {
  auto r = testing::make_recording(4, 10);
  r->scan_msec = 0;  // nominal gap falls back to 50 ms
  build(r);
  EXPECT_EQ(runner_->next_wait_ns(), 50 * kMs);
  controller_->seek(2);
  EXPECT_EQ(runner_->next_wait_ns(), 10 * kMs);
}

TEST_F(HandDrivenReplay, BackwardsTimeStampUsesTheNominalGap) {
  auto r = testing::make_recording(5, 25);
  testing::edit_frames(*r, [](std::vector<LwrFrame>& f) {
    f[3].timestamp_ms = 10;  // the sensor clock went back
    f[4].timestamp_ms = 35;
  });
  build(r);
  EXPECT_EQ(replay_gap_ms(*r, 2, 3), 25u);
  EXPECT_EQ(replay_gap_ms(*r, 3, 4), 25u);
  EXPECT_EQ(replay_gap_ms(*r, 0, 4), 100u);
  controller_->seek(3);
  EXPECT_EQ(runner_->next_wait_ns(), 25 * kMs);
  // The measured rotor speed stays what the nominal period says, not a crawl.
  runner_->step_now();
  EXPECT_FLOAT_EQ(motor_.rpm(), 2400.0f);
}

TEST_F(HandDrivenReplay, SharedTimeStampsWaitTheNominalGapInsteadOfSpinning) {
  // A file whose stamps are all 0: in loop mode a zero wait would emit as fast as a core runs.
  build(testing::make_recording(4, 0));
  EXPECT_EQ(replay_gap_ms(*recording_, 1, 2), 25u);
  EXPECT_EQ(replay_gap_ms(*recording_, 0, 3), 75u);
  controller_->set_loop(true);
  controller_->play();
  for (int i = 0; i < 6; ++i) {
    runner_->step_now();
    EXPECT_EQ(runner_->next_wait_ns(), 25 * kMs) << i;
    time_->advance_ns(25 * kMs);
  }
  // One frame per nominal gap, none skipped as already due.
  EXPECT_EQ(emitted_, (std::vector<std::uint64_t>{0, 1, 2, 3, 0, 1}));
}

TEST_F(HandDrivenReplay, PlaysEveryFrameOnceThenStopsOnTheLastWithOneEvent) {
  build(testing::make_recording(4, 25));
  controller_->play();
  events_.clear();
  for (int i = 0; i < 4; ++i) {
    runner_->step_now();
    time_->advance_ns(25 * kMs);
  }
  EXPECT_EQ(emitted_, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_FALSE(controller_->playing());
  EXPECT_EQ(controller_->current(), 3u);
  EXPECT_EQ(events_, (std::vector<Event>{Event::PlayStateChanged}));
  EXPECT_EQ(provider_->current_row(), 3u);
  EXPECT_TRUE(scans_.empty());  // listeners run on the I/O context, which nobody ran yet
  io_.poll();
  ASSERT_EQ(scans_.size(), 4u);
  EXPECT_EQ(scans_[2].distances[0], 1002);

  // Paused: a step re-emits the current frame and moves nowhere.
  runner_->step_now();
  EXPECT_EQ(emitted_.back(), 3u);
  EXPECT_EQ(controller_->current(), 3u);
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(HandDrivenReplay, LoopReturnsToFrameZeroAfterTheNominalGap) {
  build(testing::make_recording(3, 40));
  controller_->set_loop(true);
  controller_->play();
  for (int i = 0; i < 4; ++i) {
    runner_->step_now();
    if (i == 2) {
      EXPECT_EQ(controller_->current(), 0u);
      EXPECT_EQ(runner_->next_wait_ns(), 25 * kMs);  // the header's scan period
    }
    time_->advance_ns(40 * kMs);
  }
  EXPECT_EQ(emitted_, (std::vector<std::uint64_t>{0, 1, 2, 0}));
  EXPECT_TRUE(controller_->playing());
}

TEST_F(HandDrivenReplay, ALoopRangePlaysFromItsEndBackToItsStart) {
  struct Case {
    const char* what;
    std::uint64_t from;
    bool loop_flag;
    ReplayController::LoopRange range;
    std::vector<std::uint64_t> emitted;
  };
  const std::vector<Case> cases = {
      {"from inside the range", 5, false, {4, 6}, {5, 6, 4, 5, 6, 4, 5}},
      {"from before the range", 1, false, {3, 4}, {1, 2, 3, 4, 3, 4, 3}},
      {"the transport's loop flag changes nothing inside the range",
       5,
       true,
       {4, 6},
       {5, 6, 4, 5, 6, 4, 5}},
      {"a range ending on the last frame", 8, false, {7, 9}, {8, 9, 7, 8, 9, 7, 8}},
  };
  for (const auto& c : cases) {
    emitted_.clear();
    build(testing::make_recording(10, 25));
    controller_->set_loop(c.loop_flag);
    controller_->set_loop_range(c.range);
    controller_->seek(c.from);
    controller_->play();
    for (std::size_t i = 0; i < c.emitted.size(); ++i) {
      runner_->step_now();
      time_->advance_ns(runner_->next_wait_ns());
    }
    EXPECT_EQ(emitted_, c.emitted) << c.what;
    EXPECT_TRUE(controller_->playing()) << c.what;
    // What the listeners (the served port's stream) get is the frames emitted.
    scans_.clear();
    io_.poll();
    ASSERT_EQ(scans_.size(), c.emitted.size()) << c.what;
    for (std::size_t i = 0; i < scans_.size(); ++i) {
      EXPECT_EQ(scans_[i].distances[0], 1000 + c.emitted[i]) << c.what << " emission " << i;
    }
    io_.restart();
  }
}

// A range of one frame has no frame after its end but that frame itself: served again and again
// with its one time stamp, it would look like a stream that stands still. The replay plays up to
// it and stops there, as at the end of a recording, whatever the loop flag says.
TEST_F(HandDrivenReplay, ARangeOfOneFramePlaysUpToItAndStopsThere) {
  for (const bool loop_flag : {false, true}) {
    emitted_.clear();
    build(testing::make_recording(10, 25));
    controller_->set_loop(loop_flag);
    controller_->set_loop_range(ReplayController::LoopRange{6, 6});
    controller_->seek(4);
    controller_->play();
    events_.clear();
    for (int i = 0; i < 3; ++i) {
      runner_->step_now();
      time_->advance_ns(runner_->next_wait_ns());
    }
    EXPECT_EQ(emitted_, (std::vector<std::uint64_t>{4, 5, 6})) << loop_flag;
    EXPECT_FALSE(controller_->playing()) << loop_flag;
    EXPECT_EQ(controller_->current(), 6U) << loop_flag;
    EXPECT_EQ(events_, (std::vector<Event>{Event::PlayStateChanged})) << loop_flag;
  }
}

TEST_F(HandDrivenReplay, OutsideTheLoopRangeTheRecordingPlaysAsTheLoopFlagSays) {
  build(testing::make_recording(6, 25));
  controller_->set_loop_range(ReplayController::LoopRange{1, 2});
  controller_->seek(4);
  controller_->play();
  for (int i = 0; i < 2; ++i) {
    runner_->step_now();
    time_->advance_ns(25 * kMs);
  }
  // Past the range and without the loop flag: to the last frame, then the replay stops.
  EXPECT_EQ(emitted_, (std::vector<std::uint64_t>{4, 5}));
  EXPECT_FALSE(controller_->playing());

  emitted_.clear();
  controller_->set_loop(true);
  controller_->seek(4);
  controller_->play();
  for (int i = 0; i < 6; ++i) {
    runner_->step_now();
    time_->advance_ns(runner_->next_wait_ns());
  }
  // With it: round to frame 0, into the range, and the range from then on.
  EXPECT_EQ(emitted_, (std::vector<std::uint64_t>{4, 5, 0, 1, 2, 1}));

  // Without a range the whole recording loops again.
  emitted_.clear();
  controller_->set_loop_range(std::nullopt);
  for (int i = 0; i < 6; ++i) {
    runner_->step_now();
    time_->advance_ns(runner_->next_wait_ns());
  }
  EXPECT_EQ(emitted_, (std::vector<std::uint64_t>{2, 3, 4, 5, 0, 1}));
}

TEST_F(HandDrivenReplay, ALateWakeUpNeverSkipsPastTheEndOfTheLoopRange) {
  build(testing::make_recording(100, 25));
  controller_->set_loop_range(ReplayController::LoopRange{10, 20});
  controller_->seek(12);
  controller_->play();
  runner_->step_now();
  time_->advance_ns(2000 * kMs);  // far more than the range's length late
  runner_->step_now();
  EXPECT_EQ(emitted_, (std::vector<std::uint64_t>{12, 20}));
  time_->advance_ns(runner_->next_wait_ns());
  runner_->step_now();
  EXPECT_EQ(emitted_.back(), 10U);
}

TEST_F(HandDrivenReplay, OneFrameRecordingStopsAfterOneEmissionWithoutLoop) {
  build(testing::make_recording(1, 25));
  controller_->play();
  runner_->step_now();
  EXPECT_FALSE(controller_->playing());
  controller_->play();
  runner_->step_now();
  EXPECT_EQ(emitted_, (std::vector<std::uint64_t>{0, 0}));
}

TEST_F(HandDrivenReplay, LateWakeUpSkipsTheFramesThatArePastDue) {
  build(testing::make_recording(100, 25));
  controller_->play();
  runner_->step_now();                       // frame 0 at T; frame 1 due at T + 25 ms
  time_->advance_ns(25 * kMs + 62'500'000);  // two and a half gaps after that
  runner_->step_now();
  EXPECT_EQ(emitted_, (std::vector<std::uint64_t>{0, 3}));
  // Frame 3 was due at T + 75 ms: frame 4 is due 12.5 ms from now.
  EXPECT_EQ(runner_->timer_wait_ns(), 12'500'000);

  time_->advance_ns(25 * kMs);  // half a gap late for frame 4: no skip
  runner_->step_now();
  EXPECT_EQ(emitted_.back(), 4u);

  time_->advance_ns(60'000 * kMs);  // a minute late: at most 32 frames are skipped
  runner_->step_now();
  EXPECT_EQ(emitted_.back(), 5u + ReplayScanRunner::kMaxSkip);
  // What is still past due is given up, not sent back to back: the next frame is a whole gap
  // away.
  EXPECT_EQ(runner_->timer_wait_ns(), 25 * kMs);
}

// Every wake-up comes a little after the wait the runner asks for (the timer's latency, the
// hand-over to the replay thread). Each frame is still due a recorded gap after the previous
// frame's due time, so the lateness never adds up: frame 100 goes 100 gaps and one lateness
// after frame 0, as long as the recording says.
TEST_F(HandDrivenReplay, LateWakeUpsNeverAddUpOverTheReplay) {
  struct Case {
    float speed;
    std::int64_t gap_ns;  // 25 ms divided by the speed
  };
  const std::vector<Case> cases = {{1.0f, 25 * kMs}, {4.0f, 6'250'000}, {16.0f, 1'562'500}};
  constexpr std::int64_t kLate = kMs;
  for (const auto& c : cases) {
    build(testing::make_recording(120, 25));
    std::vector<std::int64_t> times;
    runner_->set_frame_callback([&](std::uint64_t k) {
      emitted_.push_back(k);
      times.push_back(time_->now());
    });
    emitted_.clear();
    controller_->set_speed(c.speed);
    controller_->play();
    runner_->step_now();
    for (int i = 0; i < 100; ++i) {
      time_->advance_ns(runner_->timer_wait_ns() + kLate);
      runner_->step_now();
    }
    ASSERT_EQ(emitted_.size(), 101U) << "speed " << c.speed;
    EXPECT_EQ(emitted_.back(), 100U) << "speed " << c.speed << ": frames were skipped";
    EXPECT_EQ(times.back() - times.front(), 100 * c.gap_ns + kLate) << "speed " << c.speed;
    // The wait after a late frame is shorter by that lateness.
    EXPECT_EQ(runner_->timer_wait_ns(), c.gap_ns - kLate) << "speed " << c.speed;
  }
}

TEST_F(HandDrivenReplay, CatchUpScalesWithSpeedAndNeverPassesTheLastFrame) {
  build(testing::make_recording(5, 25));
  controller_->set_speed(2.0f);
  controller_->play();
  runner_->step_now();
  time_->advance_ns(12'500'000 + 25 * kMs);  // two frame gaps late at speed 2 (12.5 ms each)
  runner_->step_now();
  EXPECT_EQ(emitted_.back(), 3u);
  time_->advance_ns(10'000 * kMs);
  runner_->step_now();
  EXPECT_EQ(emitted_.back(), 4u);
  EXPECT_FALSE(controller_->playing());
}

TEST_F(HandDrivenReplay, PublishesWithItsSourceAndCountAndFeedsTheMotor) {
  auto r = testing::make_recording(3, 50);
  build(r);
  kv::simulation::ScanHub hub;
  auto sub = hub.subscribe(8);
  runner_->set_publisher(&hub, 1);
  controller_->play();
  runner_->step_now();
  EXPECT_FLOAT_EQ(motor_.rpm(), 2400.0f);  // frame 0: the header's motor speed
  time_->advance_ns(50 * kMs);
  runner_->step_now();
  EXPECT_FLOAT_EQ(motor_.rpm(), 1200.0f);  // 60000 / 50 ms
  kv::devices::ScanFrame frame;
  ASSERT_TRUE(sub.try_pop(frame));
  EXPECT_EQ(frame.source_id, 1);
  EXPECT_EQ(frame.scan_sequence, 1u);
  EXPECT_EQ(frame.result, *provider_->frame_scan(0));
  ASSERT_TRUE(sub.try_pop(frame));
  EXPECT_EQ(frame.scan_sequence, 2u);
}

// What a runner borrows, for a recording of `frames` frames `gap_ms` apart.
struct ReplayParts {
  ReplayParts(std::size_t frames, std::uint32_t gap_ms)
      : recording(testing::make_recording(frames, gap_ms)),
        provider(recording, profile_from_header(*recording)),
        controller(recording->frames.size()) {}

  std::shared_ptr<LwrRecording> recording;
  FileReplayScanProvider provider;
  ReplayController controller;
  kv::simulation::MotorModel motor;
  std::shared_ptr<kv::core::SteadyTimeSource> time = std::make_shared<kv::core::SteadyTimeSource>();
  std::atomic<int> scans{0};

  std::unique_ptr<ReplayScanRunner> make_runner(asio::io_context& io) {
    auto runner = std::make_unique<ReplayScanRunner>(io, time, provider, motor, controller);
    runner->add_listener([this](const kv::devices::ScanResult&) { ++scans; });
    return runner;
  }
};

// The I/O thread may run what a runner posted only after the runner is gone (a workspace switch
// detaches the replay while the network thread is busy): each such handler must find out from
// its token, before it touches the runner at all. Here nobody runs the I/O context until the
// runner has been destroyed; the sanitizers see any touch of the freed runner.
TEST(ReplayRunnerTeardown, HandlersQueuedForTheIoThreadOutliveTheRunnerHarmlessly) {
  for (int round = 0; round < 10; ++round) {
    ReplayParts parts(200, 1);
    asio::io_context io;
    auto runner = parts.make_runner(io);
    runner->start();
    parts.controller.play();
    // Once the position has moved, the step that moved it is about to ask the I/O thread for
    // the next wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (parts.controller.current() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_GT(parts.controller.current(), 0u) << "round " << round;
    runner->stop();
    runner.reset();
    io.poll();
  }
}

// A runner started again (the pipeline stopped and started) shows the current frame and plays
// on from it, however long it was stopped: the time it stood still is no backlog to skip.
TEST(ReplayRunnerRestart, AStartShowsTheCurrentFrameHoweverLongTheRunnerStood) {
  ReplayParts parts(100, 25);
  auto time = std::make_shared<testing::ManualTime>();
  testing::IoThread io;
  ReplayScanRunner runner(io.io, time, parts.provider, parts.motor, parts.controller);
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::uint64_t> emitted;
  runner.set_frame_callback([&](std::uint64_t k) {
    std::lock_guard lock(mutex);
    emitted.push_back(k);
    cv.notify_all();
  });
  const auto wait_for = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return emitted.size() >= count; });
  };
  parts.controller.seek(5);
  runner.start();
  ASSERT_TRUE(wait_for(1));
  runner.stop();

  time->advance_ns(60'000 * kMs);
  parts.controller.play();
  runner.start();
  ASSERT_TRUE(wait_for(2));
  runner.stop();
  std::lock_guard lock(mutex);
  EXPECT_EQ(emitted[0], 5U);
  EXPECT_EQ(emitted[1], 5U);
}

// The frames a started runner emits, each with its index and the steady time it went, for
// tests that hold the replay thread or the I/O thread back at chosen moments.
class EmissionLog {
 public:
  explicit EmissionLog(std::shared_ptr<const kv::core::TimeSource> time) : time_(std::move(time)) {}

  void on_frame(std::uint64_t k) {
    std::unique_lock lock(mutex_);
    frames_.push_back({k, time_->now()});
    cv_.notify_all();
    // A held step stays inside its emission until released.
    cv_.wait(lock, [&] { return !hold_; });
  }
  // The next emission stays in its step until release().
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      hold_ = false;
    }
    cv_.notify_all();
  }
  // Waits, with a generous deadline, until `count` frames have been emitted.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return frames_.size() >= count; });
  }
  std::vector<std::pair<std::uint64_t, std::int64_t>> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  std::shared_ptr<const kv::core::TimeSource> time_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::uint64_t, std::int64_t>> frames_;
  bool hold_ = false;
};

// The start shows the current frame at once by a wake-up it hands the I/O thread. On a busy
// machine that thread may run it only after play has emitted the frame again and moved on: a
// wake-up that comes before the next frame is due emits nothing, so frame 1 still follows frame
// 0 by its recorded gap and frame 0 is not replaced the moment it is shown.
TEST(ReplayRunnerWakeUps, AStartsWakeUpThatComesAfterPlayEmitsNothingEarly) {
  constexpr std::int64_t kGapMs = 200;
  ReplayParts parts(4, kGapMs);
  asio::io_context io;
  auto runner = parts.make_runner(io);
  EmissionLog log(parts.time);
  runner->set_frame_callback([&](std::uint64_t k) { log.on_frame(k); });
  runner->start();  // its wake-up waits in the I/O context, which nothing runs yet
  parts.controller.play();
  ASSERT_TRUE(log.wait_for(1));
  std::thread io_thread([&] { io.run(); });
  ASSERT_TRUE(log.wait_for(2));
  runner->stop();
  io.stop();
  io_thread.join();

  const auto frames = log.frames();
  EXPECT_EQ(frames[0].first, 0u);
  EXPECT_EQ(frames[1].first, 1u);
  EXPECT_GE(frames[1].second - frames[0].second, (kGapMs - 1) * kMs);
}

// Play that comes while the paused frame is still being emitted is carried out by the next
// step: the current frame is emitted again and playback goes on from it, one recorded gap later.
TEST(ReplayRunnerWakeUps, PlayDuringThePausedEmissionShowsTheFrameAgainAndKeepsTheGap) {
  constexpr std::int64_t kGapMs = 200;
  ReplayParts parts(4, kGapMs);
  testing::IoThread io;
  auto runner = parts.make_runner(io.io);
  EmissionLog log(parts.time);
  runner->set_frame_callback([&](std::uint64_t k) { log.on_frame(k); });
  log.hold();
  runner->start();
  ASSERT_TRUE(log.wait_for(1));  // the paused emission, held inside its step
  parts.controller.play();
  log.release();
  ASSERT_TRUE(log.wait_for(3));
  runner->stop();

  const auto frames = log.frames();
  EXPECT_EQ(frames[0].first, 0u);
  EXPECT_EQ(frames[1].first, 0u);
  EXPECT_EQ(frames[2].first, 1u);
  EXPECT_GE(frames[2].second - frames[1].second, (kGapMs - 1) * kMs);
}

// With a real I/O thread and the steady clock: generous bounds, never a speed target.
class TimedReplay : public ::testing::Test {
 protected:
  testing::IoThread io_thread_;
  asio::io_context& io_ = io_thread_.io;

  struct Emission {
    std::uint64_t frame;
    std::int64_t time_ns;
  };

  // Plays a recording of frames 25 ms apart to its end; a late wake-up may skip frames, so
  // every emission carries its frame index.
  std::vector<Emission> play_and_time(float speed, std::size_t frames) {
    auto r = testing::make_recording(frames, 25);
    FileReplayScanProvider provider(r, profile_from_header(*r));
    ReplayController controller(r->frames.size());
    kv::simulation::MotorModel motor;
    auto time = std::make_shared<kv::core::SteadyTimeSource>();
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Emission> emissions;
    bool finished = false;
    controller.add_listener([&](Event e) {
      if (e != Event::PlayStateChanged || controller.playing()) return;
      std::lock_guard lock(mutex);
      finished = true;
      cv.notify_all();
    });
    {
      ReplayScanRunner runner(io_, time, provider, motor, controller);
      runner.set_frame_callback([&](std::uint64_t k) {
        std::lock_guard lock(mutex);
        emissions.push_back({k, time->now()});
        cv.notify_all();
      });
      controller.set_speed(speed);
      runner.start();
      {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return !emissions.empty(); });
        emissions.clear();  // the paused emission at start
      }
      controller.play();
      std::unique_lock lock(mutex);
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished; });
      lock.unlock();
      runner.stop();
    }
    return emissions;
  }
};

TEST_F(TimedReplay, FramesFollowTheRecordedSpacingScaledBySpeed) {
  for (const float speed : {1.0f, 2.0f}) {
    const auto e = play_and_time(speed, 16);
    ASSERT_GE(e.size(), 3u) << "speed " << speed;
    // Frame 0 again, even when play came while its paused emission was still being finished.
    EXPECT_EQ(e.front().frame, 0u);
    EXPECT_EQ(e.back().frame, 15u);
    for (std::size_t i = 1; i < e.size(); ++i) EXPECT_GT(e[i].frame, e[i - 1].frame);
    // Per recorded frame, from frame 1 on (frame 0 is emitted at once on play).
    const auto& first = e[1];
    const double per_frame_ms = static_cast<double>(e.back().time_ns - first.time_ns) /
                                static_cast<double>(e.back().frame - first.frame) / 1e6;
    const double expected_ms = 25.0 / speed;
    EXPECT_GT(per_frame_ms, expected_ms * 0.7) << "speed " << speed;
    EXPECT_LT(per_frame_ms, expected_ms * 1.6) << "speed " << speed;
  }
}

TEST_F(TimedReplay, StoppedAndDestroyedRunnerHearsNoMoreControllerEvents) {
  ReplayParts parts(200, 25);
  auto& controller = parts.controller;
  {
    auto runner = parts.make_runner(io_);
    runner->start();
    controller.play();  // a timer wait is pending when stop comes
    runner->stop();
    EXPECT_FALSE(runner->running());
    const int after_stop = parts.scans.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(parts.scans.load(), after_stop);
  }
  // Each of these would call into the freed runner if it were still listening.
  controller.pause();
  controller.play();
  controller.seek(7);
  controller.set_speed(4.0f);
  controller.set_loop(true);
  SUCCEED();
}

// Whether the process logger wrote a line ending in `tail` (the buffer keeps the newest 1000).
bool logged(const std::string& tail) {
  const auto lines = kv::core::LogBuffer::instance()->snapshot().lines;
  return std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
    return l.text.size() >= tail.size() &&
           l.text.compare(l.text.size() - tail.size(), tail.size(), tail) == 0;
  });
}

TEST_F(TimedReplay, ListenersRunOnTheIoThreadAndThrowingCallbacksDoNotEndTheReplay) {
  std::promise<std::thread::id> io_id;
  asio::post(io_, [&] { io_id.set_value(std::this_thread::get_id()); });
  const std::thread::id io_thread = io_id.get_future().get();

  ReplayParts parts(20, 5);
  ReplayScanRunner runner(io_, parts.time, parts.provider, parts.motor, parts.controller);
  runner.set_frame_callback([](std::uint64_t k) {
    if (k % 2 == 0) throw std::runtime_error("io view broke");
  });
  runner.add_listener([](const kv::devices::ScanResult&) { throw 3; });
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  runner.add_listener([&](const kv::devices::ScanResult&) {
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
  });
  parts.controller.play();
  runner.start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (parts.controller.playing() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Everything queued so far on the I/O thread has run once this runs.
  std::promise<void> drained;
  asio::post(io_, [&] { drained.set_value(); });
  drained.get_future().wait();
  runner.stop();

  EXPECT_FALSE(parts.controller.playing());
  EXPECT_EQ(parts.controller.current(), 19u);
  std::lock_guard lock(mutex);
  ASSERT_GE(threads.size(), 2u);
  for (const auto& id : threads) EXPECT_EQ(id, io_thread);
  EXPECT_TRUE(logged("replay runner: callback threw std::runtime_error: io view broke"));
  EXPECT_TRUE(logged("scan listener: callback threw int"));
}

TEST_F(TimedReplay, RestartAfterStopPlaysAgain) {
  ReplayParts parts(20, 5);
  auto runner = parts.make_runner(io_);
  runner->start();
  runner->stop();
  parts.controller.play();
  runner->start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (parts.controller.playing() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  runner->stop();
  EXPECT_FALSE(parts.controller.playing());
  EXPECT_EQ(parts.controller.current(), 19u);
  EXPECT_GT(parts.scans.load(), 1);  // late wake-ups may skip frames, never all of them
}

}  // namespace
}  // namespace kv::replay
