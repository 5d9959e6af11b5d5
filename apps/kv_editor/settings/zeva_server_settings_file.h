#pragma once
// zeva_server.json: the emulated server's settings as the editor reads them at start-up. The
// editor never writes the file.

#include "kv/runtime/zeva_server_settings.h"

namespace kv::editor {

// Reads zeva_server.json in the application-data folder over the defaults (host "127.0.0.1",
// port 10940, 8192, 1048576, no wire trace). Never fails: a missing file gives the defaults
// silently; malformed JSON or a "version" other than 1 gives them with a warning.
kv::runtime::ZevaServerSettings load_zeva_server_settings();

}  // namespace kv::editor
