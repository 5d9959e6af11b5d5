// The runtime's update check in the window: the banner draws what the runtime's record holds,
// rebuilt when the runtime says it changed, and the About dialog reads the last status that
// reached the UI thread.

#include <string>

#include "panels/about_dialog.h"
#include "runtime/editor_runtime.h"
#include "services/about_update_view.h"
#include "shell/editor_frame.h"
#include "shell/editor_shell.h"
#include "shell/panel_view_models.h"

namespace kv::editor {

void EditorShell::refresh_about_update_() {
  if (!view_models_->about) return;
  AboutDialogState& about = *view_models_->about;
  if (about.open_request && !frame_->about_request_seen) frame_->about_open = true;
  frame_->about_request_seen = about.open_request;
  UpdateHandOff& updates = runtime_->updates();
  if (!updates.controller() || updates.check_in_flight()) {
    about.kind = updates.controller() ? AboutUpdateKind::checking : AboutUpdateKind::disabled;
    about.latest_version.clear();
    about.release_notes_summary.clear();
    about.release_notes_url.clear();
  } else {
    to_about_update_view(updates.status(), about);
  }
  // Set once while a controller exists, not every frame.
  if (updates.controller() && !about.check_now) {
    about.check_now = [this] { runtime_->updates().check_now(); };
  } else if (!updates.controller() && about.check_now) {
    about.check_now = nullptr;
  }
}

}  // namespace kv::editor
