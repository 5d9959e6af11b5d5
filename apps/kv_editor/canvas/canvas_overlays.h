#pragma once
// What the editor draws over the canvas after the scene and the scans: shape labels, the
// hovered entity's name, the picked scan step's marker and read-out card, the tooltip of the
// step under the pointer and the paused badge. Each reads the canvas's viewport view model and
// draws with the GUI in window pixels; none changes the scene. UI thread only.

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <kv/core/vec2.h>

#include "canvas/scene_entity_drawing.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/scan_frame.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {

struct HudCard {
  CanvasRect rect;
  std::vector<std::string> lines;
  std::function<void()> on_close;
  // What floats over the canvas (the tool strip, the viewport controls): the card moves beside
  // or below each of them rather than under it.
  std::vector<CanvasRect> keep_clear;
};

// "PAUSED · frame #%llu", with " · %d" and the playhead's offset when it is not 0.
std::string format_paused_badge(std::uint64_t version, int offset);
// "X %lld  Y %lld mm": the world position in whole millimetres.
std::string format_hover_position(kv::core::Vec2 world);
// The step card's lines: "Step %u", "Angle %.2f deg" and one "E%d %u mm  I%d %u" per echo.
std::vector<std::string> step_hud_lines(const StepReadout& readout);

// A box's top-left corner kept 4 px inside the canvas (the left and top edges win when the box
// is wider or taller than the canvas).
ImVec2 clamp_box_into_canvas(ImVec2 top_left, ImVec2 size, const CanvasRect& canvas);

// The world point of a step's first echo: the echo record's when the scan carries one per
// step, else from the distance along the step's beam from the sensor pose.
std::optional<kv::core::Vec2> scan_step_world_point(const kv::devices::ScanResult& scan,
                                                    std::size_t index, const SensorPose2D& pose,
                                                    const kv::devices::DeviceProfile& profile);
// The marker's weight: ln(1 + I/100) / ln(1 + S/100) within 0.08..1 (0.08 when S gives no
// scale).
float step_intensity_weight(float intensity, float scale);

// Draws the card; false when there are no lines or the rectangle is empty.
bool draw_hud_card(const HudCard& card);

void draw_obstacle_labels(ViewportViewModel& viewport);
void draw_hover_name_label(ViewportViewModel& viewport);
void draw_selected_step_marker(ViewportViewModel& viewport);
// The read-out box avoids the `keep_clear` rectangles when it can.
void draw_scan_hover_tooltip(ViewportViewModel& viewport,
                             const std::vector<CanvasRect>& keep_clear = {});
void draw_scan_step_hud(ViewportViewModel& viewport,
                        const std::vector<CanvasRect>& keep_clear = {});
void draw_paused_badge(ViewportViewModel& viewport);

// Every overlay and both legends, in their drawing order; the pointer's read-out and the step
// card keep clear of the `keep_clear` rectangles (what floats over the canvas).
void draw_canvas_overlays(ViewportViewModel& viewport,
                          const std::vector<CanvasRect>& keep_clear = {});

}  // namespace kv::editor
