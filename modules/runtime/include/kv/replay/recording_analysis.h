#pragma once

// What the recording inspector shows of an opened recording: timing statistics, per-frame
// timelines and health findings, and the distance and intensity histograms of one frame.
// Pure functions of the recording.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kv/replay/lwr_recording.h"

namespace kv::replay {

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

// All zero or empty for a recording without frames.
struct RecordingAnalysis {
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
  std::vector<RecordingIssue> issues;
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
