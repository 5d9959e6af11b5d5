#pragma once

#include <atomic>

namespace kv::devices {

// The emulated scanner's run-time flags, owned by the runtime pipeline and shared by pointer
// with the device, its commands, the simulation and the server lifecycle.
struct DeviceState {
  // Set by BM and the streaming commands, cleared by QT; single scans need it.
  std::atomic<bool> laser_on{false};
  // Set by a confirmed RB. The server lifecycle takes it with one exchange to false
  // (take_reboot_request), so a request is acted on exactly once.
  std::atomic<bool> reboot_requested{false};

  bool take_reboot_request() { return reboot_requested.exchange(false); }
};

// The runtime's name for the same pair of flags.
using DeviceControlFlags = DeviceState;

}  // namespace kv::devices
