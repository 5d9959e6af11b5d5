#pragma once
// The canvas tool identifiers and their file words. The settings files store them, so the
// catalogue sits with the settings, below the tools that implement them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kv::editor {

enum class ToolMode : std::uint8_t {
  select = 0,
  obstacle_line = 1,
  obstacle_rect = 2,
  obstacle_ellipse = 3,
  detection_line = 4,
  detection_rect = 5,
  detection_ellipse = 6,
  measurement = 7,
  rain_region = 8,
  fog_region = 9,
  annotation_rect = 10,
  annotation_arrow = 11,
  annotation_text = 12,
  annotation_ellipse = 13,
};

// The identifier word ("obstacle_rect"); values outside 1..13 give "select".
std::string_view tool_mode_id(ToolMode mode);
// Exact and case-sensitive; no value for any other text.
std::optional<ToolMode> parse_tool_mode(std::string_view text);

}  // namespace kv::editor
