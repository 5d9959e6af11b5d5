#pragma once
// The command line of kv_headless.
//
//   kProgramVersion  the version that --help and the start-up line report
//   Options          every option with its default
//   parse_options    argv to Options; throws std::invalid_argument with the message printed
//                    after "fatal: "
//   usage_text       what --help writes to standard output

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::headless {

inline constexpr std::string_view kProgramVersion = "1.0.1";

struct Options {
  std::string host = "0.0.0.0";
  std::uint16_t port = 10940;
  // Whether the command line named them; a scenario's network block fills only what was not.
  bool host_given = false;
  bool port_given = false;
  std::string log_level = "info";
  bool log_frames = false;
  std::string device_path;
  std::string device_name = "msr1a";
  std::string scenario_path;
  std::string transformer_config_path;
  bool list_devices = false;
  bool help = false;
  // --allow-unsafe-lua: Lua stages whose file asks for the unsafe standard library get it.
  // Without it every script runs sandboxed, whatever a scenario or chain file says.
  bool allow_unsafe_lua = false;
};

// argv[0] is skipped; arguments are compared byte for byte. A value option takes the next
// argument whatever it looks like. The first bad argument throws std::invalid_argument.
Options parse_options(int argc, const char* const* argv);

// "kv_headless <version>" and the usage block, every line ended by a line feed.
std::string usage_text();

}  // namespace kv::headless
