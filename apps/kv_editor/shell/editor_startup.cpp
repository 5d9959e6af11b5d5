/*
 * Turns the command line into a running editor and an exit code. Arguments are first parsed into a
 * StartupOptions, which editor_main then reads: help and the device list print and leave at once,
 * while a normal start sets up logging, registers the transformers, loads a device profile, layers
 * the server settings and runs the shell. Parsing errors are thrown, and editor_main turns them
 * into a message and exit code 1. The order matters: logging and the registries are in place
 * before the shell is constructed.
 */
#include "shell/editor_startup.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "kv/core/app_data.h"
#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/devices/profile_library.h"
#include "kv/devices/profile_reader.h"
#include "kv/lua/lua_transformer.h"
#include "kv/transformers/builtin_transformers.h"
#include "settings/zeva_server_settings_file.h"
#include "shell/editor_shell.h"

namespace kv::editor {
namespace {

// libstdc++ names only the function in its conversion errors; the editor's messages say what
// went wrong. A value outside 0..65535 is refused rather than cut to its low 16 bits, which
// would serve on a port nobody asked for.
std::uint16_t parse_port(const std::string& value) {
  // Both conversion errors are thrown again under the same type with a fixed text, which
  // editor_main shows after "fatal: ".
  int number = 0;
  try {
    number = std::stoi(value);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stoi argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stoi argument out of range");
  }
  // Without this test 70000 would be cut to 70000 - 65536 = 4464. Port 0 passes.
  if (number < 0 || number > 65535) {
    throw std::out_of_range("port out of range (0 to 65535): " + value);
  }
  return static_cast<std::uint16_t>(number);
}

// Exact and case-sensitive, as the usage text spells them.
std::optional<spdlog::level::level_enum> log_level_named(std::string_view name) {
  if (name == "trace") return spdlog::level::trace;
  if (name == "debug") return spdlog::level::debug;
  if (name == "info") return spdlog::level::info;
  if (name == "warn") return spdlog::level::warn;
  if (name == "error") return spdlog::level::err;
  if (name == "critical") return spdlog::level::critical;
  // An unknown name is no error here: editor_main warns and uses info, so "WARN" or "warning" does
  // not stop the start.
  return std::nullopt;
}

}  // namespace

// Walks the arguments once from index 1, past the program name. A repeated option overwrites the
// earlier value, but a second file path is refused. Besides std::invalid_argument, a port outside
// the range leaves as std::out_of_range.
StartupOptions parse_startup_options(int argc, const char* const* argv) {
  StartupOptions options;
  // Takes i by reference and moves it onto the value, so the loop's own increment then steps past
  // it. The value is taken as it stands, even with a leading dash: "--port -1" reaches parse_port
  // and is refused there for its range.
  const auto value_of = [&](int& i, const std::string& option) -> std::string {
    if (i + 1 >= argc) throw std::invalid_argument("missing value for " + option);
    ++i;
    return argv[i] != nullptr ? argv[i] : "";
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    // Parsing goes on after this, so "--help --bogus" still ends in the unknown argument error
    // rather than the usage text.
    if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--host") {
      options.host = value_of(i, arg);
    } else if (arg == "--port") {
      options.port = parse_port(value_of(i, arg));
    } else if (arg == "--log") {
      options.log_frames = true;
    } else if (arg == "--log-level") {
      options.log_level = value_of(i, arg);
    } else if (arg == "--device") {
      options.device_path = value_of(i, arg);
    } else if (arg == "--device-name") {
      options.device_name = value_of(i, arg);
    } else if (arg == "--list-devices") {
      options.list_devices = true;
    } else if (arg == "--workspace") {
      const std::string value = value_of(i, arg);
      options.workspace = kv::runtime::parse_mode_id(value);
      // Unlike a bad port, an unknown workspace only warns. The option stays empty, which leaves
      // the choice to load_workspace_ in the shell.
      if (!options.workspace) {
        kv::core::logger()->warn("ignoring unknown --workspace value: {}",
                                 kv::core::escape_for_log(value));
      }
    } else if (!arg.empty() && arg[0] == '-') {
      // A leading dash marks an option, so a file whose name starts with one has to be given with
      // a path, such as "./-name".
      throw std::invalid_argument("unknown argument: " + arg);
    } else if (!options.file_path.empty()) {
      throw std::invalid_argument("multiple file paths given; expected at most one: " + arg);
    } else {
      options.file_path = arg;
    }
  }
  return options;
}

std::string usage_text() {
  return "kv_editor " + std::string(kEditorVersion) +
         "\nUsage: kv_editor [--host <addr>] [--port <p>] [--log-level <lvl>] [--log]\n"
         "                 [--device <profile.json> | --device-name <name>]\n"
         "                 [--list-devices] [--workspace simulation|replay|gateway|proxy]\n"
         "                 [<project.lmx | recording.lwr>]\n";
}

// Each name ends with a newline, the last one included; with no profiles the text is empty.
std::string device_list_text() {
  std::string text;
  for (const auto& name : kv::devices::profile::list_profile_names()) {
    text += name;
    text += '\n';
  }
  return text;
}

// Builds the settings in three layers, the later one winning: a port of 9000 in the file and 9100
// from --port give 9100.
kv::runtime::ZevaServerSettings startup_server_settings(const StartupOptions& options) {
  kv::runtime::ZevaServerSettings server = EditorConfig{}.server;
  const auto file_settings = load_zeva_server_settings();
  // Copied field by field, so settings not named here keep EditorConfig's defaults.
  server.host = file_settings.host;
  server.port = file_settings.port;
  server.max_frame_bytes = file_settings.max_frame_bytes;
  server.max_write_queue_bytes = file_settings.max_write_queue_bytes;
  server.wire_trace = file_settings.wire_trace;
  server.port_fallback_count = 0;
  if (options.host) server.host = *options.host;
  if (options.port) server.port = *options.port;
  // The parser only ever stores true here, so --log can turn the trace on but its absence leaves
  // the file's choice alone.
  if (options.log_frames) server.wire_trace = *options.log_frames;
  return server;
}

void set_app_user_model_id(const EditorAppIdentity& /*identity*/) {}

bool attach_console() { return true; }

// Without a console there is nowhere else to show the text on this platform, so both go to
// the standard streams either way.
void show_info(std::string_view text, bool /*console*/) { std::cout << text << std::flush; }

void show_error(std::string_view text, bool /*console*/) { std::cerr << text << std::flush; }

// Runs the whole process inside one try block, so that an exception from parsing, loading or the
// shell becomes a message and exit code 1.
int editor_main(int argc, const char* const* argv, bool console) {
  try {
    EditorCapabilities capabilities;
    kv::core::set_app_data_folder(std::string(app_identity().app_data_folder));
    const StartupOptions options = parse_startup_options(argc, argv);
    // Tested before the device list, so with both options given only the usage text appears. Both
    // exits come before logging is configured and the registries are filled.
    if (options.help) {
      show_info(usage_text(), console);
      return 0;
    }
    if (options.list_devices) {
      show_info(device_list_text(), console);
      return 0;
    }

    kv::core::configure_logging(kv::core::kLogPattern);
    auto level = log_level_named(options.log_level);
    if (!level) {
      std::cerr << "warning: unknown --log-level '" << options.log_level
                << "'; falling back to 'info'\n"
                << std::flush;
      level = spdlog::level::info;
    }
    kv::core::logger()->set_level(*level);
    kv::core::logger()->info("{} {}", app_identity().display_name, kEditorVersion);

    kv::transformers::register_builtin_transformers();
    // Scripts run sandboxed unless the user accepts a project's request for more: the
    // pipeline service withholds the unsafe library until then.
    kv::lua::register_lua_transformer();

    set_app_user_model_id(app_identity());

    EditorConfig config;
    config.identity = app_identity();
    config.capabilities = capabilities;

    // The path wins over the name. The name has a default and so is never empty unless the user
    // passes an empty one, which is why the path is the one tested.
    if (!options.device_path.empty()) {
      auto loaded = kv::devices::profile::load_profile_file(options.device_path);
      if (!loaded) {
        show_error("failed to load device profile: " + loaded.error().message + "\n", console);
        return 1;
      }
      config.profile = std::move(loaded).value();
    } else {
      auto loaded = kv::devices::profile::load_profile_by_name(options.device_name);
      if (!loaded) {
        show_error(loaded.error().message + "\n", console);
        return 1;
      }
      config.profile = std::move(loaded).value();
    }

    config.server = startup_server_settings(options);

    if (!options.file_path.empty()) config.document_path = options.file_path;
    // May be empty; load_workspace_ passes it on to choose_startup_workspace together with the
    // last active mode.
    config.initial_workspace = options.workspace;

    // Declared outside the block so that it outlives the shell, whose destructor runs at the
    // closing brace, before the return.
    int result = 0;
    {
      EditorShell shell(std::move(config));
      result = shell.run();
    }
    return result;
  } catch (const std::exception& e) {
    // Also reached by command line errors: "--port 70000" prints "fatal: port out of range (0 to
    // 65535): 70000".
    show_error("fatal: " + std::string(e.what()) + "\n", console);
    return 1;
  } catch (...) {
    // Something that is not a std::exception still ends with a message, not an abort.
    show_error("fatal: unknown error\n", console);
    return 1;
  }
}

}  // namespace kv::editor
