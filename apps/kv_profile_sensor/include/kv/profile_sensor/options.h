#pragma once
// The profiling tool's command line.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "kv/devices/scan_mode.h"

namespace kv::profile_sensor {

inline constexpr std::string_view kVersion = "1.0.1";

struct Options {
  std::string host = "192.168.0.10";
  std::uint16_t port = 10940;
  std::string baseline_device_name = "msr1a";
  std::filesystem::path output;
  std::int32_t timeout_ms = 5000;
  kv::devices::ScanMode mode{1, 0, 0, 0};
  bool help = false;
  bool list_devices = false;
};

// md, me, nd, ne or their long names, any case; throws std::invalid_argument otherwise.
kv::devices::ScanMode parse_mode(std::string_view text);
// "Distance", "Distance + intensity", "Multi-echo" or "Multi-echo + intensity".
std::string_view mode_name(const kv::devices::ScanMode& mode);
// Reads every argument after the program name; throws std::invalid_argument at the first error.
Options parse_options(int argc, const char* const* argv);
void print_usage(std::ostream& out);

}  // namespace kv::profile_sensor
