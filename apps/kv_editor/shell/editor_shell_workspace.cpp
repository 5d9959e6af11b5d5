// Boot steps of the shell: the system settings, and "Loading workspace…" (the workspace the
// editor opens in, the canvas view preferences, the file named on the command line); and the
// sole sensor's range the canvas asks for.

#include "platform/system_settings_source.h"
#include "runtime/editor_runtime.h"
#include "shell/editor_shell.h"
#include "shell/workspace_boot.h"

namespace kv::editor {

void EditorShell::apply_system_settings_(const shell::SystemSettingsSnapshot& snapshot) {
  // High contrast first, then the system's light or dark when the choice follows it. There is
  // no animation policy or window chrome on this platform to hand the rest to.
  theme_.on_system_settings(snapshot);
}

void EditorShell::load_workspace_() {
  if (runtime_->pipeline_service()) {
    const auto mode = choose_startup_workspace(runtime_->config().capabilities,
                                               runtime_->config().initial_workspace,
                                               runtime_->editor_prefs().last_active_mode);
    if (mode != runtime_->pipeline_service()->mode())
      (void)runtime_->pipeline_service()->request_mode(mode, false);
  }
  apply_canvas_view_prefs(runtime_->editor_prefs(), canvas_view_settings_());
  canvas_view_prefs_applied_ = true;
  load_startup_file_();
}

void EditorShell::load_startup_file_() {
  open_startup_file(runtime_->config().document_path, runtime_->document_service(),
                    runtime_->replay_service(), runtime_->toasts());
}

std::optional<float> EditorShell::sole_sensor_max_range_m_() const {
  if (!runtime_->profile_library()) return std::nullopt;
  return sole_sensor_max_range_m(runtime_->registry(), *runtime_->profile_library());
}

kv::scene::GridSettings& EditorShell::canvas_view_settings_() { return runtime_->document().grid; }

void EditorShell::saved_canvas_view_prefs_(EditorPrefs& p) const {
  // Until the preferences reached the view settings, those settings hold nothing of the user's:
  // what was loaded is written back.
  kv::scene::GridSettings view = runtime_->document().grid;
  if (!canvas_view_prefs_applied_) apply_canvas_view_prefs(runtime_->editor_prefs(), view);
  store_canvas_view_prefs(view, p);
}

}  // namespace kv::editor
