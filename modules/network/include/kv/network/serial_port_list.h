#pragma once
// The serial ports present on this machine, for the connection and proxy panels to offer.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kv::network {

struct SerialPortInfo {
  std::string port;         // the name the serial client opens ("/dev/ttyUSB0")
  std::string description;  // what the device calls itself, without a trailing port part
};

// The present serial ports, sorted by port in byte order. Never throws: when the system's
// list cannot be read the result is empty and a warning is logged. Blocks while it reads;
// any thread.
std::vector<SerialPortInfo> list_serial_ports();
// The same over another tty class folder (tests give a made-up one).
std::vector<SerialPortInfo> list_serial_ports(const std::filesystem::path& sys_class_tty);

// The port a friendly name carries in its last parentheses ("USB Serial Device (COM3)" gives
// "COM3"): the text between the last "(" and the last ")" when it is at least 4 bytes long and
// begins with COM in any letter case; otherwise empty.
std::string extract_com_port(std::string_view friendly_name);

// A description without its trailing port part (" (COM3)", "(COM3)") and white space around.
std::string serial_port_description(std::string_view friendly_name);

}  // namespace kv::network
