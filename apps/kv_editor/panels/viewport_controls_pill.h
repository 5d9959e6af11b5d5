#pragma once
// The pill of view buttons at the canvas viewport's top-right corner: it only reports which
// button was clicked; the shell carries the action out. UI thread only.

namespace kv::editor {

struct ViewportPillContext {
  float right = 0.0F;  // the viewport's right edge, screen px
  float top = 0.0F;    // its top edge
  bool can_undo = false;
  bool can_redo = false;
};

// Each set only in the frame its button was clicked.
struct ViewportPillResult {
  bool undo = false;
  bool redo = false;
  bool zoom_in = false;
  bool zoom_out = false;
  bool fit = false;
  bool maximize = false;
};

inline constexpr float kViewportPillWidth = 217.0F;
inline constexpr float kViewportPillHeight = 38.0F;

ViewportPillResult draw_viewport_controls_pill(const ViewportPillContext& context);

}  // namespace kv::editor
