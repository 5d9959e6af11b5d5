// What the shell builds over the runtime's services at the end of "Building services…", and
// lets go of before those services go.

#include "shell/editor_shell.h"

namespace kv::editor {

void EditorShell::build_shell_services_() {
  unsafe_scripts_.reset();
  if (runtime_.document_service() != nullptr && runtime_.pipeline_service() != nullptr) {
    unsafe_scripts_ = std::make_unique<UnsafeScriptsViewModel>(*runtime_.document_service(),
                                                               *runtime_.pipeline_service());
  }
  install_lua_row_slots_();  // Lua workbench
  make_viewport_model_();
  make_scene_models_();
  make_curve_view_();  // Animation curve editor
}

void EditorShell::release_shell_services_() {
  curve_view_.reset();  // Animation curve editor: it points at the animation view model
  release_scene_models_();
  unsafe_scripts_.reset();
}

}  // namespace kv::editor
