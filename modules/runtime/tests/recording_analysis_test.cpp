/*
 * Exercises analyze_recording, which turns a recording into timing, distance, echo and intensity
 * figures plus a list of issues, together with the helpers for log times, field of view, packed
 * distances and histograms. The finding tests build a plain recording with make, bend its frames
 * through edit_frames until a check trips, and compare the issue list, mostly as a whole, so that
 * an extra finding fails as surely as a missing one. Tests built on every_check_fires compare
 * against kEveryCheck, so those two must change together. Header fields are set straight on the
 * recording, and a scan_msec of 0 switches the gap check off.
 */
#include "kv/replay/recording_analysis.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kv/replay/lwr_reader.h"
#include "lwr_golden.h"
#include "replay_test_support.h"

namespace {

using kv::replay::analyze_recording;
using kv::replay::CaptureMode;
using kv::replay::LwrRecording;
using kv::replay::RecordingIssue;
using kv::replay::testing::edit_frames;
using Frames = std::vector<kv::replay::LwrFrame>;
using Kind = RecordingIssue::Kind;
using Severity = RecordingIssue::Severity;

// Frames with the given time stamps, each of `steps` steps with one echo of 1000 mm and
// intensity 10, 20..10000 mm, nominal period 25 ms.
LwrRecording make(std::vector<std::uint32_t> stamps, int steps = 4,
                  CaptureMode mode = CaptureMode::DistanceIntensity) {
  LwrRecording r;
  r.start_step = 0;
  // The end step is inclusive, so 4 steps run from 0 to 3. The step count check derives its
  // expected number from this range, which is why a frame shortened later is reported against 4.
  r.end_step = steps - 1;
  r.total_steps = 1440;
  r.min_distance = 20;
  r.max_distance = 10000;
  r.scan_msec = 25;
  r.capture_mode = mode;
  for (const auto stamp : stamps) {
    LwrRecording::Frame f;
    f.timestamp_ms = stamp;
    // The last argument of make_step is the distance limit for a valid return. It equals
    // max_distance here, so 1000 mm counts as a return, while a test that passes 262140 with the
    // same limit gets a step without one.
    for (int s = 0; s < steps; ++s) f.steps.push_back(kv::replay::make_step({{1000, 10}}, 10000));
    r.frames.push_back(std::move(f));
  }
  return r;
}

// Copies the issues out with their message texts, so the result stays usable after the temporary
// analysis is gone and can be compared with a plain vector.
std::vector<RecordingIssue> issues_of(const LwrRecording& r) {
  return analyze_recording(r).issues.to_vector();
}

}  // namespace

namespace kv::replay {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of RecordingIssue. That is why the unnamed namespace is closed before it and opened again after
// it. Without it a failed comparison would not show the fields by name.
void PrintTo(const RecordingIssue& i, std::ostream* os) {
  *os << "{kind " << int(i.kind) << ", severity " << int(i.severity) << ", frame " << i.frame
      << ", whole " << i.whole_recording << ", \"" << i.message << "\"}";
}
}  // namespace kv::replay

namespace {

TEST(RecordingAnalysisTest, GoldenFile) {
  const auto read = kv::replay::parse_lwr_text(kv::replay::testing::kGoldenLwr);
  ASSERT_TRUE(read.ok());
  const auto a = analyze_recording(read.value());
  EXPECT_EQ(a.nominal_scan_ms, 25u);
  EXPECT_EQ(a.min_gap_us, 25000u);
  EXPECT_EQ(a.mean_gap_us, 25000u);
  EXPECT_EQ(a.max_gap_us, 25000u);
  EXPECT_DOUBLE_EQ(a.gap_stddev_us, 0.0);
  // Two of the six steps have no return. The per-frame list below holds the same share in
  // hundredths of a percent, cut to a whole number: 1 of 3 steps is 3333.
  EXPECT_DOUBLE_EQ(a.no_return_pct, 200.0 / 6.0);
  EXPECT_DOUBLE_EQ(a.near_max_pct, 0.0);
  EXPECT_DOUBLE_EQ(a.one_echo_pct, 100.0);
  EXPECT_DOUBLE_EQ(a.two_echo_pct, 0.0);
  // The mean is taken over the four steps that returned something; the two without a return do not
  // pull it down.
  EXPECT_DOUBLE_EQ(a.mean_intensity, (812.0 + 799 + 815 + 801) / 4);
  // Three steps span two intervals of 0.25 degrees, so 0.5 degrees, or 5 tenths.
  EXPECT_EQ(a.fov_tenths, 5u);
  // The gap list has one entry per frame. The first frame has no predecessor and holds 0, which is
  // not counted in the figures above: the minimum gap is still 25000.
  EXPECT_EQ(a.gap_us, (std::vector<std::uint32_t>{0, 25000}));
  EXPECT_EQ(a.no_return_bp, (std::vector<std::uint16_t>{3333, 3333}));
  EXPECT_EQ(a.min_distance_8mm, (std::vector<std::uint16_t>{190, 190}));
  EXPECT_EQ(a.mean_distance_8mm, (std::vector<std::uint16_t>{190, 190}));
  EXPECT_EQ(a.max_distance_8mm, (std::vector<std::uint16_t>{191, 191}));
  EXPECT_EQ(a.step_count, (std::vector<std::uint16_t>{3, 3}));
  EXPECT_EQ(a.multi_echo_pct, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_TRUE(a.issues.empty());
}

TEST(RecordingAnalysisTest, EmptyAndOneFrameRecordings) {
  // A default recording has neither frames nor a nominal period; the analysis must come back with
  // empty lists and must not divide by the zero frame count.
  const auto empty = analyze_recording(LwrRecording{});
  EXPECT_EQ(empty.nominal_scan_ms, 0u);
  EXPECT_TRUE(empty.gap_us.empty());
  EXPECT_TRUE(empty.issues.empty());

  // A single frame yields one list entry of 0 and no gap to measure, so the minimum and maximum
  // stay 0 too and no finding results.
  const auto one = analyze_recording(make({500}));
  EXPECT_EQ(one.min_gap_us, 0u);
  EXPECT_EQ(one.max_gap_us, 0u);
  EXPECT_EQ(one.gap_us, (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(one.issues.empty());
}

TEST(RecordingAnalysisTest, TimingFindings) {
  // Exactly one and a half nominal periods is no finding; one millisecond more is.
  auto r = make({0, 15, 31});
  // With a period of 10 ms the limit is 15 ms. The gaps are 15 and 16 ms, so only frame 2 is
  // reported, and its ratio of 1.6 is cut to 1 in the text. The bytes at the start of the message
  // are the UTF-8 form of the Greek capital delta.
  r.scan_msec = 10;
  EXPECT_EQ(issues_of(r), (std::vector<RecordingIssue>{{Kind::FrameGap, Severity::Error, 2, false,
                                                        "\xce\x94t 16 ms (~1x nominal 10 ms)"}}));
  r.scan_msec = 0;  // no nominal period: no gap check
  EXPECT_TRUE(issues_of(r).empty());

  // 10, 10, 5: a wrapped gap first, then the uptime findings.
  r = make({10, 10, 5});
  // The step from 10 back to 5 is -5 ms, which in unsigned 32-bit microseconds becomes 4294967296
  // - 5000 = 4294962296. The message divides that by 1000 and prints 4294962 ms. All gap findings
  // precede the uptime findings, even though the duplicate sits in an earlier frame.
  const auto a = analyze_recording(r);
  EXPECT_EQ(a.gap_us[2], 4294967296u - 5000u);
  EXPECT_EQ(a.issues,
            (std::vector<RecordingIssue>{
                {Kind::FrameGap, Severity::Error, 2, false,
                 "\xce\x94t 4294962 ms (~171798x nominal 25 ms)"},
                {Kind::DuplicateUptime, Severity::Warning, 1, false,
                 "two neighbours share sensor_uptime_ms"},
                {Kind::UptimeDecreased, Severity::Warning, 2, false, "sensor_uptime_ms decreased"},
            }));

  // A gap of 100 ms at 25 ms.
  EXPECT_EQ(issues_of(make({0, 100})).at(0).message, "\xce\x94t 100 ms (~4x nominal 25 ms)");
}

TEST(RecordingAnalysisTest, WallClockDrift) {
  auto r = make({0, 1000});
  // The frames are 1000 ms apart, which would count as a gap at the 25 ms period from make.
  // Without a nominal period only the drift check can speak.
  r.scan_msec = 0;
  // Wall clock and uptime both advance by 1000 ms, so there is no drift. The two texts lie on
  // either side of a full hour, which makes the parser carry minutes and seconds properly.
  edit_frames(r, [](Frames& f) {
    f[0].logtime = "2025-03-07 09:59:59.000";
    f[1].logtime = "2025-03-07 10:00:00.000";
  });
  EXPECT_TRUE(issues_of(r).empty());
  // Uptime now advances 3000 ms against 1000 ms of wall time, a drift of 2000 ms. The finding
  // belongs to the whole recording, so its frame is 0 and its flag is true.
  edit_frames(r, [](Frames& f) { f[1].timestamp_ms = 3000; });
  EXPECT_EQ(issues_of(r), (std::vector<RecordingIssue>{{Kind::WallClockDrift, Severity::Info, 0,
                                                        true, "wall vs uptime drift 2000 ms"}}));
  // Too short to read: no drift check.
  edit_frames(r, [](Frames& f) { f[1].logtime = "2025-03-07 10:00"; });
  EXPECT_TRUE(issues_of(r).empty());

  using kv::replay::parse_logtime_ms;
  // Parsed once as the reference, so the cases below can be given as offsets in milliseconds. A
  // result of 0 means the text could not be read, hence the check that the base is above 0.
  const std::int64_t base = parse_logtime_ms("2025-03-07 10:00:00.000");
  EXPECT_GT(base, 0);
  // The fraction may be left out, and either a space or a T may part date and time. Other
  // separators within the date or the time, or a text shorter than 19 characters, make the result
  // 0.
  EXPECT_EQ(parse_logtime_ms("2025-03-07 10:00:00"), base);
  EXPECT_EQ(parse_logtime_ms("2025-03-07T10:00:01.250"), base + 1250);
  EXPECT_EQ(parse_logtime_ms("2025-03-07 10:00:60.000"), base + 60000);  // rolls over
  EXPECT_EQ(parse_logtime_ms("2025/03/07 10:00:00.000"), 0);
  EXPECT_EQ(parse_logtime_ms("2025-03-07 10-00-00.000"), 0);
  EXPECT_EQ(parse_logtime_ms("2025-03-07 10:00:0"), 0);  // 18 characters
  EXPECT_EQ(parse_logtime_ms("not a time at all, really"), 0);
}

// Found by fuzzing the reader: years and milliseconds beyond what fits in 64 bits of
// milliseconds saturate instead of overflowing, and so does the drift between them.
TEST(RecordingAnalysisTest, AbsurdLogtimesSaturate) {
  using kv::replay::parse_logtime_ms;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // A year of 2147483647 is roughly 6.8e19 ms, more than the 9.2e18 that a signed 64-bit number
  // can hold, so the result stops at the maximum.
  EXPECT_EQ(parse_logtime_ms("2147483647-01-01 00:00:00.000"), kMax);
  EXPECT_EQ(parse_logtime_ms("2025-03-07 10:00:00.9223372036854775807"), kMax);
  EXPECT_LE(parse_logtime_ms("2025-03-07 10:00:00.-9223372036854775807"), 0);
  // The most negative month, found by fuzzing the reader: read without overflowing.
  (void)parse_logtime_ms("2025--2147483648-07 10:00:00.000");

  // The fuzzer's input, also kept in its corpus (absurd_logtime.lwr).
  const auto file = kv::replay::parse_lwr_text(
      "[model]\nMSR-1A\n[serialNumber]\nKVX1A000001\n[startStep]\n0\n[endStep]\n2\n"
      "[totalSteps]\n1440\n[maxDistance]\n10000\n[grouping]\n1\n[captureMode]\n"
      "GD_Capture_mode\n"
      "[timestamp]\n0\n[logtime]\n2147483647-01-01 00:00:00.000\n[scan]\n1;2;3;\n"
      "[timestamp]\n25\n[logtime]\n2025-03-07 10:00:00.9223372036854775807\n[scan]\n1;2;3;\n"
      "[timestamp]\n50\n[logtime]\n-2147483648-01-01 00:00:00.-9223372036854775807\n[scan]\n"
      "1;2;3;\n");
  // Absurd log times are no reading error: the file still parses and keeps its three frames. The
  // analysis after it only has to finish, so its result is dropped.
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(file.value().frames.size(), 3u);
  (void)analyze_recording(file.value());

  auto r = make({0, 1000});
  r.scan_msec = 0;
  // The first time saturates at the 64-bit maximum and the last lies at the start of 1970, so wall
  // time seems to run backwards by almost the full range. The drift is reported as a positive
  // maximum and not as a wrapped negative number.
  edit_frames(r, [](Frames& f) {
    f[0].logtime = "2025-03-07 10:00:00.9223372036854775807";
    f[1].logtime = "1970-01-01 00:00:01.000";
  });
  EXPECT_EQ(
      issues_of(r),
      (std::vector<RecordingIssue>{{Kind::WallClockDrift, Severity::Info, 0, true,
                                    "wall vs uptime drift " + std::to_string(kMax) + " ms"}}));
}

TEST(RecordingAnalysisTest, ContentFindings) {
  // A multi-echo capture that never sees a second echo.
  auto r = make({0, 25}, 4, CaptureMode::MultiEcho);
  EXPECT_EQ(
      issues_of(r),
      (std::vector<RecordingIssue>{{Kind::MultiEchoUnderused, Severity::Warning, 0, true,
                                    "only 0.000000% of steps return >=2 echoes (multi-echo capture "
                                    "mode)"}}));

  // A frame with no returns at all, and so half the recording.
  r = make({0, 25});
  // 262140 mm lies above the limit of 10000, so all four steps of frame 1 lose their return. That
  // is 4 of 8 steps, and exactly half does not trip the check across the recording.
  edit_frames(r, [](Frames& f) {
    for (auto& step : f[1].steps) step = kv::replay::make_step({{262140, 0}}, 10000);
  });
  EXPECT_EQ(issues_of(r),
            (std::vector<RecordingIssue>{{Kind::ExcessiveNoReturns, Severity::Warning, 1, false,
                                          "100.000000% no-return points in frame"}}));
  // One more lost step makes 5 of 8, or 62.5%, which trips it. Frame 0 itself has only 1 of 4 lost
  // and gets no finding, and the finding for the recording comes after those for single frames, so
  // it is the last.
  edit_frames(r, [](Frames& f) { f[0].steps[0] = kv::replay::make_step({}, 10000); });
  EXPECT_EQ(issues_of(r).back(),
            (RecordingIssue{Kind::ExcessiveNoReturns, Severity::Warning, 0, true,
                            "62.500000% no-return points across recording"}));

  // Returns at the range limit: the frame with the most of them.
  r = make({0, 25, 50});
  // 9950 is exactly 50 mm below the maximum and still counts as near it. Three of twelve returns
  // qualify, giving 25%. The issue speaks for the whole recording but names frame 2, which has two
  // of them against one in frame 1.
  edit_frames(r, [](Frames& f) {
    f[1].steps[0] = kv::replay::make_step({{9950, 10}}, 10000);
    f[2].steps[0] = kv::replay::make_step({{9950, 10}}, 10000);
    f[2].steps[1] = kv::replay::make_step({{10000, 10}}, 10000);
  });
  EXPECT_EQ(issues_of(r),
            (std::vector<RecordingIssue>{{Kind::RangeClampAtMax, Severity::Warning, 2, true,
                                          "25.000000% of returns within 50 mm of max range"}}));

  // Steps that differ from the header's range; intensities of zero in an intensity mode.
  r = make({0, 25});
  // The header still promises steps 0 to 3 while frame 1 has three left. Zeroing the intensities
  // leaves the distances alone, so the returns stay valid and only the intensity check is added.
  edit_frames(r, [](Frames& frames) {
    frames[1].steps.pop_back();
    for (auto& f : frames)
      for (auto& step : f.steps)
        for (auto& echo : step.echoes) echo.intensity = 0;
  });
  EXPECT_EQ(issues_of(r),
            (std::vector<RecordingIssue>{{Kind::StepCountMismatch, Severity::Warning, 1, false,
                                          "frame has 3 steps, expected 4"},
                                         {Kind::IntensityZero, Severity::Warning, 0, true,
                                          "mean intensity is ~0 in intensity capture mode"}}));
}

// A recording that trips every check: the issues come in the order the checks run, per-frame
// findings of one check in frame order, and read the same by index, by iteration and at once.
LwrRecording every_check_fires() {
  // The repeated 0, the jump to 100 and the fall to 50 trip the timing checks: a duplicate at
  // frame 1, a long gap at frame 2, and a wrapped gap and a decrease at frame 3.
  auto r = make({0, 0, 100, 50}, 4, CaptureMode::MultiEchoIntensity);
  edit_frames(r, [](Frames& f) {
    // Only the first and last frames carry a log time. Wall time advances 10000 ms and uptime 50
    // ms, so the drift is 9950 ms.
    f[0].logtime = "2025-03-07 10:00:00.000";
    f[3].logtime = "2025-03-07 10:00:10.000";
    // Leaves 3 of 4 steps without a return in frame 0, 2 of 3 in frame 1 and all 4 in frame 2.
    // Together that is 9 of 15 steps, or 60%. Of the six remaining returns, one lies near the
    // maximum, which gives 16.67%.
    for (int s = 1; s < 4; ++s) f[0].steps[s] = kv::replay::make_step({}, 10000);
    f[1].steps.pop_back();
    for (int s = 1; s < 3; ++s) f[1].steps[s] = kv::replay::make_step({}, 10000);
    for (auto& step : f[2].steps) step = kv::replay::make_step({}, 10000);
    f[3].steps[0] = kv::replay::make_step({{9990, 0}}, 10000);
    for (auto& frame : f)
      for (auto& step : frame.steps)
        for (auto& echo : step.echoes) echo.intensity = 0;
  });
  return r;
}

// The order is part of what is tested. The 66.66% of frame 1 shows that the text is made from the
// stored hundredths of a percent, 6666, and not from the exact two thirds.
const std::vector<RecordingIssue> kEveryCheck = {
    {Kind::FrameGap, Severity::Error, 2, false, "\xce\x94t 100 ms (~4x nominal 25 ms)"},
    {Kind::FrameGap, Severity::Error, 3, false, "\xce\x94t 4294917 ms (~171796x nominal 25 ms)"},
    {Kind::DuplicateUptime, Severity::Warning, 1, false, "two neighbours share sensor_uptime_ms"},
    {Kind::UptimeDecreased, Severity::Warning, 3, false, "sensor_uptime_ms decreased"},
    {Kind::WallClockDrift, Severity::Info, 0, true, "wall vs uptime drift 9950 ms"},
    {Kind::StepCountMismatch, Severity::Warning, 1, false, "frame has 3 steps, expected 4"},
    {Kind::MultiEchoUnderused, Severity::Warning, 0, true,
     "only 0.000000% of steps return >=2 echoes (multi-echo capture mode)"},
    {Kind::RangeClampAtMax, Severity::Warning, 3, true,
     "16.666667% of returns within 50 mm of max range"},
    {Kind::ExcessiveNoReturns, Severity::Warning, 0, false, "75.000000% no-return points in frame"},
    {Kind::ExcessiveNoReturns, Severity::Warning, 1, false, "66.660000% no-return points in frame"},
    {Kind::ExcessiveNoReturns, Severity::Warning, 2, false,
     "100.000000% no-return points in frame"},
    {Kind::ExcessiveNoReturns, Severity::Warning, 0, true,
     "60.000000% no-return points across recording"},
    {Kind::IntensityZero, Severity::Warning, 0, true,
     "mean intensity is ~0 in intensity capture mode"},
};

TEST(RecordingAnalysisTest, EveryCheckInItsOrder) {
  const auto a = analyze_recording(every_check_fires());
  EXPECT_EQ(a.issues, kEveryCheck);
  // Stops the test on a size mismatch, since the loop below indexes both lists up to the expected
  // size.
  ASSERT_EQ(a.issues.size(), kEveryCheck.size());
  std::vector<RecordingIssue> iterated;
  for (const RecordingIssue& issue : a.issues) iterated.push_back(issue);
  EXPECT_EQ(iterated, kEveryCheck);
  for (std::size_t k = 0; k < kEveryCheck.size(); ++k) {
    EXPECT_EQ(a.issues[k], kEveryCheck[k]) << k;
    // Read without its text, and the text alone.
    RecordingIssue bare = kEveryCheck[k];
    // peek returns the issue with an empty message, so the expected copy has to lose its text
    // before the two can be equal; message gives the text that was left out.
    bare.message.clear();
    EXPECT_EQ(a.issues.peek(k), bare) << k;
    EXPECT_EQ(a.issues.message(k), kEveryCheck[k].message) << k;
  }
  EXPECT_EQ(a.issues.front(), kEveryCheck.front());
  EXPECT_EQ(a.issues.back(), kEveryCheck.back());
  EXPECT_THROW((void)a.issues.at(kEveryCheck.size()), std::out_of_range);
}

// The messages come from the figures of the analysis the issues belong to, wherever it was
// copied or moved to, and outlive the analysis they were made in.
TEST(RecordingAnalysisTest, CopiedAndMovedAnalysesKeepTheirMessages) {
  kv::replay::RecordingAnalysis copied;
  kv::replay::RecordingAnalysis assigned;
  {
    const auto made = analyze_recording(every_check_fires());
    // The source is destroyed at the end of the block. A list that still read its figures through
    // the old analysis would then refer to a dead object, which the comparisons after the block
    // would bring out.
    copied = made;
    // A const object cannot be moved from, so a copy is made first and that one is moved.
    auto moved_from = made;
    assigned = std::move(moved_from);
  }
  EXPECT_EQ(copied.issues, kEveryCheck);
  EXPECT_EQ(assigned.issues, kEveryCheck);
  const kv::replay::RecordingAnalysis constructed(copied);
  EXPECT_EQ(constructed.issues, kEveryCheck);
  kv::replay::RecordingAnalysis moved(std::move(assigned));
  EXPECT_EQ(moved.issues, kEveryCheck);
}

// Issues about one frame, kept compactly or given whole, are found by frame either side of a
// frame; issues about the whole recording never are.
TEST(RecordingAnalysisTest, NearestIssueFrames) {
  const auto a = analyze_recording(every_check_fires());
  struct Case {
    std::uint64_t frame;
    std::optional<std::uint64_t> previous, next;
  };
  // The previous frame lies strictly before the one asked for, while the next may be that very
  // frame: frame 3 gives 2 and 3. Frames beyond the recording, such as 1000, still find 3 behind
  // them.
  for (const Case& c : {Case{0, std::nullopt, 0}, Case{1, 0, 1}, Case{3, 2, 3},
                        Case{4, 3, std::nullopt}, Case{1000, 3, std::nullopt}}) {
    EXPECT_EQ(a.issues.previous_frame(c.frame), c.previous) << c.frame;
    EXPECT_EQ(a.issues.next_frame(c.frame), c.next) << c.frame;
  }

  // The entries are not in frame order, so the search cannot rely on their position. Frame 400
  // belongs to an issue about the whole recording, which is why nothing is found from 31 onwards
  // until frame 50 is added.
  kv::replay::RecordingIssues given = {
      {Kind::FrameGap, Severity::Error, 30, false, "gap"},
      {Kind::RangeClampAtMax, Severity::Warning, 400, true, "whole"},
      {Kind::FrameGap, Severity::Error, 10, false, "gap"}};
  EXPECT_EQ(given.previous_frame(30), 10u);
  EXPECT_EQ(given.next_frame(31), std::nullopt);
  EXPECT_EQ(given.next_frame(11), 30u);
  given.push_back({Kind::IntensityZero, Severity::Info, 50, false, "later"});
  EXPECT_EQ(given.next_frame(31), 50u);
  EXPECT_EQ(given.size(), 4u);
  EXPECT_EQ(given[3].message, "later");
}

TEST(RecordingAnalysisTest, EchoSharesAndPerFrameLists) {
  auto r = make({0, 25}, 4, CaptureMode::MultiEchoIntensity);
  edit_frames(r, [](Frames& f) {
    // Frame 0 covers the classes: two echoes, three echoes, and a step whose first echo is
    // invalid. That third step counts as having no return and one echo although 900 mm follows, so
    // the frame has 1 of 4 steps lost, 2500, and 2 of 4 with several echoes, 50%.
    f[0].steps[0] = kv::replay::make_step({{1500, 80}, {2100, 12}}, 10000);
    f[0].steps[1] = kv::replay::make_step({{1500, 80}, {2100, 12}, {3000, 4}}, 10000);
    f[0].steps[2] = kv::replay::make_step({{262140, 0}, {900, 6}}, 10000);
    f[0].steps[3] = kv::replay::make_step({{80000, 0}}, 100000);
  });
  const auto a = analyze_recording(r);
  // Count classes over all eight steps: 1 echo 6 (one of them without a return), 2 echoes 1,
  // 3 echoes 1.
  EXPECT_DOUBLE_EQ(a.one_echo_pct, 75.0);
  EXPECT_DOUBLE_EQ(a.two_echo_pct, 12.5);
  EXPECT_DOUBLE_EQ(a.three_echo_pct, 12.5);
  EXPECT_EQ(a.multi_echo_pct, (std::vector<std::uint8_t>{50, 0}));
  EXPECT_EQ(a.no_return_bp, (std::vector<std::uint16_t>{2500, 0}));
  EXPECT_EQ(a.max_distance_8mm[0], 10000u);  // 80000 mm, beyond max_distance yet valid here
  // 1000000 / 8 is 125000, too large for 16 bits, so the packed value stops at 65535 instead of
  // wrapping.
  EXPECT_EQ(kv::replay::pack_distance_8mm(1000000), 65535u);
  // Three intervals of 0.25 degrees are 0.75 degrees, and the 7.5 tenths are cut to 7. With no
  // total step count there is no step angle, and the result is 0 rather than a division by zero.
  EXPECT_EQ(kv::replay::fov_tenths_deg(r), 7);
  r.total_steps = 0;
  EXPECT_EQ(kv::replay::fov_tenths_deg(r), 0);
}

TEST(RecordingAnalysisTest, FrameHistograms) {
  auto r = make({0}, 4);
  edit_frames(r, [](Frames& f) {
    f[0].steps[0] = kv::replay::make_step({{10000, 50}}, 0);  // at max: bin 31
    f[0].steps[1] = kv::replay::make_step({{5, 0}}, 0);       // below min: bin 0
    f[0].steps[2] = kv::replay::make_step({{5010, 25}, {6000, 49}}, 0);
    f[0].steps[3] = kv::replay::make_step({}, 0);
  });
  auto h = kv::replay::frame_histograms(r, 0);
  // Returns are counted per step, so the step with two echoes adds one.
  EXPECT_EQ(h.returns, 3u);
  EXPECT_EQ(h.no_returns, 1u);
  EXPECT_EQ(h.max_intensity, 50u);
  // The maximum itself would land in bin 32, (10000 - 20) * 32 / 9980, and is held in the last
  // bin; 5 mm lies below the range and is held in the first.
  EXPECT_EQ(h.distance_bins[31], 1u);
  EXPECT_EQ(h.distance_bins[0], 1u);
  EXPECT_EQ(h.distance_bins[16], 1u);   // (5010 - 20) * 32 / 9980
  EXPECT_EQ(h.intensity_bins[31], 1u);  // 50 * 32 / 51
  // The divisor is the highest intensity plus one, so 50 stays inside the last bin. The 49 belongs
  // to a second echo: intensities are counted for later echoes too.
  EXPECT_EQ(h.intensity_bins[30], 1u);  // 49 * 32 / 51
  EXPECT_EQ(h.intensity_bins[15], 1u);
  EXPECT_EQ(h.intensity_bins[0], 1u);

  // max_distance 0: the range is [20, 21].
  r.max_distance = 0;
  h = kv::replay::frame_histograms(r, 0);
  // 10000 and 5010 both lie above the tiny range and fall into the last bin. The second echo at
  // 6000 mm would make it three, so distances are counted for the first echo alone.
  EXPECT_EQ(h.distance_bins[31], 2u);
  EXPECT_EQ(h.distance_bins[0], 1u);

  // The recording has one frame, so index 1 is past its end and gives an empty histogram.
  h = kv::replay::frame_histograms(r, 1);
  EXPECT_EQ(h.returns + h.no_returns + h.max_intensity, 0u);
}

}  // namespace
