#pragma once
// The "Canvas" section under the entity inspector: frame history (pause, step, scrub, buffer
// size, CSV export), snap and pick, the polar overlay, how scans are drawn and coloured, zoom.

#include <cstdint>
#include <functional>
#include <optional>

#include "view_models/canvas_camera.h"
#include "view_models/canvas_frame_buffer.h"
#include "kv/scene/project_document.h"
#include "widgets/value_drag.h"

namespace kv::editor {

// The factor of one zoom step.
inline constexpr float kCanvasZoomStep = 1.2F;

// The play/pause and step buttons, the frame label and, while paused, the scrub slider.
// `was_paused` is the pause state at the start of the section.
void draw_canvas_playback_row(CanvasFrameBuffer& frames, bool was_paused);
// The zoom buttons and read-out; steps zoom about the viewport's centre.
void draw_canvas_zoom_row(CanvasCamera& camera, float width, float height);

// `color_range_resets` (may be null) counts the presses of "Reset scale"; the canvas restarts
// its accumulated colour range when it changes.
void draw_canvas_controls(ValueDragContext& drags, kv::scene::GridSettings& view,
                          CanvasCamera& camera, std::optional<std::uint64_t>& selected_step,
                          float width, float height, CanvasFrameBuffer& frames,
                          const std::function<void()>& export_action,
                          std::uint64_t* color_range_resets = nullptr);

// Stores a typed number only when it is finite: the GUI parses every keystroke, and an
// overflowing entry (1e39, forty digits) would reach the project file as null.
bool input_finite_float(const char* id, float& value, const char* format);

}  // namespace kv::editor
