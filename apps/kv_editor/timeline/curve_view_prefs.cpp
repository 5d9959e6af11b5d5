/*
 * Copies the curve editor's manual flags and axis ranges between the live view state and the saved
 * preferences. Loading checks each axis on its own, while saving writes the state through
 * unchecked, so a bad range is caught at the next load.
 */
#include "timeline/curve_view_prefs.h"

#include <cmath>

namespace kv::editor {
namespace {

bool ordered(float lo, float hi) { return std::isfinite(lo) && std::isfinite(hi) && lo < hi; }

}  // namespace

void apply_curve_view_prefs(CurveViewState& state, const EditorPrefs& prefs) {
  const CurveViewState defaults;
  state.manual_time = prefs.animation_curve_manual_time;
  state.manual_value = prefs.animation_curve_manual_value;
  // Both ends fall back together: a saved 50 to 50, or one NaN end, gives both default times and
  // leaves the value axis alone.
  const bool times = ordered(prefs.animation_curve_t_min, prefs.animation_curve_t_max);
  state.t_min = times ? prefs.animation_curve_t_min : defaults.t_min;
  state.t_max = times ? prefs.animation_curve_t_max : defaults.t_max;
  const bool values = ordered(prefs.animation_curve_v_min, prefs.animation_curve_v_max);
  state.v_min = values ? prefs.animation_curve_v_min : defaults.v_min;
  state.v_max = values ? prefs.animation_curve_v_max : defaults.v_max;
}

void fill_curve_view_prefs(const CurveViewState& state, EditorPrefs& prefs) {
  prefs.animation_curve_manual_time = state.manual_time;
  prefs.animation_curve_manual_value = state.manual_value;
  prefs.animation_curve_t_min = state.t_min;
  prefs.animation_curve_t_max = state.t_max;
  prefs.animation_curve_v_min = state.v_min;
  prefs.animation_curve_v_max = state.v_max;
}

}  // namespace kv::editor
