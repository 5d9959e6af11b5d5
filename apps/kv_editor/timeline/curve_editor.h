#pragma once
// The animation panel's curve editor: every visible animatable track of the active action as a
// value-over-time curve, with a channel list (mute, solo), a scrubbing ruler, zoom, pan and
// automatic fitting, key selection and dragging, Bezier tangent editing, inserting keys on a
// curve, keyboard re-interpolation and deletion, and a one-line key inspector.
//
//   CurveViewState               the view, the drag and the last drawing's rows and keyboard,
//                                kept by the shell for the editor's lifetime
//   draw_animation_curve_editor  one frame of the editor
//   nice_grid_step, visit_curve_ticks, order_curve_range, visible_curve_bounds, end_curve_drag
//
// UI thread only, drawn into the current window's content region.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "kv/animation/animation_model.h"
#include "view_models/animation_panel_view_model.h"

namespace kv::editor {

enum class CurveDragKind : std::int32_t {
  none = 0,
  move_key = 1,
  left_tangent = 2,
  right_tangent = 3,
  pan = 4
};

inline constexpr std::uint32_t kNoCurveDragEntity = 0xFFFFFFFFU;

// One animatable track of the active action, in drawing order.
struct CurveEditorRow {
  std::uint32_t entity = 0;
  std::uint32_t property_id = 0;
  const animation::PropertyDescriptor* descriptor = nullptr;
  bool visible = true;
  bool locked = false;
};

// What one drawing of the editor leaves for the next and for the shell's key routing.
struct CurveEditorFrame {
  // Whether the drawing had the keyboard, and in which GUI frame: an editor not drawn since
  // (the "Dope Sheet" tab shown, the panel hidden) has none.
  bool has_keyboard = false;
  int keyboard_frame = -1;
  // Reused every frame: the rows and the one point buffer every segment is built in.
  std::vector<CurveEditorRow> rows;
  std::vector<std::uint32_t> entities;
  std::vector<ImVec2> points;
};

struct CurveViewState {
  AnimationPanelViewModel* view_model = nullptr;
  // While false the range follows the curves.
  bool manual_time = false;
  bool manual_value = false;
  float t_min = 0.0F;  // frames
  float t_max = 100.0F;
  float v_min = -1.0F;
  float v_max = 1.0F;
  CurveDragKind drag_kind = CurveDragKind::none;
  std::uint32_t drag_entity = kNoCurveDragEntity;
  std::uint32_t drag_property = 0;
  std::uint64_t drag_index = 0;
  animation::Keyframe drag_key;       // as it was when the drag began
  std::array<float, 2> pan_anchor{};  // time, value under the mouse when the pan began
  std::array<float, 4> pan_view{};    // t_min, t_max, v_min, v_max when the pan began
  CurveEditorFrame last_frame;
};

void draw_animation_curve_editor(AnimationPanelViewModel& vm, CurveViewState& state);

// About an eighth of `span`, rounded to 1, 2 or 5 times a power of ten; 1 for a span that is
// not positive and finite.
double nice_grid_step(double span);

// Calls `tick` with the multiples of `step` from floor(lo / step) × step while not beyond
// hi + 0.001, counted by whole index from a double start so that a step below the float
// spacing of the range still ends; when there would be more ticks than `pixels`, only every
// n-th is visited so that at most one falls on each pixel.
void visit_curve_ticks(double lo, double hi, double step, double pixels,
                       const std::function<void(double)>& tick);

// Puts [lo, hi] in order and widens it to at least 0.001 (or, where the floats are too coarse
// for that, to the next float). False, leaving the outputs alone, when an end is not finite or
// does not fit a float.
bool order_curve_range(double lo, double hi, float& out_lo, float& out_hi);

// The extent of the keys of the visible animatable tracks; keys that are not finite are left
// out.
struct CurveBounds {
  bool any = false;
  float t_min = 0.0F;
  float t_max = 0.0F;
  float v_min = 0.0F;
  float v_max = 0.0F;
};
CurveBounds visible_curve_bounds(const animation::Action& action, const CurveViewState& state,
                                 const animation::PropertyRegistry& properties);

// Ends a key or tangent drag as one undoable step ("Move keyframe", "Edit tangents"); a pan
// commits nothing. Then clears the drag fields.
void end_curve_drag(CurveViewState& state);

// True while the curve editor's window has the keyboard (focused, no text field active) as of
// its last drawing with `state` in the current GUI frame.
bool curve_editor_has_keyboard(const CurveViewState& state);
// Whether the curve editor acts on this key press (GuiKey index): the canvas must not get it.
bool curve_editor_takes_key(int key);

}  // namespace kv::editor
