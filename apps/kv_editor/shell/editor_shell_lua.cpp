// The Lua rows' slots: the frame that "Capture" takes, the file dialogs of "Save" and "Load",
// and the document's opt-in to the unsafe standard library. They point into the shell, so they
// are emptied before the services they read go away.

#include "runtime/editor_runtime.h"
#include "shell/editor_frame.h"
#include "shell/editor_shell.h"
#include "widgets/lua_row.h"

namespace kv::editor {

void EditorShell::install_lua_row_slots_() {
  LuaRowContext& rows = frame_->lua_rows;
  rows.frame_source = [this]() -> const kv::devices::ScanFrame* {
    return runtime_->scan_stream() ? runtime_->scan_stream()->current() : nullptr;
  };
  rows.dialogs = runtime_->file_dialogs();
  rows.unsafe_opt_in = [this] {
    return runtime_->pipeline_service() != nullptr &&
           runtime_->pipeline_service()->unsafe_scripts_allowed();
  };
}

void EditorShell::release_lua_row_slots_() {
  LuaRowContext& rows = frame_->lua_rows;
  rows.frame_source = nullptr;
  if (rows.dialogs == runtime_->file_dialogs()) rows.dialogs = nullptr;
  rows.unsafe_opt_in = nullptr;
}

}  // namespace kv::editor
