/*
 * Turns the tty devices found under a sysfs directory into port entries, each a /dev path with a
 * tidied description, sorted by path. Descriptions pass through the same helper that strips a
 * trailing COM suffix; extracting that suffix is a separate text function the listing does not
 * use. No state is kept between calls.
 */
#include "kv/network/serial_port_list.h"

#include <algorithm>
#include <system_error>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/platform/tty_devices.h"

namespace kv::network {

std::vector<SerialPortInfo> list_serial_ports() { return list_serial_ports("/sys/class/tty"); }

std::vector<SerialPortInfo> list_serial_ports(const std::filesystem::path& sys_class_tty) {
  std::error_code ec;
  const auto devices = kv::platform::list_tty_devices(sys_class_tty, ec);
  if (ec) {
    kv::core::logger()->warn("listing serial ports in {} failed: error {}",
                             kv::core::escape_for_log(sys_class_tty.string()), ec.value());
    // The caller gets an empty list, just as when there are no devices; only the log tells the two
    // apart.
    return {};
  }
  std::vector<SerialPortInfo> out;
  out.reserve(devices.size());
  for (const auto& device : devices) {
    if (device.name.empty()) continue;
    out.push_back({"/dev/" + device.name, serial_port_description(device.description)});
  }
  // Plain string order, so /dev/ttyUSB10 comes before /dev/ttyUSB2.
  std::sort(out.begin(), out.end(),
            [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.port < b.port; });
  return out;
}

std::string extract_com_port(std::string_view name) {
  const auto open = name.rfind('(');
  const auto close = name.rfind(')');
  // Also rejects a last ')' that precedes the last '(', which would make the length below wrap
  // around.
  if (open == std::string_view::npos || close == std::string_view::npos || open > close) return {};
  const auto inner = name.substr(open + 1, close - open - 1);
  // At least one character must follow the prefix: "Adapter (com3)" gives "com3" with its case
  // kept, "(COM)" gives nothing.
  if (inner.size() < 4 || kv::core::to_lower_ascii(inner.substr(0, 3)) != "com") return {};
  return std::string(inner);
}

std::string serial_port_description(std::string_view name) {
  std::string_view text = name;
  auto cut = std::string_view::npos;
  if (text.size() >= 5) cut = text.rfind(" (COM");
  if (cut == std::string_view::npos && text.size() >= 4) cut = text.rfind("(COM");
  // Everything from the last match on is dropped: "USB Serial (COM3)" becomes "USB Serial". Unlike
  // the extraction above, this match is case-sensitive.
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace kv::network
