#include "kv/headless/scan_rate_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "headless_test_support.h"

namespace kv::headless {
namespace {

using kv::headless::testing::lines_since;
using kv::headless::testing::log_count;
using kv::headless::testing::ManualClock;
using kv::simulation::TimingStats;

// A runner seen once a second: each second it makes `per_second` scans, of which `late` miss
// their boundary, while the rotor turns at `rpm`.
class Feed {
 public:
  explicit Feed(ScanRateLog& log, ManualClock& clock) : log_(log), clock_(clock) {}

  // `seconds` looks, one a second; the lines they logged.
  std::vector<std::string> run(int seconds, std::uint64_t per_second, std::uint64_t late,
                               double rpm, double scan_ms = 900.0) {
    const auto before = log_count();
    for (int i = 0; i < seconds; ++i) {
      clock_.now_ns += 1'000'000'000;
      stats_.cycles += per_second;
      stats_.boundary_misses += late;
      stats_.overruns += late;
      stats_.scan_p50_ms = scan_ms;
      log_.observe(stats_, rpm);
    }
    return lines_since(before);
  }

  TimingStats stats_;

 private:
  ScanRateLog& log_;
  ManualClock& clock_;
};

using Lines = std::vector<std::string>;

class ScanRateLogTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ScanRateLog log{clock};
  Feed feed{log, *clock};
};

TEST_F(ScanRateLogTest, TellsWhenScansFallBehindThenAtMostEveryTenSecondsThenTheRecovery) {
  // On time: nothing, however long. The first look starts a stretch; every second look after
  // it ends one.
  EXPECT_EQ(feed.run(29, 40, 0, 2400.0), Lines{});
  EXPECT_FALSE(log.behind());

  // One scan a second at 40 turns a second: told once the first stretch of two seconds ends.
  EXPECT_EQ(feed.run(1, 1, 1, 2400.0), Lines{});
  EXPECT_EQ(feed.run(1, 1, 1, 2400.0),
            (Lines{"[warning] [kv] scans fall behind their cycle: 1 scans/s served of 40 nominal "
                   "(median scan 900 ms, turn 25 ms)"}));
  EXPECT_TRUE(log.behind());
  // Then nothing for ten seconds, and the whole stretch since the line at the tenth.
  EXPECT_EQ(feed.run(9, 1, 1, 2400.0), Lines{});
  EXPECT_EQ(feed.run(1, 1, 1, 2400.0),
            (Lines{"[warning] [kv] scans still behind their cycle: 1 scans/s served of 40 "
                   "nominal over the last 10 s"}));
  EXPECT_EQ(feed.run(9, 0, 0, 2400.0), Lines{});
  EXPECT_EQ(feed.run(1, 0, 0, 2400.0),
            (Lines{"[warning] [kv] scans still behind their cycle: 0 scans/s served of 40 "
                   "nominal over the last 10 s"}));

  // A stretch at 92 %: no longer as far behind, not yet kept up; nothing is said.
  EXPECT_EQ(feed.run(8, 37, 3, 2400.0), Lines{});
  EXPECT_TRUE(log.behind());

  // Back on time: one line at the end of the stretch, then silence.
  EXPECT_EQ(feed.run(2, 40, 0, 2400.0),
            (Lines{"[info] [kv] scans keep their cycle again: 40 scans/s served of 40 nominal"}));
  EXPECT_FALSE(log.behind());
  EXPECT_EQ(feed.run(30, 40, 0, 2400.0), Lines{});

  // A second episode is told again, with its own figures.
  EXPECT_EQ(feed.run(2, 6, 6, 2400.0, 150.0),
            (Lines{"[warning] [kv] scans fall behind their cycle: 6 scans/s served of 40 nominal "
                   "(median scan 150 ms, turn 25 ms)"}));
}

TEST_F(ScanRateLogTest, SlowScansThatMissNoBoundaryAreNotBehind) {
  // The rotor reads faster than the scans it made, but none was late: a set point that was
  // just raised, the scans following the rotor as it speeds up.
  EXPECT_EQ(feed.run(9, 20, 0, 2400.0), Lines{});
  // A single late scan in an otherwise full stretch (a stalled machine) neither.
  EXPECT_EQ(feed.run(1, 39, 1, 2400.0), Lines{});
  EXPECT_EQ(feed.run(5, 40, 0, 2400.0), Lines{});
  EXPECT_FALSE(log.behind());
}

TEST_F(ScanRateLogTest, NoScanAtAllIsBehindEvenWithoutACountedMissAndToldForHowLong) {
  // A scan that takes longer than the whole stretch has not been counted late yet, and no
  // median stands for it: the line tells how long none has finished.
  EXPECT_EQ(feed.run(3, 0, 0, 600.0, 0.0),
            (Lines{"[warning] [kv] scans fall behind their cycle: 0 scans/s served of 10 nominal "
                   "(no scan finished in the last 2 s, turn 100 ms)"}));
}

TEST_F(ScanRateLogTest, ScansThatStopAreToldFromTheLastOneFinished) {
  // On time until the 28th second; the stretch ending at the 29th still has its scans, the
  // next has none, and none has finished since the 28th.
  EXPECT_EQ(feed.run(28, 40, 0, 2400.0), Lines{});
  EXPECT_EQ(feed.run(1, 0, 0, 2400.0), Lines{});
  EXPECT_EQ(feed.run(2, 0, 0, 2400.0, 20.0),
            (Lines{"[warning] [kv] scans fall behind their cycle: 0 scans/s served of 40 nominal "
                   "(no scan finished in the last 3 s, turn 25 ms)"}));
}

TEST_F(ScanRateLogTest, ASlowRotorIsJudgedOverFourTurns) {
  // 30 rpm: a turn every two seconds, so the first stretch ends after eight.
  EXPECT_EQ(feed.run(8, 0, 0, 30.0), Lines{});
  EXPECT_EQ(feed.run(1, 0, 0, 30.0),
            (Lines{"[warning] [kv] scans fall behind their cycle: 0 scans/s served of 0.5 "
                   "nominal (no scan finished in the last 8 s, turn 2000 ms)"}));
}

TEST_F(ScanRateLogTest, NothingIsJudgedWithoutATurningRotorOrARunner) {
  const std::optional<TimingStats> none;
  const double not_a_number = std::nan("");
  for (int i = 0; i < 20; ++i) {
    clock->now_ns += 1'000'000'000;
    const auto before = log_count();
    log.observe(none, 2400.0);
    log.observe(feed.stats_, 0.0);
    log.observe(feed.stats_, 1.0);
    log.observe(feed.stats_, not_a_number);
    EXPECT_EQ(lines_since(before), Lines{});
  }
  // The runner attached again counts from zero: its stretch starts afresh, with no rate made
  // up of the old runner's counters.
  EXPECT_EQ(feed.run(3, 1, 1, 2400.0).size(), 1U);
  feed.stats_ = TimingStats{};
  EXPECT_EQ(feed.run(1, 0, 0, 2400.0), Lines{});
  EXPECT_EQ(feed.run(2, 40, 0, 2400.0),
            (Lines{"[info] [kv] scans keep their cycle again: 40 scans/s served of 40 nominal"}));
  // A clock that steps back starts a stretch afresh too.
  clock->now_ns -= 5'000'000'000;
  EXPECT_EQ(feed.run(1, 40, 0, 2400.0), Lines{});
  EXPECT_FALSE(log.behind());
}

}  // namespace
}  // namespace kv::headless
