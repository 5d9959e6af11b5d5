/*
 * Translates between tool modes and their settings-file words by position in a single table.
 */
#include "settings/tool_mode.h"

#include <array>

namespace kv::editor {
namespace {

// Entry i is the word for enum value i, so the order must follow ToolMode: index 5 is
// "detection_rect", as detection_rect = 5. A word inserted midway would shift the later ones.
constexpr std::array<std::string_view, 14> kToolIds = {
    "select",          "obstacle_line",     "obstacle_rect",     "obstacle_ellipse",
    "detection_line",  "detection_rect",    "detection_ellipse", "measurement",
    "rain_region",     "fog_region",        "annotation_rect",   "annotation_arrow",
    "annotation_text", "annotation_ellipse"};

}  // namespace

std::string_view tool_mode_id(ToolMode mode) {
  const auto index = static_cast<std::size_t>(mode);
  return index < kToolIds.size() ? kToolIds[index] : kToolIds[0];
}

std::optional<ToolMode> parse_tool_mode(std::string_view text) {
  for (std::size_t i = 0; i < kToolIds.size(); ++i) {
    if (kToolIds[i] == text) return static_cast<ToolMode>(i);
  }
  return std::nullopt;
}

}  // namespace kv::editor
