// The gateway workspace's connection pane and the emulated server's pane in the left pane.

#include <imgui.h>

#include "panels/connection_workspace.h"
#include "panels/server_log_panels.h"
#include "shell/editor_shell.h"

namespace kv::editor {

void EditorShell::draw_connection_view_() {
  if (connection_vm_) draw_connection_workspace(frame_.network_config, *connection_vm_, density_());
}

void EditorShell::draw_server_view_() {
  if (server_vm_) draw_server_panel(*server_vm_);
  draw_server_diagnostics_();
}

}  // namespace kv::editor
