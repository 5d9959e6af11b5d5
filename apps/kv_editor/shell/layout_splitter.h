#pragma once
// The draggable bar between the two children of a layout split. Its drags run through the
// interaction router, so they keep the pointer outside the window and end or cancel from
// outside; a drag past a limit holds the pointer at the limit.

#include <imgui.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "settings/panel_layout.h"
#include "shell/interaction_router.h"

namespace kv::editor {

struct SplitterStyle {
  float thickness = 8.0F;
  float line_thickness = 1.0F;
  // 0 stands for the GUI theme's colour.
  std::uint32_t fill_color = 0;
  std::uint32_t fill_hovered_color = 0;
  std::uint32_t fill_active_color = 0;
  std::uint32_t line_color = 0;
  std::uint32_t line_active_color = 0;
};

struct SplitterResult {
  bool hovered = false;
  bool active = false;
  bool changed = false;
};

// The bars' drags that ended and whose bar has not reported the change yet, by bar id. One per
// router, owned beside it and living as long as it: a drag's end reaches it from the router.
struct SplitterDrags {
  std::unordered_map<std::string, bool> finished;
};

// `id` must stay valid while a drag runs: it keys the drag in the router. `size` is updated in
// place during a drag and must outlive it.
SplitterResult render_splitter(InteractionRouter& router, SplitterDrags& drags,
                               ImDrawList* draw_list, const char* id, SplitterAxis axis,
                               ImVec2 corner, float length, float& size, float min_size,
                               float max_size, float reset_size, bool inverted,
                               const SplitterStyle& style);

}  // namespace kv::editor
