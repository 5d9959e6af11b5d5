/*
 * Maps a workspace mode to its colour in the palette the caller passes.
 */
#include "runtime/taskbar_badge.h"

namespace kv::editor {

using kv::runtime::ModeId;

std::optional<std::uint32_t> workspace_rgb(ModeId workspace, const ui::ThemePalette& palette) {
  switch (workspace) {
    case ModeId::Simulation:
      return palette.mode_simulation;
    case ModeId::Replay:
      return palette.mode_replay;
    case ModeId::Gateway:
      return palette.mode_gateway;
    case ModeId::Proxy:
      return palette.mode_proxy;
  }
  // A value outside the four cases ends here; show_taskbar_badge_ then takes 0.
  return std::nullopt;
}

}  // namespace kv::editor
