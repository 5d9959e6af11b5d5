#pragma once
// A scan recording held in memory: the header of the scanner that made it, one frame per scan
// with up to three echoes per step and the I/O words (held compactly, LwrFrames), and the event
// sections of an event recording. Immutable once read; shared as
// std::shared_ptr<const LwrRecording>.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/replay/lwr_frames.h"

namespace kv::replay {

// What one step of a recording holds. Note the order: 2 is multi-echo with intensity and 3 is
// multi-echo without, the reverse of the single-echo pair; files depend on these values.
enum class CaptureMode : std::uint8_t {
  Distance = 0,
  DistanceIntensity = 1,
  MultiEchoIntensity = 2,
  MultiEcho = 3,
  Unknown = 4,
};

// The mode a file's capture-mode text names ("GD_Capture_mode", "MD_Capture_mode", ...);
// Unknown for any other text.
CaptureMode parse_capture_mode(std::string_view text);
// The name writers use: "GD_Capture_mode", "GE_Capture_mode", "HE_Capture_mode",
// "HD_Capture_mode"; empty for Unknown.
std::string_view capture_mode_name(CaptureMode mode);
bool capture_mode_has_intensity(CaptureMode mode);
bool capture_mode_is_multi_echo(CaptureMode mode);

struct LwrRecording {
  // The decoded forms of an echo, a step and a frame (kv/replay/lwr_frames.h).
  using Echo = LwrEcho;
  using Step = LwrStep;
  using Frame = LwrFrame;

  struct EventMarker {
    std::string id;
    std::string kind;
    std::string label;
    std::string severity;
    std::string wall_time;
    std::uint32_t sensor_uptime_ms = 0;
    std::uint64_t frame_index = 0;
  };

  std::string app_name;
  std::string app_version;
  std::string firmware_version;
  std::string model;
  std::string serial_number;
  std::int32_t start_step = 0;
  std::int32_t end_step = 0;
  std::int32_t front_step = 0;
  std::int32_t total_steps = 0;
  std::int32_t min_distance = 0;
  std::int32_t max_distance = 0;
  std::int32_t motor_speed = 0;
  std::int32_t scan_msec = 0;
  std::int32_t grouping = 1;
  CaptureMode capture_mode = CaptureMode::Unknown;
  LwrFrames frames;
  std::uint32_t event_schema = 0;
  std::string event_session_json;
  std::string diagnostics_json;
  std::vector<EventMarker> event_markers;

  // Steps each frame holds: end_step - start_step + 1, or 0 when the range is empty.
  std::size_t step_count() const noexcept {
    return end_step >= start_step ? static_cast<std::size_t>(end_step - start_step) + 1 : 0;
  }
  // Angle of step s in degrees: (s - front_step) * 360 / total_steps; 0 without total_steps.
  double step_angle_deg(std::int32_t step) const noexcept {
    return total_steps > 0 ? (static_cast<double>(step) - front_step) * 360.0 / total_steps : 0.0;
  }
  // Bytes the recording holds in memory beyond the object itself: its frames, the texts that
  // do not fit a string's own room and the event markers.
  std::uint64_t held_bytes() const noexcept;
};

// Heap bytes of a text: none while it fits the string itself.
std::uint64_t lwr_text_bytes(const std::string& text) noexcept;
// Heap bytes of event markers and their texts.
std::uint64_t lwr_marker_bytes(const std::vector<LwrRecording::EventMarker>& markers) noexcept;

// Builds the step of one scan-payload token's echoes (distance, intensity) the way the reader
// fills it: an echo at or above the no-return distance, or beyond a positive max_distance, is
// invalid; slots past the last echo repeat it; no echoes gives three invalid no-return slots.
LwrRecording::Step make_step(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& echoes,
                             std::int32_t max_distance);

}  // namespace kv::replay
