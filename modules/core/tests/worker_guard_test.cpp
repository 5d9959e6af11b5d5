/*
 * Tests the log limiter and the guard that keeps a worker going when its callback throws. Both
 * write to the process logger, so tests note the number of lines pushed so far, act, and then read
 * back what was added since. Limiter tests move a fake clock by hand to cross window edges
 * exactly; guard tests use the guard's own timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kv/core/logging.h"
#include "kv/core/rate_limited_log.h"
#include "kv/core/worker_guard.h"

namespace {

// Time stands still until a test changes now_ns, so window edges can be hit to the nanosecond.
class FakeClock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return now_ns.load(); }
  std::atomic<std::int64_t> now_ns{1'000'000'000};
};

// Lines the process logger wrote since `from` (the buffer keeps the newest 1000).
std::vector<std::string> lines_since(std::uint64_t from) {
  const auto snap = kv::core::LogBuffer::instance()->snapshot();
  std::vector<std::string> out;
  const std::uint64_t first = snap.total_pushed - snap.lines.size();
  for (std::size_t i = 0; i < snap.lines.size(); ++i) {
    if (first + i >= from) out.push_back(snap.lines[i].text);
  }
  return out;
}

// Makes sure that the logger exists before the count is taken as a starting position for
// lines_since.
std::uint64_t pushed() {
  kv::core::logger();
  return kv::core::LogBuffer::instance()->snapshot().total_pushed;
}

bool ends_with(const std::string& s, const std::string& tail) {
  // The size check comes first, as the subtraction would wrap around for a string shorter than the
  // tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(RateLimitedLogTest, WritesABudgetPerWindowThenCountsWhatItHeldBack) {
  auto clock = std::make_shared<FakeClock>();
  kv::core::RateLimitedLog log("suppressed {} similar test lines", 3, 1'000'000'000, clock);
  const auto start = pushed();
  int written = 0;
  for (int i = 0; i < 10; ++i) written += log.info("line " + std::to_string(i)) ? 1 : 0;
  EXPECT_EQ(written, 3);
  EXPECT_EQ(log.total_suppressed(), 7u);

  clock->now_ns += 999'999'999;  // still the same window
  // One nanosecond short of the window's end, so this becomes the eighth line held back.
  EXPECT_FALSE(log.info("late"));
  clock->now_ns += 1;
  // The first line of a new window is preceded by the summary of the last one: 3 lines, the
  // summary and this one make 5.
  EXPECT_TRUE(log.warn("next window"));

  const auto lines = lines_since(start);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(ends_with(lines[2], "line 2"));
  EXPECT_TRUE(ends_with(lines[3], "suppressed 8 similar test lines"));
  EXPECT_TRUE(ends_with(lines[4], "next window"));
}

TEST(RateLimitedLogTest, AClockSteppingBackOpensANewWindow) {
  auto clock = std::make_shared<FakeClock>();
  kv::core::RateLimitedLog log("suppressed {}", 1, 1'000'000'000, clock);
  EXPECT_TRUE(log.admit());
  EXPECT_FALSE(log.admit());
  // A clock that steps back opens a window at once; otherwise the log would stay silent until time
  // caught up.
  clock->now_ns -= 10;
  EXPECT_TRUE(log.admit());
}

TEST(WorkerGuardTest, SwallowsEveryKindOfThrowAndNamesItsType) {
  kv::core::WorkerGuard guard("test worker", 100);
  const auto start = pushed();
  EXPECT_TRUE(guard.run([] {}));
  // The newline in the message must come out escaped, so that one failure stays one log line.
  EXPECT_FALSE(guard.run([] { throw std::runtime_error("bad\nframe"); }));
  EXPECT_FALSE(guard.run([] { throw 42; }));
  struct NotAnException {};
  EXPECT_FALSE(guard.run([] { throw NotAnException{}; }));
  EXPECT_EQ(guard.failures(), 3u);

  const auto lines = lines_since(start);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(ends_with(lines[0], "test worker: callback threw std::runtime_error: bad\\nframe"))
      << lines[0];
  EXPECT_TRUE(ends_with(lines[1], "test worker: callback threw int")) << lines[1];
  // Only the start is compared, as the printed name of a type local to this function is left open.
  EXPECT_NE(lines[2].find("test worker: callback threw "), std::string::npos);
}

TEST(WorkerGuardTest, ALoopGoesOnPastThrowingIterationsAndPacesItsLog) {
  kv::core::WorkerGuard guard("flaky worker", 5);
  const auto start = pushed();
  int iterations = 0;
  kv::core::run_guarded_loop(
      guard, [&] { return iterations < 1000; },
      [&] {
        // Counts before throwing; the other way round the condition would stay true and the loop
        // would not end.
        ++iterations;
        throw std::logic_error("every time");
      });
  EXPECT_EQ(iterations, 1000);
  EXPECT_EQ(guard.failures(), 1000u);
  // A tight loop stays inside one window: only the budget reaches the log.
  EXPECT_LE(lines_since(start).size(), 10u);
}

TEST(WorkerGuardTest, ConcurrentFailuresAreAllCounted) {
  kv::core::WorkerGuard guard("shared", 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) guard.run([] { throw std::runtime_error("x"); });
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads with 500 throws each; an exact match shows that no increment was lost between
  // threads.
  EXPECT_EQ(guard.failures(), 2000u);
}
