#pragma once
// The canvas tool interface, the shape roles and the tool categories of the left tool strip.

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <span>

#include "canvas/line_list.h"
#include "settings/tool_mode.h"
#include "tools/tool_context.h"

namespace kv::editor {

enum class ShapeRole : std::int32_t {
  obstacle = 0,
  detection = 1,
  rain = 2,
  fog = 3,
  annotation = 4
};

enum class ToolCategory : std::int32_t {
  selection = 0,
  obstacles = 1,
  detections = 2,
  measurements = 3,
  atmosphere = 4,
  annotations = 5,
};
inline constexpr int kToolCategoryCount = 6;

ToolCategory tool_category(ToolMode mode);
// The modes of a category in the tool strip's order.
std::span<const ToolMode> tools_in_category(ToolCategory category);

class ITool {
 public:
  virtual ~ITool() = default;
  virtual ToolMode mode() const = 0;
  virtual void on_mouse_down(const SDL_MouseButtonEvent& event, ToolContext& ctx) = 0;
  virtual void on_mouse_up(const SDL_MouseButtonEvent& event, ToolContext& ctx) = 0;
  virtual void on_mouse_move(const SDL_MouseMotionEvent& event, ToolContext& ctx) = 0;
  virtual void on_key_down(const SDL_KeyboardEvent& event, ToolContext& ctx) = 0;
  virtual void draw_preview(const ToolContext& ctx, LineList& lines, LineList& triangles) = 0;
};

// The tool the shell creates for a mode; out-of-range values give the select tool.
std::unique_ptr<ITool> make_tool(ToolMode mode);

// Modifier keys (left or right). A key event carries the modifiers that were down when its key
// went down: read those, since by the time a quick chord is handled its modifier may already be
// let go. Pointer events carry none, so they read the keyboard's state as it is now.
inline constexpr std::uint16_t kModShiftMask = 0x0003;
inline constexpr std::uint16_t kModCtrlMask = 0x00C0;
inline constexpr std::uint16_t kModAltMask = 0x0300;
inline bool shift_in(std::uint16_t mods) { return (mods & kModShiftMask) != 0; }
inline bool ctrl_in(std::uint16_t mods) { return (mods & kModCtrlMask) != 0; }
inline bool shift_held() { return shift_in(static_cast<std::uint16_t>(SDL_GetModState())); }
inline bool ctrl_held() { return ctrl_in(static_cast<std::uint16_t>(SDL_GetModState())); }
inline bool alt_held() { return (SDL_GetModState() & kModAltMask) != 0; }

}  // namespace kv::editor
