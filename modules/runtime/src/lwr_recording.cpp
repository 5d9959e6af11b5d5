/*
 * Converts capture modes to and from their text names, builds a step out of a list of echoes, and
 * adds up the heap memory a recording holds. The mode helpers work on the enum alone, with Unknown
 * standing for unlisted text. The memory count builds up from single strings through the marker
 * list to held_bytes, which adds what the frames report.
 */
#include "kv/replay/lwr_recording.h"

#include <algorithm>
#include <tuple>

namespace kv::replay {

// The match is exact and two names share each known mode, so a name need not survive a round trip:
// "MD_Capture_mode" parses to Distance, which is named "GD_Capture_mode".
CaptureMode parse_capture_mode(std::string_view text) {
  if (text == "GD_Capture_mode" || text == "MD_Capture_mode") return CaptureMode::Distance;
  if (text == "GE_Capture_mode" || text == "ME_Capture_mode") return CaptureMode::DistanceIntensity;
  if (text == "HE_Capture_mode" || text == "NE_Capture_mode")
    return CaptureMode::MultiEchoIntensity;
  if (text == "HD_Capture_mode" || text == "ND_Capture_mode") return CaptureMode::MultiEcho;
  return CaptureMode::Unknown;
}

std::string_view capture_mode_name(CaptureMode mode) {
  switch (mode) {
    case CaptureMode::Distance:
      return "GD_Capture_mode";
    case CaptureMode::DistanceIntensity:
      return "GE_Capture_mode";
    case CaptureMode::MultiEchoIntensity:
      return "HE_Capture_mode";
    case CaptureMode::MultiEcho:
      return "HD_Capture_mode";
    case CaptureMode::Unknown:
      break;
  }
  // Unknown ends here with an empty view, which parse_capture_mode turns back into Unknown.
  return {};
}

bool capture_mode_has_intensity(CaptureMode mode) {
  return mode == CaptureMode::DistanceIntensity || mode == CaptureMode::MultiEchoIntensity;
}

bool capture_mode_is_multi_echo(CaptureMode mode) {
  return mode == CaptureMode::MultiEchoIntensity || mode == CaptureMode::MultiEcho;
}

LwrRecording::Step make_step(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& echoes,
                             std::int32_t max_distance) {
  if (echoes.empty()) return LwrRecording::Step{};
  std::uint32_t distances[3];
  std::uint32_t intensities[3];
  // Echoes after the third are ignored. With fewer than three, the rest of both arrays stays
  // unset, so n has to travel with them.
  const std::size_t n = std::min<std::size_t>(echoes.size(), 3);
  for (std::size_t i = 0; i < n; ++i) std::tie(distances[i], intensities[i]) = echoes[i];
  // A negative limit would wrap to a huge unsigned value, so it is passed as 0.
  return lwr_step_of(distances, intensities, n,
                     max_distance > 0 ? static_cast<std::uint32_t>(max_distance) : 0);
}

std::uint64_t lwr_text_bytes(const std::string& text) noexcept {
  // A string's own room holds 15 characters; a longer one allocates its capacity and the end.
  return text.capacity() > 15 ? lwr_heap_bytes(text.capacity() + 1) : 0;
}

std::uint64_t lwr_marker_bytes(const std::vector<LwrRecording::EventMarker>& markers) noexcept {
  // Capacity, not size: reserved slots take memory too.
  std::uint64_t bytes = lwr_heap_bytes(markers.capacity() * sizeof(LwrRecording::EventMarker));
  for (const auto& m : markers) {
    bytes += lwr_text_bytes(m.id) + lwr_text_bytes(m.kind) + lwr_text_bytes(m.label) +
             lwr_text_bytes(m.severity) + lwr_text_bytes(m.wall_time);
  }
  return bytes;
}

std::uint64_t LwrRecording::held_bytes() const noexcept {
  return frames.held_bytes() + lwr_text_bytes(app_name) + lwr_text_bytes(app_version) +
         lwr_text_bytes(firmware_version) + lwr_text_bytes(model) + lwr_text_bytes(serial_number) +
         lwr_text_bytes(event_session_json) + lwr_text_bytes(diagnostics_json) +
         lwr_marker_bytes(event_markers);
}

}  // namespace kv::replay
