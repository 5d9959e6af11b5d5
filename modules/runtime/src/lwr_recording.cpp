#include "kv/replay/lwr_recording.h"

#include <algorithm>

namespace kv::replay {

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
  LwrRecording::Step step;
  const std::size_t n = std::min<std::size_t>(echoes.size(), step.echoes.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto [distance, intensity] = echoes[i];
    const bool invalid = distance >= kNoReturnDistance ||
                         (max_distance > 0 && distance > static_cast<std::uint32_t>(max_distance));
    step.echoes[i] = {distance, intensity, invalid};
    if (!invalid) ++step.count;
  }
  for (std::size_t i = n; n > 0 && i < step.echoes.size(); ++i) step.echoes[i] = step.echoes[n - 1];
  return step;
}

}  // namespace kv::replay
