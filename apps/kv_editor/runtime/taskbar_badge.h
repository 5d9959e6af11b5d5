#pragma once
// The taskbar button's badge: the instance's tag over its workspace's colour. The runtime works
// both out from the instance's identity and hands them to the sink the window implements; the
// colour is also the accent the window draws under its menu bar.

#include <cstdint>
#include <optional>
#include <string>

#include "kv/runtime/mode_id.h"
#include "ui/theme_palette.h"

namespace kv::editor {

// The workspace's colour (0xRRGGBB) in the palette; none for a mode without one.
std::optional<std::uint32_t> workspace_rgb(kv::runtime::ModeId workspace,
                                           const ui::ThemePalette& palette);

// Where the badge goes: the window's taskbar button. Without one (no sink given) the runtime
// shows nothing.
class ITaskbarBadgeSink {
 public:
  virtual ~ITaskbarBadgeSink() = default;
  // `argb` is opaque: 0xFF000000 over the workspace's colour, black for a mode without one.
  virtual void show_badge(const std::string& tag, std::uint32_t argb) = 0;
};

}  // namespace kv::editor
