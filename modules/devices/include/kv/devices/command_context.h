#pragma once

#include <cstdint>
#include <optional>

#include "kv/core/time_source.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/device_state.h"
#include "kv/devices/gateway_records.h"
#include "kv/devices/info_overrides.h"
#include "kv/devices/stream_request.h"
#include "kv/devices/zeva/zeva_codec.h"
#include "kv/simulation/scan_hub.h"

namespace kv::devices {
class IDeviceBehavior;
struct ScanClock;
class StreamHub;
}  // namespace kv::devices

namespace kv::devices::zeva {

// What the device hands a command for one request; lives only for that call of execute.
struct CommandContext {
  const DeviceProfile* profile = nullptr;             // never null
  IDeviceBehavior* behavior = nullptr;                // never null
  const kv::core::TimeSource* time_source = nullptr;  // never null
  DeviceState* device_state = nullptr;                // never null
  const ScanClock* scan_clock = nullptr;              // never null when execute is called
  StreamHub* stream_hub = nullptr;                    // null: streaming commands do not subscribe
  std::uint64_t session = 0;
  kv::simulation::SnapshotHandle scans;
  const InfoOverrides* info_overrides = nullptr;       // VV, PP and II only
  const GatewayGeometry* geometry_override = nullptr;  // window-bounded scan commands only
  IoFrame io{};                                        // 0x3FFFF words when no provider
  std::uint32_t external_source = 0;

  // What a command asks of the device beyond its reply bytes. The device, not the command,
  // waits and subscribes, so that a wait delays only this session's reply (never the thread
  // that serves every session) and a stream's frames can never overtake the reply that
  // accepted it.
  struct Deferred {
    // Hold the reply until this steady-clock instant (nanoseconds since its epoch).
    std::optional<std::int64_t> hold_until_steady_ns;
    // Subscribe the session with this request right after its reply has been queued.
    std::optional<StreamRequest> subscribe;
    // Raise the device's reboot request once the reply is on its way to the client: the
    // server drops every session when it sees the request, and a reply still held back then
    // would never be written.
    bool reboot = false;
  } deferred;
};

}  // namespace kv::devices::zeva
