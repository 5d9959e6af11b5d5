#pragma once
// The warning about the document's Lua stages that ask for the unsafe standard library: the
// modal "Unsafe scripts detected" with one line for each stage, "Disable all" and "Dismiss".
// It draws only; the view model carries the answers out. UI thread only.

#include "view_models/unsafe_scripts_view_model.h"

namespace kv::editor {

inline constexpr const char* kUnsafeScriptsPopup = "Unsafe scripts detected";

// Once per frame: shows the modal while the view model lists stages, and hands it the answer.
// True while it is shown.
bool draw_unsafe_scripts_dialog(UnsafeScriptsViewModel& model);

}  // namespace kv::editor
