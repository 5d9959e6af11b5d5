/*
 * Checks how the capture ring counts bytes, answers snapshots and evicts frames by age and by
 * size. Time comes only from the stamps on the scans, so no test waits or needs a clock. The scans
 * are built with a size that follows from their step count, which lets the expected byte totals be
 * worked out by hand. Most checks compare the stamps left in a snapshot with an exact list, so a
 * missing, extra or misplaced frame fails alike.
 */
#include "kv/capture/circular_buffer_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using kv::capture::CapturedFrame;
using kv::capture::CircularBufferEngine;
using kv::devices::ScanResult;

constexpr std::int64_t kSec = 1'000'000'000;

// A scan of `steps` distances and intensities, 136 + 4 * steps accounted bytes.
ScanResult scan_at(std::int64_t t_ns, std::size_t steps = 1) {
  // One step gives 136 + 4 = 140 bytes, the unit behind the budgets and totals in the eviction
  // tests.
  ScanResult s;
  s.distances.assign(steps, 1000);
  s.intensities.assign(steps, 50);
  s.timestamp_ns = t_ns;
  return s;
}

// Keeps the order of the snapshot, so comparing the result also checks that frames come back
// oldest first.
std::vector<std::int64_t> times(const std::vector<CapturedFrame>& frames) {
  std::vector<std::int64_t> out;
  for (const auto& f : frames) out.push_back(f.scan.timestamp_ns);
  return out;
}

TEST(CapturedFrameBytesTest, CountsOverheadAndEveryPerStepArray) {
  // 1081 steps take 4 bytes each for distance and intensity together: 136 + 4324 = 4460.
  EXPECT_EQ(kv::capture::captured_frame_bytes(scan_at(0, 1081)), 4460u);
  ScanResult s;
  EXPECT_EQ(kv::capture::captured_frame_bytes(s), 136u);
  // The four lengths differ, so an array that is left out or counted with another's length changes
  // the sum. The terms stand for 2 bytes a distance, 2 an intensity, 40 an echo and 4 a step time.
  s.distances.resize(10);
  s.intensities.resize(5);
  s.echoes.resize(3);
  s.step_times_us.resize(7);
  EXPECT_EQ(kv::capture::captured_frame_bytes(s), 136u + 20 + 10 + 120 + 28);
}

TEST(CircularBufferEngineTest, EmptyRingHasNothingToGiveOrTrim) {
  CircularBufferEngine ring;
  EXPECT_TRUE(ring.snapshot(10 * kSec, 100 * kSec).empty());
  // The tightest positive limits make the ring trim while it holds nothing, which must leave both
  // counts at zero.
  ring.set_limits(1, 1);
  EXPECT_EQ(ring.counts().frames, 0u);
  EXPECT_EQ(ring.counts().bytes, 0u);
}

TEST(CircularBufferEngineTest, KeepsCopiesWithTheirIoWordAndSize) {
  CircularBufferEngine ring;
  // The I/O word has bits set in both 32-bit halves, so cutting it to either half would show.
  ring.push(scan_at(5 * kSec, 1081), 0x0000'0003'0000'0005ull);
  // A look-back of 0 still finds the frame stamped exactly at the end time, as both ends of the
  // interval belong to it.
  const auto frames = ring.snapshot(5 * kSec, 0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].scan, scan_at(5 * kSec, 1081));
  EXPECT_EQ(frames[0].io_bits, 0x0000'0003'0000'0005ull);
  EXPECT_EQ(frames[0].bytes, 4460u);
  EXPECT_EQ(ring.counts().frames, 1u);
  EXPECT_EQ(ring.counts().bytes, 4460u);
}

TEST(CircularBufferEngineTest, CopiesOfTheHandleShareOneRing) {
  CircularBufferEngine ring;
  CircularBufferEngine other = ring;
  // Pushed through the copy and counted through the original: a deep copy would leave the original
  // at 0 frames.
  other.push(scan_at(1), 0);
  EXPECT_EQ(ring.counts().frames, 1u);
}

TEST(CircularBufferEngineTest, SnapshotIsTheClosedIntervalAndLeavesTheRingAlone) {
  CircularBufferEngine ring;
  const std::int64_t t = 50 * kSec;
  // The interval runs from 40 s to 50 s. The first and last stamps lie 1 ns outside it, and two
  // others sit exactly on its ends.
  for (const std::int64_t at : {t - 10 * kSec - 1, t - 10 * kSec, t - 1, t, t + 1})
    ring.push(scan_at(at), 0);
  EXPECT_EQ(times(ring.snapshot(t, 10 * kSec)),
            (std::vector<std::int64_t>{t - 10 * kSec, t - 1, t}));
  // A negative look-back gives nothing, even though a frame is stamped exactly at t.
  EXPECT_TRUE(ring.snapshot(t, -1).empty());
  EXPECT_EQ(ring.counts().frames, 5u);
}

TEST(CircularBufferEngineTest, OversizedFrameIsEvictedByItsOwnPush) {
  CircularBufferEngine ring;
  ring.set_limits(30 * kSec, 100);
  // The newest frame has no exemption from the budget: 176 bytes exceed 100, so a push can leave
  // the ring empty.
  ring.push(scan_at(kSec, 10), 0);  // 176 bytes
  EXPECT_EQ(ring.counts().frames, 0u);
  EXPECT_EQ(ring.counts().bytes, 0u);
}

TEST(CircularBufferEngineTest, ByteBudgetDropsOldestAndAllowsExactFit) {
  CircularBufferEngine ring;
  ring.set_limits(0, 140 * 3);  // three one-step frames fit exactly
  for (int i = 0; i < 3; ++i) ring.push(scan_at(i * kSec), 0);
  EXPECT_EQ(ring.counts().frames, 3u);
  EXPECT_EQ(ring.counts().bytes, 420u);
  // A fourth frame would make 560 bytes; dropping the oldest brings the total back to 420, which
  // is allowed.
  ring.push(scan_at(3 * kSec), 0);
  EXPECT_EQ(times(ring.snapshot(10 * kSec, 100 * kSec)),
            (std::vector<std::int64_t>{1 * kSec, 2 * kSec, 3 * kSec}));
  EXPECT_EQ(ring.counts().bytes, 420u);
}

TEST(CircularBufferEngineTest, AgeWindowFollowsTheDataAndStopsAtTheFirstFrameInside) {
  CircularBufferEngine ring;  // 30 s
  ring.push(scan_at(100 * kSec), 0);
  // Eviction goes from the front in push order and stops at the first frame it keeps, so an older
  // stamp behind it stays.
  ring.push(scan_at(50 * kSec), 0);
  EXPECT_EQ(ring.counts().frames, 2u);  // 50 s sits behind a front frame that is inside
  // The window now starts at 170 s. The 100 s frame at the front goes, and the 50 s frame behind
  // it follows.
  ring.push(scan_at(200 * kSec), 0);
  EXPECT_EQ(times(ring.snapshot(200 * kSec, 1000 * kSec)), (std::vector<std::int64_t>{200 * kSec}));
  EXPECT_EQ(ring.counts().bytes, 140u);
}

TEST(CircularBufferEngineTest, LoweringTheWindowEvictsAtOnce) {
  CircularBufferEngine ring;
  for (int i = 0; i <= 20; ++i) ring.push(scan_at(i * kSec), 0);
  EXPECT_EQ(ring.counts().frames, 21u);
  // Takes effect without another push. The newest stamp is 20 s, so the window starts at 15 s, and
  // the frame exactly on that edge stays.
  ring.set_limits(5 * kSec, 0);
  EXPECT_EQ(times(ring.snapshot(20 * kSec, 100 * kSec)),
            (std::vector<std::int64_t>{15 * kSec, 16 * kSec, 17 * kSec, 18 * kSec, 19 * kSec,
                                       20 * kSec}));
}

TEST(CircularBufferEngineTest, ClearingEmptiesTheRingAndKeepsItsLimits) {
  CircularBufferEngine ring;
  // The budget set here is what the second round tests: under the default limits all four later
  // frames would stay, being only 3 s apart in all.
  ring.set_limits(0, 140 * 3);
  for (int i = 0; i < 3; ++i) ring.push(scan_at(i * kSec), 0);
  ring.clear();
  EXPECT_EQ(ring.counts().frames, 0u);
  EXPECT_EQ(ring.counts().bytes, 0u);
  EXPECT_TRUE(ring.snapshot(10 * kSec, 100 * kSec).empty());
  // The budget counts from nothing again: three frames fit, a fourth evicts the oldest.
  for (int i = 10; i < 14; ++i) ring.push(scan_at(i * kSec), 0);
  EXPECT_EQ(times(ring.snapshot(20 * kSec, 100 * kSec)),
            (std::vector<std::int64_t>{11 * kSec, 12 * kSec, 13 * kSec}));
  EXPECT_EQ(ring.counts().bytes, 420u);
}

// A limit of 0 or less for the window, or 0 for the bytes, turns that bound off. With bytes only,
// 1400 / 140 keeps 10 frames; with age only, the edge at 90 s is included, which also makes 10.
// With both, 700 / 140 = 5 is the smaller.
TEST(CircularBufferEngineTest, EachBoundCanBeSwitchedOff) {
  struct Case {
    std::int64_t retention_ns;
    std::uint64_t max_bytes;
    std::uint64_t kept;
  };
  // 100 one-step frames one second apart: 14000 bytes over 99 s.
  const Case cases[] = {
      {0, 1400, 10},       // bytes only
      {-1, 1400, 10},      // a negative window is off as well
      {9 * kSec, 0, 10},   // age only: 90 s .. 99 s
      {0, 0, 100},         // neither
      {9 * kSec, 700, 5},  // both: the tighter wins
  };
  // Each case gets a fresh ring, so no frames or limits carry over. The byte check shows that the
  // running total still matches after up to 95 evictions.
  for (const auto& c : cases) {
    CircularBufferEngine ring;
    ring.set_limits(c.retention_ns, c.max_bytes);
    for (int i = 0; i < 100; ++i) ring.push(scan_at(i * kSec), 0);
    EXPECT_EQ(ring.counts().frames, c.kept) << c.retention_ns << " " << c.max_bytes;
    EXPECT_EQ(ring.counts().bytes, c.kept * 140) << c.retention_ns << " " << c.max_bytes;
  }
}

}  // namespace
