// What the analysis of a hostile recording holds, counted allocation by allocation: a file of
// a million empty records (eight bytes each) finds two issues in every frame, and the analysis
// must still hold little more than its per-frame lists (15 bytes a frame). A program of its
// own: the counter replaces operator new for every file of the program it is in.

#define KV_BENCH_ALLOCATED_BYTES
#include "allocation_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kv/replay/lwr_reader.h"
#include "kv/replay/recording_analysis.h"

namespace {

using kv::replay::RecordingIssue;
using Kind = RecordingIssue::Kind;
using Severity = RecordingIssue::Severity;

constexpr std::uint64_t kFrames = 1'000'000;
// Bytes a frame of the analysis's own lists take: the gap (4), the no-return share, three
// distances and the step count (2 each) and the multi-echo share (1).
constexpr std::uint64_t kListBytesPerFrame = 15;
constexpr std::uint64_t kSlack = 1 << 20;

// One step a frame, every record a bare "[scan]" and an empty payload: no time stamp (so each
// frame shares its neighbour's) and no return.
std::string empty_records(std::uint64_t frames) {
  std::string text =
      "[model]\nMSR-1A\n[serialNumber]\nKVX1A000001\n[startStep]\n0\n[endStep]\n0\n"
      "[totalSteps]\n1440\n[maxDistance]\n10000\n[grouping]\n1\n[captureMode]\n"
      "GD_Capture_mode\n";
  text.reserve(text.size() + frames * 8);
  for (std::uint64_t i = 0; i < frames; ++i) text += "[scan]\n\n";
  return text;
}

TEST(RecordingAnalysisMemory, AFindingInEveryFrameCostsBitsNotTexts) {
  auto read = kv::replay::parse_lwr_text(empty_records(kFrames));
  ASSERT_TRUE(read.ok()) << read.error().message;
  const auto& recording = read.value();
  ASSERT_EQ(recording.frames.size(), kFrames);

  const std::uint64_t before = kv::bench::allocated_bytes();
  kv::bench::reset_peak_bytes();
  const auto analysis = kv::replay::analyze_recording(recording);
  const std::uint64_t peak = kv::bench::peak_allocated_bytes() - before;
  const std::uint64_t held = kv::bench::allocated_bytes() - before;

  // The issues: a duplicate time stamp in every frame but the first, no returns in every frame,
  // then no returns across the recording.
  ASSERT_EQ(analysis.issues.size(), 2 * kFrames);
  EXPECT_EQ(analysis.issues[0], (RecordingIssue{Kind::DuplicateUptime, Severity::Warning, 1, false,
                                                "two neighbours share sensor_uptime_ms"}));
  EXPECT_EQ(analysis.issues[kFrames - 2].frame, kFrames - 1);
  EXPECT_EQ(analysis.issues[kFrames - 1],
            (RecordingIssue{Kind::ExcessiveNoReturns, Severity::Warning, 0, false,
                            "100.000000% no-return points in frame"}));
  EXPECT_EQ(analysis.issues[2 * kFrames - 2].frame, kFrames - 1);
  EXPECT_EQ(analysis.issues.back(),
            (RecordingIssue{Kind::ExcessiveNoReturns, Severity::Warning, 0, true,
                            "100.000000% no-return points across recording"}));

  // The lists, and under half a byte a frame for two million issues.
  EXPECT_LE(analysis.issues.held_bytes(), kFrames / 2);
  EXPECT_LE(held, kListBytesPerFrame * kFrames + kFrames / 2 + kSlack);
  EXPECT_LE(peak, kListBytesPerFrame * kFrames + kFrames / 2 + kSlack);

  // The frames the inspector's warning strip marks, by severity: a bit a frame at most.
  const std::uint64_t before_located = kv::bench::allocated_bytes();
  kv::bench::reset_peak_bytes();
  const auto located = analysis.issues.located_frames(kFrames);
  EXPECT_LE(kv::bench::peak_allocated_bytes() - before_located, kFrames / 2 + kSlack);
  EXPECT_EQ(located.warning.size(), kFrames);
  EXPECT_TRUE(located.error.empty());
  EXPECT_TRUE(located.info.empty());
}

}  // namespace
