#pragma once
// The emulated server's pane: where it listens, its frame limit and wire trace, whether it
// listens or reboots, and the editor's recent log lines. UI thread.

namespace kv::editor {

class ServerViewModel;

void draw_server_panel(ServerViewModel& vm);
void draw_log_panel(ServerViewModel& vm);

}  // namespace kv::editor
