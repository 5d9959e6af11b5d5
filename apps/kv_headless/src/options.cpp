/*
 * Turns the command line into an Options value and supplies the help text. One pass over the
 * arguments sets flags directly, while an option that takes a value consumes the following
 * argument as well. String values are stored through a pointer to the matching field, and the port
 * takes its own path through a numeric check. Input that can't be accepted ends the parse with
 * std::invalid_argument, so a caller gets either a complete Options or an exception.
 */
#include "kv/headless/options.h"

#include <stdexcept>
#include <string>

#include "kv/core/strings.h"

namespace kv::headless {
namespace {

// std::stoi's rules (leading blanks and a sign accepted, conversion stops at the first other
// character) so that the port text reads the same as it always has; only the range is ours.
std::uint16_t parse_port(const std::string& text) {
  int value = 0;
  try {
    value = std::stoi(text);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("--port must be an integer: " + kv::core::clip_for_message(text));
  } catch (const std::out_of_range&) {
    throw std::invalid_argument("--port must be an integer: " + kv::core::clip_for_message(text));
  }
  // Checked while still an int, because the cast below would wrap: 70000 would become 4464. Zero
  // is refused too.
  if (value < 1 || value > 65535) {
    throw std::invalid_argument("--port must be in [1, 65535]: " +
                                kv::core::clip_for_message(text));
  }
  return static_cast<std::uint16_t>(value);
}

// The field a value option fills, or null when the argument is not a value option.
std::string* value_target(Options& options, std::string_view arg) {
  // The pointer refers into the caller's Options, so it is valid only as long as that object. A
  // string option added here gets its value handling from parse_options without further code
  // there.
  if (arg == "--host") return &options.host;
  if (arg == "--log-level") return &options.log_level;
  if (arg == "--device") return &options.device_path;
  if (arg == "--device-name") return &options.device_name;
  if (arg == "--scenario") return &options.scenario_path;
  if (arg == "--transformer-config") return &options.transformer_config_path;
  return nullptr;
}

}  // namespace

// Help does not stop the loop, so "--help --bogus" still throws. When an option is repeated, the
// last value wins.
Options parse_options(int argc, const char* const* argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      continue;
    }
    if (arg == "--log") {
      options.log_frames = true;
      continue;
    }
    if (arg == "--list-devices") {
      options.list_devices = true;
      continue;
    }
    if (arg == "--allow-unsafe-lua") {
      options.allow_unsafe_lua = true;
      continue;
    }
    std::string* target = value_target(options, arg);
    // The port has no string field to point to, so a null target is accepted for it alone and
    // later selects the numeric branch.
    if (target == nullptr && arg != "--port") {
      throw std::invalid_argument("unknown argument: " + kv::core::clip_for_message(arg));
    }
    if (i + 1 >= argc) {
      throw std::invalid_argument("missing value for " + arg);
    }
    // The increment happens in the condition, before either branch reads argv[i], and keeps the
    // loop from treating the value as an option.
    const std::string value = argv[++i] != nullptr ? argv[i] : "";
    if (target == nullptr) {
      options.port = parse_port(value);
      // Records that the port was given explicitly, which the value alone can't show when it
      // equals the default.
      options.port_given = true;
    } else {
      *target = value;
      if (arg == "--host") {
        options.host_given = true;
      }
    }
  }
  return options;
}

std::string usage_text() {
  std::string text = "kv_headless ";
  text += kProgramVersion;
  // Option names and defaults are literal text here, so a change to the parser needs a matching
  // edit.
  text +=
      "\n"
      "Usage: kv_headless [--scenario <path.json>]\n"
      "                   [--host <addr>] [--port <p>] [--log-level <lvl>]\n"
      "                   [--device <profile.json> | --device-name <name>]\n"
      "                   [--list-devices]\n"
      "  --scenario       path to a scenario JSON (scene + sensor + motor + net)\n"
      "  --host           listen address (default: 0.0.0.0; scenario wins if unset)\n"
      "  --port           listen port    (default: 10940; scenario wins if unset)\n"
      "  --log-level      trace|debug|info|warn|error|critical (default: info)\n"
      "  --log            log every RX/TX frame on the ZEVA TCP server\n"
      "                   with microsecond timing (for debugging Lookwell etc.)\n"
      "  --device         path to a DeviceProfile JSON file (ignored with --scenario)\n"
      "  --device-name    built-in profile name (ignored with --scenario)\n"
      "  --transformer-config <path.json>\n"
      "                   array of transformer specs to install on the chain.\n"
      "                   Overrides the scenario's `transformers` block if both are set.\n"
      "  --list-devices   print built-in profile names and exit\n"
      "  -h, --help       show this help\n"
      "  --allow-unsafe-lua  let Lua stages that ask for it use io, os, require and load\n";
  return text;
}

}  // namespace kv::headless
