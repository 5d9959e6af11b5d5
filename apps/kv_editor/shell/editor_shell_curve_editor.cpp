// The animation curve editor in the shell: one view state for the editor's lifetime, drawn in
// the animation panel's "Curves" tab and saved with the editor preferences.

#include "shell/editor_shell_curve_editor.h"

#include "shell/editor_shell.h"

namespace kv::editor {

void EditorShell::make_curve_view_() {
  if (!animation_model_) return;
  curve_view_ = std::make_unique<CurveViewState>();
  curve_view_->view_model = animation_model_.get();
  apply_curve_view_prefs(*curve_view_, runtime_.editor_prefs());
}

void EditorShell::fill_curve_view_prefs_(EditorPrefs& p) const {
  if (curve_view_) {
    fill_curve_view_prefs(*curve_view_, p);
    return;
  }
  // Without the editor, the view as loaded goes back.
  CurveViewState loaded;
  apply_curve_view_prefs(loaded, runtime_.editor_prefs());
  fill_curve_view_prefs(loaded, p);
}

void EditorShell::draw_curve_editor_() {
  if (animation_model_ && curve_view_) draw_animation_curve_editor(*animation_model_, *curve_view_);
}

}  // namespace kv::editor
