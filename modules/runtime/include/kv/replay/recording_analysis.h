#pragma once

// What the recording inspector shows of an opened recording: timing statistics, per-frame
// timelines and health findings, and the distance and intensity histograms of one frame.
// Pure functions of the recording.
//
//   RecordingIssue       one health finding
//   RecordingFigures     the statistics and per-frame lists
//   RecordingIssues      the findings in check order, stored compactly, read as RecordingIssue
//   RecordingAnalysis    figures and issues: what analyze_recording gives

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kv/replay/frame_set.h"
#include "kv/replay/lwr_recording.h"

namespace kv::replay {

struct RecordingAnalysis;

struct RecordingIssue {
  enum class Kind : std::uint8_t {
    FrameGap = 0,
    UptimeDecreased = 1,
    DuplicateUptime = 2,
    StepCountMismatch = 3,
    MultiEchoUnderused = 4,
    RangeClampAtMax = 5,
    ExcessiveNoReturns = 6,
    WallClockDrift = 7,
    IntensityZero = 8,
  };
  enum class Severity : std::uint8_t { Info = 0, Warning = 1, Error = 2 };

  Kind kind = Kind::FrameGap;
  Severity severity = Severity::Info;
  std::uint64_t frame = 0;  // the frame to jump to
  bool whole_recording = false;
  std::string message;

  friend bool operator==(const RecordingIssue&, const RecordingIssue&) = default;
};

// The statistics and per-frame lists of an analysis (all zero or empty for a recording without
// frames). Its issues form their messages from them.
struct RecordingFigures {
  std::uint32_t nominal_scan_ms = 0;
  std::uint32_t min_gap_us = 0;
  std::uint32_t mean_gap_us = 0;
  std::uint32_t max_gap_us = 0;
  double gap_stddev_us = 0.0;
  double no_return_pct = 0.0;
  double near_max_pct = 0.0;  // returns within 50 mm of max_distance
  double one_echo_pct = 0.0;
  double two_echo_pct = 0.0;
  double three_echo_pct = 0.0;
  double mean_intensity = 0.0;
  std::uint32_t fov_tenths = 0;
  // One element per frame.
  std::vector<std::uint32_t> gap_us;
  std::vector<std::uint16_t> no_return_bp;  // hundredths of a percent
  std::vector<std::uint16_t> min_distance_8mm;
  std::vector<std::uint16_t> mean_distance_8mm;
  std::vector<std::uint16_t> max_distance_8mm;
  std::vector<std::uint16_t> step_count;
  std::vector<std::uint8_t> multi_echo_pct;
};

// The issues of an analysis, in the order in which its checks ran, read as RecordingIssue
// values. A check that finds something in many frames (a gap, an uptime step, a step count, a
// frame without returns) keeps only which frames, one bit a frame, and an issue's message is
// formed when it is read, from the figures of the analysis it belongs to: a recording with a
// finding in each of millions of frames must not hold millions of texts. Issues given whole
// (push_back, or a list assigned) are kept as given.
class RecordingIssues {
 public:
  using Iterator = detail::IndexIterator<RecordingIssues, RecordingIssue>;
  using value_type = RecordingIssue;
  using iterator = Iterator;
  using const_iterator = Iterator;

  RecordingIssues() = default;
  RecordingIssues(std::initializer_list<RecordingIssue> issues);
  // Replaces every issue with these; the figures the list reads stay.
  RecordingIssues& operator=(std::initializer_list<RecordingIssue> issues);

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Issue k, k below size().
  RecordingIssue operator[](std::size_t k) const;
  // Issue k; throws std::out_of_range past the end.
  RecordingIssue at(std::size_t k) const;
  // Issue k, k below size(), with its message left empty: what a list of many shows without
  // making a text for each.
  RecordingIssue peek(std::size_t k) const;
  // The message of issue k, k below size().
  std::string message(std::size_t k) const;
  RecordingIssue front() const { return (*this)[0]; }
  RecordingIssue back() const { return (*this)[size_ - 1]; }
  Iterator begin() const noexcept;
  Iterator end() const noexcept;
  // Every issue at once, each with its message: as many texts as issues.
  std::vector<RecordingIssue> to_vector() const;

  // Appends an issue, kept as given.
  void push_back(RecordingIssue issue);
  void clear() noexcept;

  // Of the issues about one frame (whole_recording false): the largest frame below `frame`,
  // and the smallest frame at or above it; none when there is none.
  std::optional<std::uint64_t> previous_frame(std::uint64_t frame) const;
  std::optional<std::uint64_t> next_frame(std::uint64_t frame) const;

  // The frames below `frame_count` that issues about one frame point at, by severity (a
  // severity other than Warning and Error counts as Info), sealed.
  struct LocatedFrames {
    FrameSet info;
    FrameSet warning;
    FrameSet error;
  };
  LocatedFrames located_frames(std::uint64_t frame_count) const;

  // Bytes the list holds beyond the object itself.
  std::uint64_t held_bytes() const noexcept;

  friend bool operator==(const RecordingIssues& a, const std::vector<RecordingIssue>& b);

 private:
  friend struct RecordingAnalysis;
  friend RecordingAnalysis analyze_recording(const LwrRecording& recording);

  // Findings of one check in many frames, in frame order: kind, or other_kind for the frames
  // in `other`.
  struct Run {
    RecordingIssue::Kind kind = RecordingIssue::Kind::FrameGap;
    RecordingIssue::Kind other_kind = RecordingIssue::Kind::FrameGap;
    RecordingIssue::Severity severity = RecordingIssue::Severity::Info;
    FrameSet frames;
    FrameSet other;
    // Step counts: what the header expects, and the counts past what step_count holds.
    std::uint64_t expected_steps = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> wide_step_counts;
  };
  // The issues from `first` on, up to the next segment's: listed_ from `index` on, or run
  // `index`.
  struct Segment {
    std::size_t first = 0;
    std::size_t index = 0;
    bool run = false;
  };

  // Only the analysis copies its issues, pointing the copy at its own figures.
  RecordingIssues(const RecordingIssues&) = default;
  RecordingIssues(RecordingIssues&&) noexcept = default;
  RecordingIssues& operator=(const RecordingIssues&) = default;
  RecordingIssues& operator=(RecordingIssues&&) noexcept = default;

  // A run of `kind` over `frames` frames; its check then inserts the frames it finds.
  Run& begin_run_(RecordingIssue::Kind kind, RecordingIssue::Kind other_kind,
                  RecordingIssue::Severity severity, std::uint64_t frames);
  // Keeps the run begun last when it found anything.
  void end_run_();
  std::string run_message_(const Run& run, RecordingIssue::Kind kind, std::uint64_t frame) const;
  std::optional<std::uint64_t> nearest_frame_(std::uint64_t frame, bool before) const;
  // Issue k, with its message when `with_message`.
  RecordingIssue issue_(std::size_t k, bool with_message) const;

  const RecordingFigures* figures_ = nullptr;
  std::vector<Segment> segments_;
  std::vector<RecordingIssue> listed_;
  std::vector<Run> runs_;
  std::size_t size_ = 0;
};

inline RecordingIssues::Iterator RecordingIssues::begin() const noexcept {
  return Iterator(this, 0);
}
inline RecordingIssues::Iterator RecordingIssues::end() const noexcept {
  return Iterator(this, size_);
}

// All zero or empty for a recording without frames.
struct RecordingAnalysis : RecordingFigures {
  RecordingIssues issues;

  RecordingAnalysis() noexcept { issues.figures_ = this; }
  RecordingAnalysis(const RecordingAnalysis& other)
      : RecordingFigures(other), issues(other.issues) {
    issues.figures_ = this;
  }
  RecordingAnalysis(RecordingAnalysis&& other) noexcept
      : RecordingFigures(std::move(other)), issues(std::move(other.issues)) {
    issues.figures_ = this;
  }
  RecordingAnalysis& operator=(const RecordingAnalysis& other) {
    RecordingFigures::operator=(other);
    issues = other.issues;
    issues.figures_ = this;
    return *this;
  }
  RecordingAnalysis& operator=(RecordingAnalysis&& other) noexcept {
    RecordingFigures::operator=(std::move(other));
    issues = std::move(other.issues);
    issues.figures_ = this;
    return *this;
  }
  ~RecordingAnalysis() = default;
};

struct FrameHistograms {
  std::array<std::uint32_t, 32> distance_bins{};   // min_distance .. max_distance
  std::array<std::uint32_t, 32> intensity_bins{};  // 0 .. the frame's max intensity
  std::uint32_t returns = 0;
  std::uint32_t no_returns = 0;
  std::uint32_t max_intensity = 0;
};

RecordingAnalysis analyze_recording(const LwrRecording& recording);
// All zero for a frame index past the end.
FrameHistograms frame_histograms(const LwrRecording& recording, std::uint64_t frame);

// A [logtime] text as milliseconds since 1970, read as local time without daylight saving;
// 0 when it cannot be read.
std::int64_t parse_logtime_ms(std::string_view logtime);
// Distance in units of 8 mm, at most 65535.
std::uint16_t pack_distance_8mm(std::uint32_t mm);
// (end_step - start_step) * 3600 / total_steps, truncated; 0 without total_steps.
std::int64_t fov_tenths_deg(const LwrRecording& recording);

}  // namespace kv::replay
