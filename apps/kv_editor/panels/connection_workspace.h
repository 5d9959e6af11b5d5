#pragma once
// The gateway workspace's connection pane: the connect form (endpoint, acquisition, the last
// error and diagnostics), a Cancel while a link is being made, and the streaming controls
// (network settings, acquisition, disconnect, diagnostics copy, sensor reboot). UI thread.

#include <array>
#include <string>

#include "kv/devices/gateway_records.h"
#include "ui/display_density.h"

namespace kv::editor {

class ConnectionViewModel;

// The Network config section's edit buffers. Every draw of the workspace shares the one its
// owner hands down (the shell's lives as long as the program), so a half-typed address
// survives the section closing and the workspace switching.
struct NetworkConfigBuffers {
  std::array<char, 32> address{};
  std::array<char, 32> netmask{};  // "255.255.255.0" at first
  std::array<char, 32> gateway{};
  // The host the buffers were last seeded for.
  std::string seeded_host;
  bool seeded = false;

  NetworkConfigBuffers();
};

void draw_connection_workspace(NetworkConfigBuffers& buffers, ConnectionViewModel& vm,
                               ui::DisplayDensity density);

// The reboot confirmation while it is open; true in the frame the user confirmed.
bool draw_reboot_confirm();

// The fan a step window covers: "—" below two steps per revolution, "full <deg>° fan" for the
// whole valid range, else "~<deg>° fan"; degrees are steps x 360 / steps per revolution.
std::string scan_fan_text(const kv::devices::GatewayGeometry& geometry);
// "<f> Hz · <ms> ms / scan" for a rotor speed of at least 1 rpm, else "—".
std::string scan_rate_text(int rpm);

}  // namespace kv::editor
