#pragma once
// The editor's process entry: options, usage text, device list, logging and registries, the
// start-up configuration, and the shell's construction, run and destruction.
//
//   StartupOptions, parse_startup_options   the command line
//   EditorAppIdentity, EditorCapabilities   the product's fixed texts and the build's offer
//   EditorConfig                            what the shell is built from
//   editor_main                             the start-up sequence; returns the exit code

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/devices/device_profile.h"
#include "kv/runtime/mode_id.h"
#include "kv/runtime/zeva_server_settings.h"

namespace kv::editor {

inline constexpr std::string_view kEditorVersion = "1.0.1";

struct StartupOptions {
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<bool> log_frames;
  std::string log_level = "info";
  std::string device_path;
  std::string device_name = "msr1a";
  bool list_devices = false;
  bool help = false;
  std::string file_path;
  std::optional<kv::runtime::ModeId> workspace;
};

struct EditorAppIdentity {
  std::string_view app_id;
  std::string_view display_name;
  std::string_view full_name;
  std::string_view tagline;
  std::string_view description;
  std::string_view about_title;
  std::string_view about_window_id;
  std::string_view developer_name;
  std::string_view developer_contact;
  std::string_view company;
  std::string_view legal_notice;
  std::string_view app_data_folder;
  std::string_view app_user_model_id;
  std::string_view app_user_model_id_again;
  std::string_view exe_name;
  std::string_view icon_path;
  std::string_view icon_path_again;
  std::string_view about_image_path;
  std::string_view about_image_path_again;
  std::string_view project_filter;
  std::string_view diagnostics_title;
};

// The one identity of the product.
const EditorAppIdentity& app_identity();

struct EditorCapabilities {
  std::vector<kv::runtime::ModeId> modes = {
      kv::runtime::ModeId::Simulation, kv::runtime::ModeId::Replay, kv::runtime::ModeId::Gateway,
      kv::runtime::ModeId::Proxy};
  // 0: default workspace; 1: restore the last workspace; 2: workspace-switch actions;
  // 3: animation panel allowed; 4..8 carried along.
  std::array<std::uint8_t, 9> flags = {2, 1, 1, 1, 1, 1, 1, 1, 1};

  kv::runtime::ModeId default_workspace() const {
    return static_cast<kv::runtime::ModeId>(flags[0]);
  }
  bool offers(kv::runtime::ModeId mode) const;
};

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

// Throws std::invalid_argument on a bad command line (its message is the text shown after
// "fatal: "). Parsing runs to the end before any option takes effect.
StartupOptions parse_startup_options(int argc, const char* const* argv);

std::string usage_text();
// Every profile name, one a line.
std::string device_list_text();

// The emulated server's settings at start-up: zeva_server.json (or its defaults, host
// "127.0.0.1") over the configuration's, then --host, --port and --log when given. No fallback
// ports yet: the network start adds them.
kv::runtime::ZevaServerSettings startup_server_settings(const StartupOptions& options);

// Where the platform would give the process its shell identity; nothing to do on this one.
void set_app_user_model_id(const EditorAppIdentity& identity);

// The console is standard output and standard error on this platform.
bool attach_console();
void show_info(std::string_view text, bool console);
void show_error(std::string_view text, bool console);

// The start-up sequence; returns the process exit code.
int editor_main(int argc, const char* const* argv, bool console);

}  // namespace kv::editor
