// The animation curve editor in the shell: one view state for the editor's lifetime, drawn in
// the animation panel's "Curves" tab and saved with the editor preferences.

#include "shell/editor_shell_curve_editor.h"

#include <cmath>

#include "platform/gui_keys.h"
#include "shell/editor_shell.h"

namespace kv::editor {
namespace {

bool ordered(float lo, float hi) { return std::isfinite(lo) && std::isfinite(hi) && lo < hi; }

}  // namespace

void apply_curve_view_prefs(CurveViewState& state, const EditorPrefs& prefs) {
  const CurveViewState defaults;
  state.manual_time = prefs.animation_curve_manual_time;
  state.manual_value = prefs.animation_curve_manual_value;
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

bool curve_editor_keeps_event(const SDL_Event& event) {
  if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return false;
  if (!curve_editor_has_keyboard()) return false;
  const GuiKey key = imgui_key_from_sdl(event.key.keysym.sym);
  return key != GuiKey::None && curve_editor_takes_key(static_cast<int>(key));
}

void EditorShell::make_curve_view_() {
  if (!animation_model_) return;
  curve_view_ = std::make_unique<CurveViewState>();
  curve_view_->view_model = animation_model_.get();
  apply_curve_view_prefs(*curve_view_, prefs_);
}

void EditorShell::fill_curve_view_prefs_(EditorPrefs& p) const {
  if (curve_view_) {
    fill_curve_view_prefs(*curve_view_, p);
    return;
  }
  // Without the editor, the view as loaded goes back.
  CurveViewState loaded;
  apply_curve_view_prefs(loaded, prefs_);
  fill_curve_view_prefs(loaded, p);
}

void EditorShell::draw_curve_editor_() {
  if (animation_model_ && curve_view_) draw_animation_curve_editor(*animation_model_, *curve_view_);
}

}  // namespace kv::editor
