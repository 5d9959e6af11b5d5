/*
 * Fills in the application identity and the emulated server's defaults, which listen on all IPv4
 * interfaces.
 */
#include "runtime/editor_config.h"

namespace kv::editor {

EditorConfig::EditorConfig() : identity(app_identity()) {
  server.host = "0.0.0.0";
  server.port = 10940;
  server.max_frame_bytes = 8192;
  server.max_write_queue_bytes = 1048576;
  server.wire_trace = false;
  server.port_fallback_count = 0;
}

}  // namespace kv::editor
