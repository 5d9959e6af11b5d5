// The gateway workspace's connection pane and the emulated server's pane in the left pane.

#include <imgui.h>

#include "panels/connection_workspace.h"
#include "panels/server_log_panels.h"
#include "shell/editor_frame.h"
#include "shell/editor_shell.h"
#include "shell/panel_view_models.h"

namespace kv::editor {

void EditorShell::draw_connection_view_() {
  if (view_models_->connection)
    draw_connection_workspace(frame_->network_config, *view_models_->connection, density_());
}

void EditorShell::draw_server_view_() {
  if (view_models_->server) draw_server_panel(*view_models_->server);
  draw_server_diagnostics_();
}

}  // namespace kv::editor
