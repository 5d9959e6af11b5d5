#pragma once
// The question asked before unsaved work would be closed or replaced: a modal in the middle of
// the window with "Save", "Don't Save" and "Cancel". It draws only; the guard decides what each
// answer does. UI thread only.

#include "view_models/unsaved_changes_guard.h"

namespace kv::editor {

// The modal's GUI identifier; it has no title bar, the question is its text.
inline constexpr const char* kUnsavedChangesPopup = "##unsaved_changes";

// Once per frame: shows the modal while the guard asks, and hands it the answer.
void draw_unsaved_changes_dialog(UnsavedChangesGuard& guard);

}  // namespace kv::editor
