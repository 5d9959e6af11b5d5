#pragma once
// The curve editor's view state as the editor preferences save it. UI thread only.

#include "settings/editor_prefs.h"
#include "timeline/curve_editor.h"

namespace kv::editor {

// The manual flags and the ranges as saved. A range that is not in order (its minimum not
// below its maximum) keeps the view's default of 0 to 100 frames or -1 to 1.
void apply_curve_view_prefs(CurveViewState& state, const EditorPrefs& prefs);
void fill_curve_view_prefs(const CurveViewState& state, EditorPrefs& prefs);

}  // namespace kv::editor
