#pragma once
// The editor's process entry: options, usage text, device list, logging and registries, the
// start-up configuration, and the shell's construction, run and destruction.
//
//   StartupOptions, parse_startup_options   the command line
//   EditorConfig                            what the runtime is built from (runtime/)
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
#include "platform/editor_app_identity.h"
#include "runtime/editor_config.h"

namespace kv::editor {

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
