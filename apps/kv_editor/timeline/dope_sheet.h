#pragma once
// The dope sheet: the animation panel's list of timeline rows with one track per row, where
// the active action's keys are selected, dragged in whole frames, boxed, cut, copied, pasted,
// deleted and re-interpolated, and channels muted, soloed, locked, hidden and collapsed.
//
// UI thread only, drawn into the current window's content region.

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <imgui.h>

#include "kv/animation/animation_model.h"
#include "view_models/animation_panel_view_model.h"

namespace kv::editor {

enum class DopeSheetMode : std::int32_t {
  idle = 0,
  key_pressed = 1,
  dragging_keys = 2,
  box_pending = 3,
  box_selecting = 4
};

struct DopeSheetInteraction {
  DopeSheetMode mode = DopeSheetMode::idle;
  ImVec2 press{0.0F, 0.0F};
  bool press_shift = false;
  bool press_ctrl = false;
  KeyframeRef pressed_key;
  std::unordered_map<KeyframeRef, float, KeyframeRefHash> drag_origins;
  float drag_delta = 0.0F;
  KeyframeSelection selection_snapshot;
  std::vector<KeyframeRef> last_box_hits;

  void reset();
};

// One key that takes clicks, where it was drawn this frame.
struct DopeSheetKeyHit {
  KeyframeRef ref;
  ImVec2 pos;
};

// What the dope sheet keeps between frames, kept by its owner for as long as the sheet is
// drawn: the press, drag or box under way, the keys that took clicks in the last drawing, and
// whether that drawing had the keyboard.
struct DopeSheetState {
  DopeSheetInteraction interaction;
  std::vector<DopeSheetKeyHit> hits;
  bool has_keyboard = false;
  // The GUI frame of the last drawing: a sheet not drawn since (the "Curves" tab shown, the
  // panel hidden) has no keyboard.
  int keyboard_frame = -1;
};

void draw_dope_sheet(DopeSheetState& sheet, AnimationPanelViewModel& vm);

// True while the dope sheet's window has the keyboard (focused, no text field active) as of its
// drawing in the current GUI frame: the keys it acts on are then not the canvas's.
bool dope_sheet_has_keyboard(const DopeSheetState& sheet);
// Whether the dope sheet acts on this key press (GuiKey index) with these modifiers.
bool dope_sheet_takes_key(int key, bool ctrl, bool alt);

// Frames between labelled ticks and between minor ticks (0: none) for a range.
struct DopeSheetRulerSteps {
  std::int64_t label_step = 1;
  std::int64_t minor_step = 0;
};
DopeSheetRulerSteps dope_sheet_ruler_steps(std::int64_t start, std::int64_t end);

// Calls `tick` (frame, x) for frames start, start + step, ... up to end that are at least a
// pixel apart on a `width`-px axis from `left`: a range far wider than the axis visits at most
// one tick per pixel column instead of every frame.
void visit_dope_sheet_ticks(std::int64_t start, std::int64_t end, std::int64_t step, float left,
                            float width, const std::function<void(std::int64_t, float)>& tick);

// The range "Fit" gives for the action's keys: floor of the earliest and ceil of the latest,
// end at least start + 1, both clamped into 32 bits; none without keys.
std::optional<std::pair<std::int32_t, std::int32_t>> dope_sheet_fit_range(
    const animation::Action& action);

}  // namespace kv::editor
