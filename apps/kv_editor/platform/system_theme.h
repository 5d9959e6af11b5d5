#pragma once
// The system's light or dark appearance. SDL2 has no query for it and X11 has no standard
// setting, so the answer here is always unknown, which the theme treats as dark. Kept as a seam
// so the theme's rule for each answer stays testable.

#include <cstdint>

namespace kv::editor {

enum class SystemTheme : std::uint8_t { unknown = 0, light = 1, dark = 2 };

// The system theme as the window layer reports it: unknown on this platform.
SystemTheme query_system_theme();

}  // namespace kv::editor
