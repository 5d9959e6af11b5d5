#include "panels/unsaved_changes_dialog.h"

#include "panels/question_modal.h"

namespace kv::editor {

void draw_unsaved_changes_dialog(UnsavedChangesGuard& guard) {
  if (!guard.asking()) return;
  const auto answer =
      draw_question_modal(kUnsavedChangesPopup, guard.question(), {"Save", "Don't Save", "Cancel"});
  // Outside the popup: the answer may replace the document or start a file dialog.
  if (!answer) return;
  switch (*answer) {
    case 0:
      guard.save();
      break;
    case 1:
      guard.discard();
      break;
    default:
      guard.cancel();
      break;
  }
}

}  // namespace kv::editor
