#pragma once
// What the editor's runtime is built from: the device profile, the emulated server's settings,
// the start-up file and workspace, and the application's identity. The command line fills it
// (shell/editor_startup.h); the runtime and the shell both read it.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "kv/devices/device_profile.h"
#include "kv/runtime/mode_id.h"
#include "kv/runtime/zeva_server_settings.h"
#include "platform/editor_app_identity.h"

namespace kv::editor {

struct EditorConfig {
  EditorConfig();

  std::int32_t window_width = 1280;
  std::int32_t window_height = 720;
  kv::devices::DeviceProfile profile;
  kv::runtime::ZevaServerSettings server;
  std::filesystem::path prefs_path;
  std::filesystem::path document_path;
  std::optional<kv::runtime::ModeId> initial_workspace;
  EditorAppIdentity identity;
  EditorCapabilities capabilities;
};

}  // namespace kv::editor
