/*
 * Turns the command line into one checked Options value and holds the usage text. parse_options
 * walks the arguments once: flags are noted on the spot, other options take the next argument as
 * their value, and numbers and the mode go through leading_int and parse_mode. Bad input is
 * reported by throwing std::invalid_argument, which run_program prints after "fatal: " with exit
 * code 1. Whether --output was given is checked by the caller, not here.
 */
#include "kv/profile_sensor/options.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace kv::profile_sensor {
namespace {

// The leading decimal integer: blanks and a sign first, anything after the digits ignored.
std::optional<std::int32_t> leading_int(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  std::size_t digits = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is. The
    // limit is one above the 32-bit maximum, since 2147483648 is still valid behind a minus sign.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  if (negative) value = -value;
  // Without a minus sign 2147483648 is one too large; with it the value is now the 32-bit minimum
  // and passes.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

// Letter case is ignored by lowering a copy first. In the returned values the second number
// switches multi-echo on and the third intensity, so "NE" gives {1, 1, 1, 0}.
kv::devices::ScanMode parse_mode(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "md" || lower == "distance") return {1, 0, 0, 0};
  if (lower == "me" || lower == "distance-intensity") return {1, 0, 1, 0};
  if (lower == "nd" || lower == "multiecho") return {1, 1, 0, 0};
  if (lower == "ne" || lower == "multiecho-intensity") return {1, 1, 1, 0};
  throw std::invalid_argument("--mode must be one of: md|me|nd|ne");
}

std::string_view mode_name(const kv::devices::ScanMode& mode) {
  if (mode.intensity) return mode.multi_echo ? "Multi-echo + intensity" : "Distance + intensity";
  return mode.multi_echo ? "Multi-echo" : "Distance";
}

// A repeated option keeps its last value. Parsing goes on after --help, so a bad argument behind
// it still throws.
Options parse_options(int argc, const char* const* argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      continue;
    }
    if (arg == "--list-devices") {
      options.list_devices = true;
      continue;
    }
    // Names are checked before the value is looked for, so an unknown last argument is reported as
    // unknown, not as lacking a value.
    if (arg != "--host" && arg != "--port" && arg != "--baseline-device-name" &&
        arg != "--output" && arg != "--timeout-ms" && arg != "--mode") {
      throw std::invalid_argument("unknown argument: " + arg);
    }
    if (i + 1 >= argc) throw std::invalid_argument("missing value for " + arg);
    const std::string value = argv[++i];
    if (arg == "--host") {
      options.host = value;
    } else if (arg == "--baseline-device-name") {
      options.baseline_device_name = value;
    } else if (arg == "--output") {
      options.output = std::filesystem::path(value);
    } else if (arg == "--port") {
      const auto port = leading_int(value);
      if (!port) throw std::invalid_argument("--port must be an integer: " + value);
      // The range check comes before the narrowing below; 70000 cast to 16 bits would become 4464.
      if (*port < 1 || *port > 65535) {
        throw std::invalid_argument("--port must be in [1, 65535]: " + value);
      }
      options.port = static_cast<std::uint16_t>(*port);
    } else if (arg == "--timeout-ms") {
      const auto timeout = leading_int(value);
      if (!timeout) throw std::invalid_argument("--timeout-ms must be an integer: " + value);
      if (*timeout < 1) throw std::invalid_argument("--timeout-ms must be > 0");
      options.timeout_ms = *timeout;
    } else {
      // Only --mode is left here, because the name check above let no other option through. A new
      // option needs an entry in both places.
      options.mode = parse_mode(value);
    }
  }
  return options;
}

void print_usage(std::ostream& out) {
  out << "kv_profile_sensor " << kVersion << "\n"
      << "Usage: kv_profile_sensor [--host <ip>] [--port <p>] [--mode <md|me|nd|ne>]\n"
      << "                         [--baseline-device-name <name>] --output <path.json>\n"
      << "                         [--timeout-ms <ms>] [--list-devices] [--help]\n"
      << "  --host                  Sensor host (default: 192.168.0.10)\n"
      << "  --port                  Sensor port (default: 10940)\n"
      << "  --mode                  Continuous mode used during handshake: md|me|nd|ne\n"
      << "  --baseline-device-name  Built-in profile used as baseline (default: msr1a)\n"
      << "  --output                Destination JSON file (required unless --list-devices)\n"
      << "  --timeout-ms            Handshake timeout in milliseconds (default: 5000)\n"
      << "  --list-devices          Print built-in baseline names and exit\n"
      << "  -h, --help              Show help\n";
}

}  // namespace kv::profile_sensor
