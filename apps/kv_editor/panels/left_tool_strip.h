#pragma once
// The canvas tools' catalog (category, id, label and glyph of every tool) and the small floating
// strip at the canvas viewport's top-left corner: one button per category, with a fly-out row of
// the category's tools on hover. UI thread only.

#include <array>
#include <cstdint>
#include <optional>

#include "kv/runtime/mode_id.h"
#include "settings/tool_mode.h"
#include "tools/tool.h"

namespace kv::editor {

// The category table lives with the tools; this is its name in the catalog.
inline ToolCategory tool_category_of(ToolMode mode) { return tool_category(mode); }

// The catalog's display name and icon glyph (UTF-8); any value outside the catalog reads as
// the select tool.
const char* tool_label(ToolMode mode);
const char* tool_icon(ToolMode mode);

struct ToolStripContext {
  float origin_x = 0.0F;  // the canvas viewport's top-left corner, screen px
  float origin_y = 0.0F;
  kv::runtime::ModeId mode = kv::runtime::ModeId::Simulation;
  ToolMode current_tool = ToolMode::select;
  std::array<ToolMode, kToolCategoryCount> last_tool{
      ToolMode::select,      ToolMode::obstacle_line, ToolMode::detection_line,
      ToolMode::measurement, ToolMode::rain_region,   ToolMode::annotation_rect};
  // The milliseconds the fly-outs time themselves by; none: the GUI's own clock.
  std::optional<std::uint64_t> now_ms;
};

enum class ToolFlyoutPhase : std::uint8_t { closed = 0, opening = 1, open = 2, closing = 3 };

// Kept by the caller across frames; a category the strip does not draw keeps its entry as is.
struct ToolStripState {
  std::array<ToolFlyoutPhase, kToolCategoryCount> phase{};
  std::array<std::uint64_t, kToolCategoryCount> since_ms{};  // when the phase began
};

struct ToolStripRect {
  float x = 0.0F;
  float y = 0.0F;
  float width = 0.0F;
  float height = 0.0F;

  bool contains(float px, float py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
};

inline constexpr std::uint64_t kToolFlyoutOpenDelayMs = 150;
inline constexpr std::uint64_t kToolFlyoutCloseDelayMs = 200;

// Whether the workspace shows, and lets the user pick from, the category.
bool tool_category_shown(ToolCategory category, kv::runtime::ModeId mode);
bool tool_category_enabled(ToolCategory category, kv::runtime::ModeId mode);

// The strip's screen rectangle; none when no category is shown.
std::optional<ToolStripRect> left_tool_strip_rect(const ToolStripContext& context);

// Draws "##LeftToolStrip" and the fly-out of the first shown category whose fly-out is open or
// closing; returns the tool picked in this frame.
std::optional<ToolMode> draw_left_tool_strip(ToolStripState& state,
                                             const ToolStripContext& context);

// The category whose fly-out the strip shows for this state and workspace, if any.
std::optional<ToolCategory> shown_tool_flyout(const ToolStripState& state,
                                              kv::runtime::ModeId mode);

}  // namespace kv::editor
