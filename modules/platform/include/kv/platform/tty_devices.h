#pragma once
// The serial devices the kernel lists in its tty class folder (/sys/class/tty).

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kv::platform {

struct TtyDevice {
  std::string name;         // the entry's name, which is also its name under /dev ("ttyUSB0")
  std::string description;  // what the hardware calls itself, or its driver's name; may be empty
};

// The entries of `root` (normally /sys/class/tty) that stand for serial hardware: those with a
// device link, less the unused placeholder ports a serial driver registers (type 0), in the
// folder's order. When the folder cannot be read the list is empty and ec says why.
std::vector<TtyDevice> list_tty_devices(const std::filesystem::path& root, std::error_code& ec);

}  // namespace kv::platform
