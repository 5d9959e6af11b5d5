/*
 * Tests the navigator and inspector view models against a replay service whose state is set by
 * hand, so no file or pipeline is involved. A test fills in status, recording or analysis, then
 * emits the change signal, calls refresh() or simply asks, and compares the outcome with exact
 * values. The navigator part covers bookmarks, clamping to the recording's length and steps
 * between issues. The inspector part covers texts, timeline rows scaled to 0..1, steps between
 * event markers and the warning strip, whose marks are worked out from the analysis and the
 * strip's width.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kv/replay/recording_analysis.h"
#include "services/tests/fake_services.h"
#include "view_models/replay_inspector_view_model.h"
#include "view_models/replay_navigator_view_model.h"

namespace kv::editor {
namespace {

using Bookmark = ReplayNavigatorViewModel::Bookmark;
using kv::replay::LwrRecording;
using kv::replay::RecordingAnalysis;
using kv::replay::RecordingIssue;

// A replay service whose status, recording and analysis the test sets.
class ScriptedViewReplay final : public testing::StubReplayService {
 public:
  Status status() const override { return status_; }
  std::shared_ptr<const LwrRecording> recording() const override { return recording_; }
  std::shared_ptr<const RecordingAnalysis> analysis() const override { return analysis_; }
  // Assigning to the fields below announces nothing; a test emits changed_ itself when a view
  // model should hear of it.
  Signal<>& changed() override { return changed_; }

  // Sets the status only. recording_ and analysis_ stay as they were, so a status can say loaded
  // while both are null.
  void load(std::uint64_t frames, std::uint64_t current) {
    status_.loaded = true;
    status_.frame_count = frames;
    status_.frame_index = current;
  }

  Status status_;
  std::shared_ptr<const LwrRecording> recording_;
  std::shared_ptr<const RecordingAnalysis> analysis_;
  Signal<> changed_;
};

// Frames at the given stamps (ms), each with one step of the given distance.
std::shared_ptr<LwrRecording> recording_at(const std::vector<std::uint32_t>& stamps) {
  auto r = std::make_shared<LwrRecording>();
  r->app_name = "Lumaro Studio";
  // 25 ms matches the gap most callers give to stamps(). app_version stays unset, so the inspector
  // shows the application's name alone unless a test adds a version.
  r->scan_msec = 25;
  r->max_distance = 10000;
  for (const auto stamp : stamps) {
    LwrRecording::Frame f;
    f.timestamp_ms = stamp;
    LwrRecording::Step s;
    s.echoes[0] = {1000, 10, false};
    s.count = 1;
    f.steps.push_back(s);
    r->frames.push_back(std::move(f));
  }
  return r;
}

// n stamps make n - 1 intervals: stamps(1001, 25) runs from 0 to 25000 with 1000 intervals of 25.
// The product is taken in 32 bits, so n * gap has to stay below 2^32.
std::vector<std::uint32_t> stamps(std::size_t n, std::uint32_t gap) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint32_t>(i) * gap);
  return out;
}

TEST(ReplayNavigator, BookmarksClampingAndIssueSteps) {
  ScriptedViewReplay replay;
  testing::FakeDocument document;
  ReplayNavigatorViewModel nav(replay, document);

  EXPECT_FALSE(nav.bookmark_current_frame());  // nothing loaded
  // With nothing loaded there is no last frame to clamp to, and the value passes through.
  EXPECT_EQ(nav.clamp_frame(900), 900U);
  replay.load(500, 42);
  EXPECT_TRUE(nav.bookmark_current_frame());
  // A frame holds one bookmark, so the second try at frame 42 is refused and returns false.
  EXPECT_FALSE(nav.bookmark_current_frame());
  EXPECT_EQ(nav.bookmarks, (std::vector<Bookmark>{{42, "Frame 42"}}));
  EXPECT_TRUE(document.is_dirty());

  struct ClampCase {
    const char* what;
    bool loop_enabled;
    std::uint64_t loop_start, loop_end;
    std::vector<Bookmark> bookmarks;
    std::uint64_t last_frame;
    bool want_enabled;
    std::uint64_t want_start, want_end;
    std::vector<Bookmark> want_bookmarks;
    std::uint64_t want_last;
  };
  // With 500 frames the last is 499. The bounds are ordered first, then tested, then clamped: 900
  // to 100 becomes 100 to 900 and then 100 to 499, while 884 to 600 begins past the end and is
  // dropped. A start of 500 is already outside, but 499 leaves a loop of one frame. Bookmarks are
  // clamped, sorted by frame and merged, the first label surviving.
  const std::vector<ClampCase> cases = {
      {"reversed loop past the end",
       true,
       900,
       100,
       {{600, "a"}, {700, "b"}},
       800,
       true,
       100,
       499,
       {{499, "a"}},
       499},
      {"disabled loop with bounds is still clamped", false, 0, 700, {}, 3, false, 0, 499, {}, 3},
      {"a loop that was never set stays untouched",
       false,
       0,
       0,
       {{7, "x"}, {3, "y"}},
       0,
       false,
       0,
       0,
       {{3, "y"}, {7, "x"}},
       0},
      // Nothing of it is in the recording: dropped, and the whole recording plays.
      {"a loop wholly past the end is dropped", true, 884, 600, {}, 3, false, 0, 0, {}, 3},
      {"a disabled loop wholly past the end loses its bounds",
       false,
       500,
       700,
       {},
       3,
       false,
       0,
       0,
       {},
       3},
      {"a loop from the last frame on keeps that frame",
       true,
       499,
       700,
       {},
       3,
       true,
       499,
       499,
       {},
       3},
  };
  // clamp_to_recording() works in place on one shared navigator, so each pass sets all five inputs
  // anew.
  for (const auto& c : cases) {
    nav.loop_enabled = c.loop_enabled;
    nav.loop_start = c.loop_start;
    nav.loop_end = c.loop_end;
    nav.bookmarks = c.bookmarks;
    nav.last_frame = c.last_frame;
    nav.clamp_to_recording();
    EXPECT_EQ(nav.loop_enabled, c.want_enabled) << c.what;
    EXPECT_EQ(nav.loop_start, c.want_start) << c.what;
    EXPECT_EQ(nav.loop_end, c.want_end) << c.what;
    EXPECT_EQ(nav.bookmarks, c.want_bookmarks) << c.what;
    EXPECT_EQ(nav.last_frame, c.want_last) << c.what;
  }

  auto analysis = std::make_shared<RecordingAnalysis>();
  // The issues are out of frame order on purpose of the search, which goes by frame number. The
  // one at 400 concerns the whole recording and is passed over: from frame 30 there is no next
  // issue.
  analysis->issues = {
      {RecordingIssue::Kind::FrameGap, RecordingIssue::Severity::Warning, 30, false, "gap"},
      {RecordingIssue::Kind::RangeClampAtMax, RecordingIssue::Severity::Info, 400, true, "whole"},
      {RecordingIssue::Kind::FrameGap, RecordingIssue::Severity::Warning, 10, false, "gap"}};
  struct IssueCase {
    std::uint64_t current;
    std::optional<std::uint64_t> previous, next;
  };
  EXPECT_EQ(nav.next_issue(), std::nullopt);  // no analysis yet
  replay.analysis_ = analysis;
  // Steps are strict, so standing on an issue leads to its neighbour: from 10 the next is 30 and
  // there is no previous one.
  for (const auto& c : {IssueCase{30, 10, std::nullopt}, IssueCase{0, std::nullopt, 10},
                        IssueCase{20, 10, 30}, IssueCase{10, std::nullopt, 30}}) {
    // No signal is emitted here; the navigator reads the current frame when it is asked.
    replay.status_.frame_index = c.current;
    EXPECT_EQ(nav.previous_issue(), c.previous) << c.current;
    EXPECT_EQ(nav.next_issue(), c.next) << c.current;
  }

  struct MissingCase {
    std::filesystem::path path;
    const char* text;
  };
  // A path that ends in a separator has an empty final name, so the note shows the whole text,
  // "dir/", instead of nothing.
  for (const auto& c : {MissingCase{"runs/take_009.lwr", "take_009.lwr"},
                        MissingCase{"C:\\rec\\old.lwr", "old.lwr"},
                        MissingCase{"plain.lwr", "plain.lwr"}, MissingCase{"dir/", "dir/"}}) {
    nav.mark_recording_missing(c.path);
    EXPECT_TRUE(nav.recording_missing);
    EXPECT_EQ(nav.missing_text, c.text) << c.path;
  }
  nav.clear_missing();
  EXPECT_FALSE(nav.recording_missing);
  EXPECT_EQ(nav.missing_text, "");
}

TEST(ReplayInspector, TextsOfTheRecordingEvenWithoutAnalysis) {
  ScriptedViewReplay replay;
  ReplayInspectorViewModel inspector(replay);
  EXPECT_FALSE(inspector.refreshed);

  // The duration is the last stamp less the first: 84456 - 1000 = 83456 ms, shown as 1m 23.456s.
  auto recording = recording_at({1000, 84456});
  recording->app_version = "2.1";
  replay.recording_ = recording;
  replay.status_.path = "/data/run_7.lwr";
  // The inspector listens to this signal and refreshes itself, so no call to refresh() is needed.
  replay.changed_.emit();
  EXPECT_TRUE(inspector.refreshed);
  EXPECT_EQ(inspector.duration_text, "1m 23.456s");
  EXPECT_EQ(inspector.file_text, "run_7.lwr");
  EXPECT_EQ(inspector.recorded_by_text, "Lumaro Studio 2.1");
  // Rows and labels depend on the analysis and stay at their defaults without one, while the texts
  // above need only the recording.
  for (const auto* row :
       {&inspector.interval_row, &inspector.no_return_row, &inspector.mean_distance_row,
        &inspector.min_distance_row, &inspector.max_distance_row}) {
    EXPECT_EQ(*row, ReplayInspectorViewModel::TimelineRow{});
  }
  for (const auto* labels :
       {&inspector.interval_labels, &inspector.no_return_labels, &inspector.distance_labels}) {
    EXPECT_EQ(*labels, ReplayInspectorViewModel::Labels{});
  }

  struct DurationCase {
    std::vector<std::uint32_t> stamps;
    const char* text;
  };
  // A single frame spans no time and gives zero. Minutes are the largest unit, so 3,600,000 ms
  // reads as 60m.
  for (const auto& c : {DurationCase{{5}, "0m 00.000s"}, DurationCase{{0, 999}, "0m 00.999s"},
                        DurationCase{{0, 3'600'000}, "60m 00.000s"}}) {
    replay.recording_ = recording_at(c.stamps);
    inspector.refresh();
    EXPECT_EQ(inspector.duration_text, c.text);
    EXPECT_EQ(inspector.recorded_by_text, "Lumaro Studio");
  }

  // Filled by hand so that the reset is visible once the recording goes away.
  inspector.histogram_cache.valid = true;
  inspector.histogram_cache.histograms.returns = 9;
  replay.recording_.reset();
  replay.changed_.emit();
  EXPECT_FALSE(inspector.histogram_cache.valid);
  EXPECT_EQ(inspector.histogram_cache.histograms.returns, 0U);
  EXPECT_EQ(inspector.duration_text, "");
  // The status still holds the path of run_7.lwr; without a recording the file text is empty all
  // the same.
  EXPECT_EQ(inspector.file_text, "");
}

TEST(ReplayInspector, RowsAndLabelsFromTheAnalysis) {
  ScriptedViewReplay replay;
  ReplayInspectorViewModel inspector(replay);

  // 1000 equal intervals: the interval series has no spread.
  replay.recording_ = recording_at(stamps(1001, 25));
  replay.analysis_ =
      std::make_shared<RecordingAnalysis>(kv::replay::analyze_recording(*replay.recording_));
  inspector.refresh();
  // A row holds at most 256 samples, so the longer series is reduced to that number.
  ASSERT_EQ(inspector.interval_row.samples.size(), 256U);
  EXPECT_TRUE(inspector.interval_row.flat);
  // Without spread there is no range to scale by, and the line is put at mid-height.
  for (const float s : inspector.interval_row.samples) EXPECT_EQ(s, 0.5F);

  // 100 frames: no resampling below 256 values.
  replay.recording_ = recording_at(stamps(100, 25));
  replay.analysis_ =
      std::make_shared<RecordingAnalysis>(kv::replay::analyze_recording(*replay.recording_));
  inspector.refresh();
  // The series has one value per frame, 100 here, although 100 frames have only 99 intervals
  // between them.
  EXPECT_EQ(inspector.interval_row.samples.size(), 100U);

  struct PeakCase {
    std::uint16_t peak_bp;
    const char* summary;
    const char* highlight;
  };
  // Values are in hundredths of a percent. A peak of 500, exactly 5.00 %, stays in the summary;
  // 501 is above the limit and moves to the highlight, leaving the summary to end at the
  // separator.
  for (const auto& c :
       {PeakCase{500, "avg 1.25 · peak 5.00 %", ""}, PeakCase{501, "avg 1.25 · ", "peak 5.01 %"}}) {
    auto a = std::make_shared<RecordingAnalysis>();
    a->no_return_bp = {0, c.peak_bp, 100};
    // The average shown is this field and not the mean of the series, which for {0, 500, 100}
    // would be 2.00 %.
    a->no_return_pct = 1.25;
    replay.analysis_ = a;
    inspector.refresh();
    EXPECT_EQ(inspector.no_return_labels.min, "0.0 %");
    EXPECT_EQ(inspector.no_return_labels.summary, c.summary) << c.peak_bp;
    EXPECT_EQ(inspector.no_return_labels.highlight, c.highlight) << c.peak_bp;
    EXPECT_EQ(inspector.no_return_row.samples.size(), 3U);
    // The peak is the top of the row's range and so scales to 1.
    EXPECT_EQ(inspector.no_return_row.samples[1], 1.0F);
  }

  auto a = std::make_shared<RecordingAnalysis>();
  // Gaps are in microseconds and shown in milliseconds. A sample is (value - min) / (max - min),
  // so 25000 between 20000 and 30000 becomes 0.5.
  a->min_gap_us = 20000;
  a->mean_gap_us = 25000;
  a->max_gap_us = 30000;
  a->gap_stddev_us = 1500;
  a->gap_us = {20000, 30000, 25000};
  // Distances count in steps of 8 mm: 100 is 800 mm, shown as 0.80 m, and 300 is 2.40 m. The three
  // rows share the range from 100 to 300 so that they can be compared: 125 in the lowest row gives
  // 25 / 200 = 0.125, and 200 in the highest gives 0.5.
  a->min_distance_8mm = {100, 125};
  a->mean_distance_8mm = {150, 150};
  a->max_distance_8mm = {200, 300};
  a->near_max_pct = 2.5;
  replay.analysis_ = a;
  inspector.refresh();
  EXPECT_EQ(inspector.interval_row.samples, (std::vector<float>{0.0F, 1.0F, 0.5F}));
  EXPECT_EQ(inspector.interval_row.min, 20.0);
  EXPECT_EQ(inspector.interval_row.max, 30.0);
  EXPECT_EQ(inspector.interval_labels.min, "20.00");
  EXPECT_EQ(inspector.interval_labels.max, "30.00");
  EXPECT_EQ(inspector.interval_labels.summary, "avg 25.00 · Std 1.50 · nom 25 ms");
  // The shared range shows here: the mean row's own smallest value would be 150 * 8 = 1200.
  EXPECT_EQ(inspector.mean_distance_row.min, 800.0);
  EXPECT_EQ(inspector.max_distance_row.max, 2400.0);
  EXPECT_EQ(inspector.min_distance_row.samples, (std::vector<float>{0.0F, 0.125F}));
  EXPECT_EQ(inspector.max_distance_row.samples, (std::vector<float>{0.5F, 1.0F}));
  EXPECT_EQ(inspector.distance_labels.min, "0.80 m");
  EXPECT_EQ(inspector.distance_labels.max, "2.40 m");
  EXPECT_EQ(inspector.distance_labels.summary, "min/avg/max · clamp ");
  EXPECT_EQ(inspector.distance_labels.highlight, "2.5 %");
  // The same analysis object is changed, and refresh() takes the new share from it. At 1.0 the
  // figure stays in the summary, while 2.5 was set apart as the highlight.
  a->near_max_pct = 1.0;
  inspector.refresh();
  EXPECT_EQ(inspector.distance_labels.summary, "min/avg/max · clamp 1.0 %");
  EXPECT_EQ(inspector.distance_labels.highlight, "");
}

TEST(ReplayInspector, ResamplingBinsTheSeries) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> values;
    double lo, hi;
    std::size_t size;
    bool flat;
    float first, last;
  };
  std::vector<std::uint32_t> ramp(512);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint32_t>(i);
  // 512 values fall two to a bin and are averaged: the first bin is (0 + 1) / 2 = 0.5 and the last
  // (510 + 511) / 2 = 510.5, which are the bounds given and so scale to 0 and 1. Values outside
  // the bounds are clamped before scaling. Equal bounds would divide by zero, so the row is flat
  // at 0.5. An empty series still reports its bounds.
  const std::vector<Case> cases = {
      {"empty", {}, 1, 5, 0, false, 0, 0},
      {"512 values pair up", ramp, 0.5, 510.5, 256, false, 0.0F, 1.0F},
      {"out of range is clamped", {0, 50, 100}, 10, 20, 3, false, 0.0F, 1.0F},
      {"empty range", {7, 7}, 7, 7, 2, true, 0.5F, 0.5F},
  };
  for (const auto& c : cases) {
    const auto row = resample_timeline_row(std::span<const std::uint32_t>(c.values), c.lo, c.hi);
    EXPECT_EQ(row.samples.size(), c.size) << c.what;
    EXPECT_EQ(row.flat, c.flat) << c.what;
    EXPECT_EQ(row.min, c.lo) << c.what;
    EXPECT_EQ(row.max, c.hi) << c.what;
    // front() and back() on an empty vector are undefined.
    if (c.size == 0) continue;
    EXPECT_FLOAT_EQ(row.samples.front(), c.first) << c.what;
    EXPECT_FLOAT_EQ(row.samples.back(), c.last) << c.what;
  }
}

TEST(ReplayInspector, EventMarkerSteps) {
  ScriptedViewReplay replay;
  ReplayInspectorViewModel inspector(replay);
  auto r = recording_at(stamps(100, 25));
  EXPECT_EQ(inspector.next_event_marker(), std::nullopt);  // no recording
  replay.recording_ = r;
  replay.load(100, 40);
  EXPECT_EQ(inspector.next_event_marker(), std::nullopt);  // no markers
  // The recording is shared with the service, so the markers added here are seen without a signal.
  r->event_markers.resize(2);
  // The markers are out of frame order, so the step has to pick the nearest by frame number and
  // not the neighbour in the list.
  r->event_markers[0].frame_index = 60;
  r->event_markers[1].frame_index = 20;
  struct Case {
    std::uint64_t current;
    std::optional<std::uint64_t> previous, next;
  };
  // As with issues, the marker at the current frame is not a result: from 20 the next is 60 and
  // there is no previous one.
  for (const auto& c : {Case{40, 20, 60}, Case{20, std::nullopt, 60}, Case{60, 20, std::nullopt}}) {
    replay.status_.frame_index = c.current;
    EXPECT_EQ(inspector.previous_event_marker(), c.previous) << c.current;
    EXPECT_EQ(inspector.next_event_marker(), c.next) << c.current;
  }
}

}  // namespace
}  // namespace kv::editor

namespace kv::editor {
namespace {

using Severity = RecordingIssue::Severity;
using Kind = RecordingIssue::Kind;
using Mark = ReplayInspectorViewModel::StripMark;

// An issue about one frame, kept as given.
RecordingIssue at_frame(std::uint64_t frame, Severity severity) {
  // The false says that the issue concerns its own frame. With true it would concern the whole
  // recording and get no mark on the strip.
  return {Kind::FrameGap, severity, frame, false, "given"};
}

// Over 1001 frames a strip `width` px wide puts frame f at f * width / 1000.
TEST(ReplayInspectorStrip, OneMarkAPixelColumnTheMostSevereWinning) {
  ScriptedViewReplay replay;
  replay.recording_ = recording_at(stamps(1001, 25));
  auto a = std::make_shared<RecordingAnalysis>();
  // At 100 px the column is f / 10, rounded down. The whole-recording issue at 35 and the one at
  // 2000 get no mark. Frames 15 and 25 lie about 1 and 2 px from the labelled mark at 3, too near
  // for labels of their own, while 1000 lies at the far edge.
  a->issues = {at_frame(5, Severity::Info),
               at_frame(3, Severity::Warning),
               at_frame(7, Severity::Error),
               at_frame(15, Severity::Warning),
               at_frame(25, Severity::Info),
               {Kind::RangeClampAtMax, Severity::Error, 35, true, "whole recording"},
               at_frame(2000, Severity::Error),  // past the last frame
               at_frame(1000, Severity::Error)};
  replay.analysis_ = a;
  ReplayInspectorViewModel inspector(replay);
  inspector.refresh();
  ASSERT_TRUE(inspector.has_warning_strip());
  // 10 frames a column: 3, 5 and 7 share the first, and its first frame stands for it.
  EXPECT_EQ(inspector.warning_strip_marks(100.0F),
            (std::vector<Mark>{{3, Severity::Error, true},
                               {15, Severity::Warning, false},
                               {25, Severity::Info, false},
                               {1000, Severity::Error, true}}));

  // A warning in every frame (the analysis's own: every frame shares its neighbour's stamp) at
  // a width that is no whole number of frames a column: every column gets one mark, at its
  // first frame.
  replay.recording_ = recording_at(std::vector<std::uint32_t>(1001, 40));
  replay.analysis_ =
      std::make_shared<RecordingAnalysis>(kv::replay::analyze_recording(*replay.recording_));
  inspector.refresh();
  const float width = 130.7F;
  const auto& marks = inspector.warning_strip_marks(width);
  // The test works out the column by itself, in double, to check the marks against the formula and
  // not against the view model's own helper.
  const auto column = [&](std::uint64_t f) {
    return static_cast<int>(std::floor(static_cast<double>(f) * width / 1000.0));
  };
  // Frame 1000 falls in column 130, so columns 0 to 130 make 131 marks, each about 7.65 frames
  // wide.
  ASSERT_EQ(marks.size(), static_cast<std::size_t>(column(1000) + 1));
  EXPECT_EQ(marks.front().frame, 1U);  // frame 0 has no neighbour before it
  for (std::size_t k = 0; k < marks.size(); ++k) {
    EXPECT_EQ(column(marks[k].frame), static_cast<int>(k)) << k;
    // The frame before a mark must lie in an earlier column, which proves that the mark is its
    // column's first frame. Column 0 is left out because its mark is at frame 1 and frame 0 shares
    // the column.
    if (k > 0) {
      EXPECT_LT(column(marks[k].frame - 1), static_cast<int>(k)) << k;
    }
    EXPECT_EQ(marks[k].severity, Severity::Warning);
  }
}

TEST(ReplayInspectorStrip, LabelsStandThirtyPixelsApart) {
  ScriptedViewReplay replay;
  replay.recording_ = recording_at(stamps(1001, 25));
  auto a = std::make_shared<RecordingAnalysis>();
  // The distance is measured from the last labelled mark and not from the last mark: 45 is 14 px
  // from 31 and gets none, while 61 is exactly 30 px from 31 and gets one, although 45 lies only
  // 16 px before it.
  for (const std::uint64_t f : {0, 10, 31, 45, 61, 62})
    a->issues.push_back(at_frame(f, Severity::Warning));
  replay.analysis_ = a;
  ReplayInspectorViewModel inspector(replay);
  // A pixel a frame.
  std::vector<std::pair<std::uint64_t, bool>> labelled;
  for (const Mark& m : inspector.warning_strip_marks(1000.0F))
    labelled.emplace_back(m.frame, m.labelled);
  EXPECT_EQ(labelled,
            (std::vector<std::pair<std::uint64_t, bool>>{
                {0, true}, {10, false}, {31, true}, {45, false}, {61, true}, {62, false}}));
  std::vector<std::string> texts;
  for (const auto& label : inspector.warning_strip_labels(1000.0F)) texts.push_back(label.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"#0", "#31", "#61"}));
}

// The frames the strip marks are sorted out once an analysis: a seek or a play (the service's
// change signal with the same analysis) and a new width reuse them; another analysis, or none,
// replaces them.
TEST(ReplayInspectorStrip, PreparedOnceAnAnalysis) {
  ScriptedViewReplay replay;
  replay.recording_ = recording_at(stamps(1001, 25));
  auto a = std::make_shared<RecordingAnalysis>();
  a->issues.push_back(at_frame(10, Severity::Warning));
  replay.analysis_ = a;
  ReplayInspectorViewModel inspector(replay);
  replay.changed_.emit();
  EXPECT_EQ(inspector.warning_strip_marks(100.0F),
            (std::vector<Mark>{{10, Severity::Warning, true}}));

  // The same analysis object changed behind the view model's back: nothing reads it again.
  a->issues.push_back(at_frame(500, Severity::Error));
  // The signal arrives with the same analysis pointer, so the prepared frames are kept and the
  // issue at 500 stays unseen, at this width and at the next.
  replay.changed_.emit();
  EXPECT_EQ(inspector.warning_strip_marks(100.0F).size(), 1U);
  EXPECT_EQ(inspector.warning_strip_marks(400.0F),
            (std::vector<Mark>{{10, Severity::Warning, true}}));

  // The copy has the same contents at another address, which is enough to have the frames prepared
  // again. At 400 px the marks lie at 4 and 200 px, far enough apart for two labels.
  replay.analysis_ = std::make_shared<RecordingAnalysis>(*a);
  replay.changed_.emit();
  EXPECT_EQ(inspector.warning_strip_marks(400.0F),
            (std::vector<Mark>{{10, Severity::Warning, true}, {500, Severity::Error, true}}));

  // Only issues about the whole recording, or one frame: no strip.
  auto whole = std::make_shared<RecordingAnalysis>();
  whole->issues = {{Kind::IntensityZero, Severity::Warning, 0, true, "whole"}};
  replay.analysis_ = whole;
  // The answer follows the new analysis although no signal was emitted.
  EXPECT_FALSE(inspector.has_warning_strip());
  replay.analysis_ = a;
  // A single frame leaves no distance to spread the width over, as the position divides by the
  // frame count less one. Both issues in this analysis also lie past it.
  replay.recording_ = recording_at({25});
  EXPECT_FALSE(inspector.has_warning_strip());
  replay.analysis_ = nullptr;
  replay.changed_.emit();
  EXPECT_FALSE(inspector.has_warning_strip());
  // Without an analysis the marks are an empty list, so a caller can ask for them without checking
  // has_warning_strip() first.
  EXPECT_TRUE(inspector.warning_strip_marks(400.0F).empty());
}

}  // namespace
}  // namespace kv::editor
