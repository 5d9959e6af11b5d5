/*
 * Drives a TransformStage through its input and output hubs with small test transformers that
 * write markers, block, throw or stop the stage. The test publishes numbered frames to the input
 * hub, the stage's worker or the publishing thread runs them through the installed chain, and the
 * results are popped from the output hub. Counters and gates are held by shared pointer, so a test
 * can still read them after the stage has dropped the chain that used them. Waits for a frame or a
 * gate end after five seconds, which turns a stuck worker into a failed test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/simulation/transform_stage.h"
#include "kv/transformers/chain_spec.h"
#include "transformer_test_support.h"

namespace kv::simulation {
namespace {

using Messages = std::vector<std::string>;
using namespace std::chrono_literals;

// Writes `marker` into the steps [first, last) of every frame it sees.
class MarkerTransformer final : public ITransformer {
 public:
  // Shared between the test and the transformer because `destroyed` is read after the transformer
  // is gone. The fields are atomic since the stage's worker writes them while the test thread
  // reads.
  struct Counters {
    std::atomic<int> applies{0};
    std::atomic<bool> destroyed{false};
  };

  MarkerTransformer(std::uint16_t marker, std::shared_ptr<Counters> counters, std::size_t first = 0,
                    std::size_t last = SIZE_MAX)
      : marker_(marker), counters_(std::move(counters)), first_(first), last_(last) {}
  ~MarkerTransformer() override { counters_->destroyed = true; }

  std::string_view type_name() const override { return "test_marker"; }
  void apply(devices::ScanFrame& frame) override {
    auto& d = frame.result.distances;
    // Both bounds apply, so the default `last` of SIZE_MAX means up to the end of the frame, and a
    // range beyond a short frame writes nothing. With first 4 and eight steps, steps 4 to 7 are
    // written.
    for (std::size_t i = first_; i < d.size() && i < last_; ++i) d[i] = marker_;
    // Counted after the writes, so a test that sees the count rise knows the frame has already
    // been marked.
    ++counters_->applies;
  }

 private:
  std::uint16_t marker_;
  std::shared_ptr<MarkerTransformer::Counters> counters_;
  std::size_t first_;
  std::size_t last_;
};

// Holds the worker inside apply until the test opens it, and tells which frames came in.
class Gate {
 public:
  // The arrival is recorded and announced before blocking, so wait_entered can return while this
  // thread is still held. Waiting releases the mutex, which lets open() and entered() get in
  // meanwhile.
  void enter(std::uint64_t scan_sequence) {
    std::unique_lock lock(mutex_);
    entered_.push_back(scan_sequence);
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // The gate never closes again: once open, later frames are recorded and pass straight through,
  // and a second call changes nothing.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Counts all arrivals so far, not the threads held right now. Returns false if the count isn't
  // reached within five seconds.
  bool wait_entered(std::size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 5s, [&] { return entered_.size() >= count; });
  }
  // Returns a copy taken under the lock, because the worker may append while the caller compares.
  std::vector<std::uint64_t> entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::uint64_t> entered_;
  bool open_ = false;
};

class GateTransformer final : public ITransformer {
 public:
  explicit GateTransformer(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  std::string_view type_name() const override { return "test_gate"; }
  void apply(devices::ScanFrame& frame) override { gate_->enter(frame.scan_sequence); }

 private:
  std::shared_ptr<Gate> gate_;
};

// A gate that the stage's stop opens, as a script's runtime ends a stuck script.
class InterruptibleGateTransformer final : public ITransformer, public IInterruptible {
 public:
  explicit InterruptibleGateTransformer(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  std::string_view type_name() const override { return "test_interruptible_gate"; }
  void apply(devices::ScanFrame& frame) override { gate_->enter(frame.scan_sequence); }
  // Runs on the thread that stops the stage while the worker sits in enter(), so it must not need
  // anything the blocked apply holds. Opening the gate lets that apply return normally.
  void interrupt() override { gate_->open(); }

 private:
  std::shared_ptr<Gate> gate_;
};

class ThrowingTransformer final : public ITransformer {
 public:
  std::string_view type_name() const override { return "test_throwing"; }
  void apply(devices::ScanFrame& frame) override {
    frame.result.distances.at(0) = 1;  // partial work stays, like any filter's would
    // The newline in the message is deliberate: the reporting test expects it to appear escaped in
    // the log.
    throw std::runtime_error("bad\nstate");
  }
};

class NonStandardThrower final : public ITransformer {
 public:
  std::string_view type_name() const override { return "test_odd_thrower"; }
  // An int doesn't derive from std::exception, so only a catch-all handler can stop it, and there
  // is no message to report.
  void apply(devices::ScanFrame&) override { throw 42; }
};

// The comma fold pushes from left to right, so the argument order is the chain order and the chain
// index seen in logs and statuses. A braced initializer list wouldn't work here, since its
// elements can't be moved from and unique_ptr can't be copied.
template <class... Ts>
TransformStage::Chain chain_of(std::unique_ptr<Ts>... transformers) {
  TransformStage::Chain chain;
  (chain.push_back(std::move(transformers)), ...);
  return chain;
}

// Every distance starts at 1000, a value no marker in these tests uses, so a 1000 in the output
// means that no transformer touched that step.
devices::ScanFrame input_frame(std::uint64_t scan_sequence, std::size_t steps = 8) {
  auto frame = test::make_rich_frame(std::vector<std::uint16_t>(steps, 1000));
  frame.scan_sequence = scan_sequence;
  return frame;
}

// Waits for the next output frame; false after five seconds so a fault fails the test
// instead of hanging it.
bool pop_within(StreamSubscription& subscription, devices::ScanFrame& out) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (subscription.try_pop(out)) return true;
    std::this_thread::sleep_for(200us);
  }
  return false;
}

// Gives each test a fresh stage that is already wired to an output hub but not started, so a test
// can choose its chain before the first frame.
class TransformStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::register_transformer_types();
    stage_.set_output(&output_);
  }

  // Starts the stage with a chain that holds frame 1 inside apply until the gate opens.
  std::shared_ptr<Gate> start_held_on_first_frame() {
    auto gate = std::make_shared<Gate>();
    stage_.install_chain(chain_of(std::make_unique<GateTransformer>(gate)));
    stage_.start();
    stage_.input_hub().publish(input_frame(1));
    // A null result means the worker never reached the gate; callers assert on it before using the
    // gate.
    return gate->wait_entered(1) ? gate : nullptr;
  }

  std::uint16_t next_output_marker() {
    devices::ScanFrame out;
    // EXPECT rather than ASSERT, because ASSERT macros can't be used in a function that returns a
    // value.
    EXPECT_TRUE(pop_within(outputs_, out));
    return out.result.distances.empty() ? 0 : out.result.distances[0];
  }

  // The order of these members matters: the stage is declared last and so destroyed first, which
  // ends its worker while the hub it publishes to still exists.
  ScanHub output_;
  StreamSubscription outputs_ = output_.subscribe(256);
  TransformStage stage_;
};

TEST_F(TransformStageTest, EmptyChainRepublishesEveryFrameUnderTheOutputsOwnSequence) {
  // A frame published directly first, so the output's sequence differs from the input's.
  output_.publish(input_frame(99));
  devices::ScanFrame out;
  ASSERT_TRUE(pop_within(outputs_, out));
  stage_.start();
  for (std::uint64_t k = 1; k <= 3; ++k) {
    const auto in = input_frame(k);
    EXPECT_EQ(stage_.input_hub().publish(in), k);
    ASSERT_TRUE(pop_within(outputs_, out));
    auto expected = in;
    // The output hub numbers frames itself. The direct publish took number 1, so input frame 1
    // leaves as 2, frame 2 as 3 and frame 3 as 4; everything else must be equal to the input.
    expected.frame_sequence = k + 1;
    EXPECT_EQ(out, expected);
  }
}

// An idle stage with an empty chain publishes on the producer's thread, without a hand-over to
// its worker; a frame that arrives while the worker still has one waits behind it, also when
// the chain has just become empty.
TEST_F(TransformStageTest, AnIdleEmptyChainPublishesOnTheProducersThreadAndNeverOvertakes) {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::thread::id>> publishers;
  // The callback runs on whichever thread publishes to the output, so the recorded id tells the
  // producer's thread from the worker. The mutex is needed because both can get here.
  const auto watch = output_.subscribe(1, [&](const devices::ScanFrame& frame) {
    std::lock_guard lock(mutex);
    publishers.emplace_back(frame.scan_sequence, std::this_thread::get_id());
    return true;
  });
  const auto publisher_of = [&](std::uint64_t sequence) {
    std::lock_guard lock(mutex);
    for (const auto& [s, id] : publishers) {
      if (s == sequence) return id;
    }
    // A default id matches no running thread, so a frame that was never recorded can't pass for
    // one published by the caller.
    return std::thread::id{};
  };
  stage_.start();
  stage_.input_hub().publish(input_frame(1));
  devices::ScanFrame out;
  // Published before publish() returned: no wait.
  ASSERT_TRUE(outputs_.try_pop(out));
  EXPECT_EQ(out.scan_sequence, 1u);
  EXPECT_EQ(publisher_of(1), std::this_thread::get_id());

  auto gate = std::make_shared<Gate>();
  stage_.install_chain(chain_of(std::make_unique<GateTransformer>(gate)));
  stage_.input_hub().publish(input_frame(2));
  ASSERT_TRUE(gate->wait_entered(1));
  // Frame 2 is still inside the old chain. The empty chain applies from frame 3, which must
  // nevertheless queue behind 2 instead of taking the direct path.
  stage_.install_chain({});
  stage_.input_hub().publish(input_frame(3));
  EXPECT_FALSE(outputs_.try_pop(out));  // 3 waits for 2
  gate->open();
  for (std::uint64_t k : {2u, 3u}) {
    ASSERT_TRUE(pop_within(outputs_, out));
    EXPECT_EQ(out.scan_sequence, k);
    // Frame 3 met an empty chain, yet the worker published it, because the worker was busy when it
    // arrived.
    EXPECT_NE(publisher_of(k), std::this_thread::get_id());
  }
  stage_.input_hub().publish(input_frame(4));
  ASSERT_TRUE(pop_within(outputs_, out));
  EXPECT_EQ(out.scan_sequence, 4u);
  // Only frame 2 met the gate; 3 and 4 ran with the empty chain that was installed while 2 was
  // held.
  EXPECT_EQ(gate->entered(), (std::vector<std::uint64_t>{2}));
}

TEST_F(TransformStageTest, AnInstalledChainTakesEffectAtTheNextFrame) {
  auto a = std::make_shared<MarkerTransformer::Counters>();
  auto b = std::make_shared<MarkerTransformer::Counters>();
  auto c = std::make_shared<MarkerTransformer::Counters>();
  stage_.start();

  stage_.install_chain(chain_of(std::make_unique<MarkerTransformer>(1111, a)));
  stage_.install_chain(chain_of(std::make_unique<MarkerTransformer>(2222, b)));
  // The first chain never ran and went as soon as it was replaced.
  EXPECT_TRUE(a->destroyed);
  EXPECT_EQ(a->applies, 0);
  stage_.input_hub().publish(input_frame(1));
  EXPECT_EQ(next_output_marker(), 2222);

  stage_.install_chain(chain_of(std::make_unique<MarkerTransformer>(3333, c)));
  stage_.input_hub().publish(input_frame(2));
  EXPECT_EQ(next_output_marker(), 3333);
  // Checked right after frame 2 came out: the replaced chain has to be gone by the time the first
  // frame of its successor is published.
  EXPECT_TRUE(b->destroyed);
  EXPECT_EQ(b->applies, 1);

  stage_.install_chain({});
  stage_.input_hub().publish(input_frame(3));
  // With the chain empty again the original distance comes through, so no marker of an earlier
  // chain lingers.
  EXPECT_EQ(next_output_marker(), 1000);
}

TEST_F(TransformStageTest, LuaStatusesReportTheChainThatWillRunNext) {
  auto chain = transformers::build_chain(nlohmann::json::parse(R"([
    {"type": "clamp_range", "params": {"min_mm": 0, "max_mm": 5000}},
    {"type": "lua", "params": {"script": "return scan"}},
    {"type": "median", "params": {"window": 5}}])"));
  ASSERT_EQ(chain.size(), 3u);
  // Building a chain doesn't affect the stage; statuses appear only once it is installed.
  EXPECT_TRUE(stage_.lua_statuses().empty());
  stage_.install_chain(std::move(chain));

  const auto check = [&](std::uint32_t failures) {
    const auto statuses = stage_.lua_statuses();
    ASSERT_EQ(statuses.size(), 1u);
    // The index is the position in the whole chain, not among the Lua entries: clamp_range is 0,
    // lua is 1 and median is 2.
    EXPECT_EQ(statuses[0].index, 1u);
    EXPECT_EQ(statuses[0].failure_count, failures);
    EXPECT_EQ(statuses[0].last_error, test::LuaPlaceholderTransformer::kNotRunning);
    EXPECT_EQ(statuses[0].info, "");
    EXPECT_EQ(statuses[0].last_apply_us, 0.0);
  };
  check(0);  // still pending
  stage_.start();
  stage_.input_hub().publish(input_frame(1));
  devices::ScanFrame out;
  ASSERT_TRUE(pop_within(outputs_, out));
  check(1);  // adopted, and it has run once

  stage_.install_chain(chain_of(
      std::make_unique<MarkerTransformer>(1, std::make_shared<MarkerTransformer::Counters>()),
      std::make_unique<test::FakeLuaTransformer>()));
  // No frame has been published since this install, so the values come from the chain still
  // waiting to be adopted, not from the one that ran last.
  const auto statuses = stage_.lua_statuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].index, 1u);
  EXPECT_EQ(statuses[0].failure_count, 2u);
  EXPECT_EQ(statuses[0].last_error, "attempt to index a nil value");
  EXPECT_EQ(statuses[0].info, "script loaded");
  EXPECT_EQ(statuses[0].last_apply_us, 12.5);

  stage_.install_chain(transformers::build_chain(
      nlohmann::json::parse(R"([{"type": "median", "params": {"window": 3}}])")));
  EXPECT_TRUE(stage_.lua_statuses().empty());
}

TEST_F(TransformStageTest, FramesArrivingWhileTheChainIsBusyKeepOnlyTheNewest) {
  const auto gate = start_held_on_first_frame();
  ASSERT_TRUE(gate);
  stage_.input_hub().publish(input_frame(2));
  // Frame 1 is in apply and 2 sits in the input queue, which holds one frame, so 3 replaces 2. The
  // output is therefore 1, then 3.
  stage_.input_hub().publish(input_frame(3));
  gate->open();

  devices::ScanFrame out;
  ASSERT_TRUE(pop_within(outputs_, out));
  EXPECT_EQ(out.scan_sequence, 1u);
  ASSERT_TRUE(pop_within(outputs_, out));
  EXPECT_EQ(out.scan_sequence, 3u);
  // Stopping first makes the next check conclusive: with the worker ended, no late frame can still
  // turn up.
  stage_.stop();
  EXPECT_FALSE(outputs_.try_pop(out));
  EXPECT_EQ(gate->entered(), (std::vector<std::uint64_t>{1, 3}));
}

TEST(TransformStageWithoutOutputTest, ConsumesAndDiscardsFrames) {
  auto counters = std::make_shared<MarkerTransformer::Counters>();
  TransformStage stage;
  stage.install_chain(chain_of(std::make_unique<MarkerTransformer>(5, counters)));
  stage.start();
  for (int k = 1; k <= 3; ++k) {
    stage.input_hub().publish(input_frame(static_cast<std::uint64_t>(k)));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Without an output, the apply count is the only sign of progress. Waiting for it before the
    // next publish keeps a queued frame from being replaced, which would leave the count short.
    while (counters->applies < k && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(200us);
    }
    ASSERT_EQ(counters->applies, k);
  }
  stage.stop();
}

TEST_F(TransformStageTest, StopPublishesTheQueuedFrameThenEndsForGood) {
  const auto gate = start_held_on_first_frame();
  ASSERT_TRUE(gate);
  stage_.input_hub().publish(input_frame(2));

  std::atomic<bool> stopped{false};
  // stop() blocks until the worker ends, and the worker is held at the gate, so it has to run on
  // another thread while this one opens the gate.
  std::thread stopper([&] {
    stage_.stop();
    stopped = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(stopped) << "stop must wait for the worker";
  gate->open();
  stopper.join();
  EXPECT_TRUE(stopped);

  devices::ScanFrame out;
  // No waiting is needed: stop() has returned, so both frames must already be in the output.
  ASSERT_TRUE(outputs_.try_pop(out));
  EXPECT_EQ(out.scan_sequence, 1u);
  ASSERT_TRUE(outputs_.try_pop(out));
  EXPECT_EQ(out.scan_sequence, 2u);

  stage_.stop();
  stage_.start();  // a stopped stage stays stopped
  stage_.input_hub().publish(input_frame(3));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(outputs_.try_pop(out));
}

TEST_F(TransformStageTest, StopInterruptsAStageStuckInItsApply) {
  auto gate = std::make_shared<Gate>();
  stage_.install_chain(chain_of(std::make_unique<InterruptibleGateTransformer>(gate)));
  stage_.start();
  stage_.input_hub().publish(input_frame(1));
  ASSERT_TRUE(gate->wait_entered(1));
  stage_.stop();  // nothing else opens the gate
  devices::ScanFrame out;
  // The interrupted frame isn't dropped; it has to be in the output by the time stop() returns.
  ASSERT_TRUE(outputs_.try_pop(out));
  EXPECT_EQ(out.scan_sequence, 1u);
}

TEST(TransformStageFailureTest, AThrowingTransformerIsReportedAtMostOncePerInterval) {
  test::register_transformer_types();
  // Time moves only when the test advances it, so the edges of the report interval can be hit
  // exactly.
  auto clock = std::make_shared<test::ManualClock>();
  auto marker = std::make_shared<MarkerTransformer::Counters>();
  ScanHub output;
  auto outputs = output.subscribe(16);
  TransformStage stage(clock);
  stage.set_output(&output);
  // The marker starts at step 4, so one frame shows three things: step 0 from the thrower, steps 1
  // to 3 untouched, and steps 4 to 7 from the transformer after it.
  stage.install_chain(chain_of(std::make_unique<ThrowingTransformer>(),
                               std::make_unique<MarkerTransformer>(7, marker, 4)));
  stage.start();

  test::LogCapture log;
  const auto run_frame = [&](std::uint64_t k) {
    stage.input_hub().publish(input_frame(k));
    devices::ScanFrame out;
    EXPECT_TRUE(pop_within(outputs, out));
    // The frame goes on with what the thrower did before it threw and the rest of the chain.
    EXPECT_EQ(out.result.distances, (std::vector<std::uint16_t>{1, 1000, 1000, 1000, 7, 7, 7, 7}));
    EXPECT_EQ(out.scan_sequence, k);
  };
  run_frame(1);
  const std::string first =
      "transformer 'test_throwing' at chain index 0 threw: bad\\nstate; frame passed on";
  EXPECT_EQ(log.messages(), (Messages{first}));

  run_frame(2);
  run_frame(3);
  // One nanosecond short of the interval, so frame 4 is still held back, like 2 and 3 before it.
  clock->advance(TransformStage::kFailureReportIntervalNs - 1);
  run_frame(4);
  EXPECT_EQ(log.messages(), (Messages{first}));

  // Now exactly one interval has passed since the first report, which is enough. Frame 5 is
  // reported and carries the three failures held back for frames 2, 3 and 4.
  clock->advance(1);
  run_frame(5);
  EXPECT_EQ(log.messages(), (Messages{first, first + " (3 more failures since the last report)"}));

  // A full interval with no failure in between, so the next one is reported at once and without a
  // count of earlier ones.
  clock->advance(TransformStage::kFailureReportIntervalNs);
  stage.install_chain(chain_of(std::make_unique<NonStandardThrower>()));
  stage.input_hub().publish(input_frame(6));
  devices::ScanFrame out;
  ASSERT_TRUE(pop_within(outputs, out));
  EXPECT_EQ(log.messages().back(),
            "transformer 'test_odd_thrower' at chain index 0 threw: unknown exception; "
            "frame passed on");
  // The marker ran for frames 1 to 5 even though the transformer before it threw each time; frame
  // 6 met the new chain.
  EXPECT_EQ(marker->applies, 5);
}

// A transformer that stops its own stage from the worker thread.
class StoppingTransformer final : public ITransformer {
 public:
  // Holds a reference to the test's pointer, which is read only when apply runs. The pointer must
  // be set by then and must outlive the transformer.
  explicit StoppingTransformer(TransformStage*& stage) : stage_(stage) {}
  std::string_view type_name() const override { return "test_stopper"; }
  // The worker would have to join itself here. The resulting exception leaves apply and is
  // reported like any other transformer failure.
  void apply(devices::ScanFrame&) override { stage_->stop(); }

 private:
  TransformStage*& stage_;
};

TEST(TransformStageFailureTest, StopFromTheWorkerIsRefusedAndTheFrameStillGoesOut) {
  ScanHub output;
  auto outputs = output.subscribe(4);
  TransformStage* self = nullptr;
  test::LogCapture log;
  {
    // The inner scope destroys the stage before the log is checked, while the hub, the pointer and
    // the log capture, declared outside, outlive it.
    TransformStage stage;
    self = &stage;
    stage.set_output(&output);
    stage.install_chain(chain_of(std::make_unique<StoppingTransformer>(self)));
    stage.start();
    stage.input_hub().publish(input_frame(1));
    devices::ScanFrame out;
    ASSERT_TRUE(pop_within(outputs, out));
    EXPECT_EQ(out.scan_sequence, 1u);
    // The refused join still asked the worker to end; the destructor joins it.
  }
  EXPECT_EQ(log.messages(),
            (Messages{"transformer 'test_stopper' at chain index 0 threw: Resource deadlock "
                      "avoided; frame passed on"}));
}

// The worker runs the chain while another thread keeps swapping it. Frames are published one
// at a time after the previous one came out, so the one-frame input queue never drops one:
// every frame must come through, whole, transformed by exactly one chain.
TEST_F(TransformStageTest, ChainsSwappedWhileScansFlowNeitherTearNorLoseAFrame) {
  constexpr std::size_t kSteps = 64;
  constexpr std::uint64_t kFrames = 400;
  auto counters = std::make_shared<MarkerTransformer::Counters>();
  // Each marker is written in two halves, steps 0 to 31 and 32 to 63, by separate transformers. A
  // frame handled by parts of two different chains would show two values.
  const auto two_half_chain = [&](std::uint16_t marker) {
    return chain_of(std::make_unique<MarkerTransformer>(marker, counters, 0, kSteps / 2),
                    std::make_unique<MarkerTransformer>(marker, counters, kSteps / 2, kSteps));
  };
  // Installed before the start, so even a frame that arrives before the swapper's first install
  // gets marked.
  stage_.install_chain(two_half_chain(50));
  stage_.start();

  std::atomic<bool> done{false};
  std::atomic<int> installs{0};
  std::thread swapper([&] {
    std::uint16_t marker = 1;
    while (!done) {
      stage_.install_chain(two_half_chain(marker));
      // Cycles through 1 to 50: 49 gives 50, and 50 gives 1. It never reaches 1000, so a marked
      // frame can't look unmarked.
      marker = static_cast<std::uint16_t>(marker % 50 + 1);
      ++installs;
      std::this_thread::yield();
    }
  });

  std::uint64_t torn = 0;
  std::uint64_t unmarked = 0;
  for (std::uint64_t k = 1; k <= kFrames; ++k) {
    const auto in = input_frame(k, kSteps);
    stage_.input_hub().publish(in);
    devices::ScanFrame out;
    ASSERT_TRUE(pop_within(outputs_, out)) << "frame " << k << " lost";
    ASSERT_EQ(out.scan_sequence, k);
    ASSERT_EQ(out.result.distances.size(), kSteps);
    const auto first = out.result.distances[0];
    // Counts steps that differ from the first one, not frames, so a single mixed frame can add up
    // to 63.
    for (const auto d : out.result.distances) torn += d != first ? 1 : 0;
    unmarked += first == 1000 ? 1 : 0;
    EXPECT_EQ(out.result.intensities, in.result.intensities);
  }
  done = true;
  swapper.join();
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(unmarked, 0u);
  // Guards against an empty success: had the swapper never installed anything, the checks above
  // would have said nothing about swapping.
  EXPECT_GT(installs.load(), 0);

  // And with the swapper gone, the last install is the one the next frame meets.
  auto last = std::make_shared<MarkerTransformer::Counters>();
  // This relies on the join above; a swapper still running could replace this chain before the
  // frame arrives.
  stage_.install_chain(chain_of(std::make_unique<MarkerTransformer>(4242, last)));
  stage_.input_hub().publish(input_frame(kFrames + 1, kSteps));
  EXPECT_EQ(next_output_marker(), 4242);
}

}  // namespace
}  // namespace kv::simulation
