#include "kv/platform/tty_devices.h"

#include <fstream>

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

// The first line of a small attribute file, trimmed; empty when it cannot be read. Reads at
// most a few hundred bytes: attribute files are short, whatever the folder holds.
std::string read_attribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  char buf[256];
  in.read(buf, sizeof buf);
  std::string text(buf, static_cast<std::size_t>(in.gcount()));
  if (const auto eol = text.find('\n'); eol != std::string::npos) text.resize(eol);
  const auto first = text.find_first_not_of(" \t\r\v\f");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\v\f");
  return text.substr(first, last - first + 1);
}

// What the hardware behind a tty calls itself: a USB product string found on the device or
// one of its parents (the interface, then the USB device), else the interface's own text,
// else the driver's name.
std::string describe_device(const fs::path& device_link) {
  std::error_code ec;
  const auto device = fs::canonical(device_link, ec);
  if (ec) return {};
  fs::path dir = device;
  for (int level = 0; level < 4 && dir.has_relative_path(); ++level) {
    if (auto product = read_attribute(dir / "product"); !product.empty()) return product;
    dir = dir.parent_path();
  }
  if (auto interface = read_attribute(device / "interface"); !interface.empty()) return interface;
  const auto driver = fs::canonical(device / "driver", ec);
  if (!ec) return driver.filename().string();
  return {};
}

}  // namespace

std::vector<TtyDevice> list_tty_devices(const fs::path& root, std::error_code& ec) {
  ec.clear();
  std::vector<TtyDevice> out;
  fs::directory_iterator it(root, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const auto entry = it->path();
    std::error_code entry_ec;
    // Consoles, virtual terminals and pseudo-terminals have no device behind them.
    if (!fs::is_directory(entry / "device", entry_ec)) continue;
    // A serial driver registers placeholder ports with no hardware behind them as type 0.
    if (read_attribute(entry / "type") == "0") continue;
    out.push_back({entry.filename().string(), describe_device(entry / "device")});
  }
  // A folder that fails half-way is reported as failed, not as a shorter list.
  if (ec) out.clear();
  return out;
}

}  // namespace kv::platform
