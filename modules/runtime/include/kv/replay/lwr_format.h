#pragma once

// The text a recording file is made of, as both recorders write it: the fifteen header fields
// and one record per scan. The wall clock that stamps each record's [logtime] is injectable, so
// a recording's bytes can be reproduced exactly.
//
//   capture_mode_from_scan_mode   which capture mode a scan command records
//   format_header                 the header fields of a scanner
//   format_record / append_record one record of a scan
//   WallClock, format_logtime     the local wall-clock text of a record

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kv/devices/device_profile.h"
#include "kv/devices/gateway_records.h"
#include "kv/devices/scan_frame.h"
#include "kv/devices/scan_mode.h"
#include "kv/replay/lwr_recording.h"

namespace kv::replay {

// Multi-echo modes only for the commands without I/O (those never carry multi-echo); the
// continuous flag plays no part.
CaptureMode capture_mode_from_scan_mode(const kv::devices::ScanMode& mode);

// Steps in a full turn for a resolution in degrees: 360 / resolution in single precision,
// rounded half away from zero (0.25 gives 1440, 0.36 gives 1000); 0 for a resolution of 0 or
// less, at most 2147483647 so the reader can take it back.
std::uint32_t total_steps_for_resolution(float angular_resolution_deg);

// The fifteen header fields, each key line, value and LF. Firmware, model and serial come from
// the real scanner's identity when there is one, else from the profile.
std::string format_header(const kv::devices::DeviceProfile& profile,
                          const std::optional<kv::devices::GatewayIdentity>& identity,
                          CaptureMode mode);

// Where a record's [logtime] comes from.
struct WallClock {
  // Present system time in 100 ns ticks since 1970.
  std::function<std::int64_t()> now_ticks;
  // Seconds since 1970 as local calendar time; false when they cannot be converted.
  std::function<bool(std::int64_t seconds, std::tm& out)> to_local;
};

// The system clock in the process's time zone.
WallClock system_wall_clock();

// "YYYY-MM-DD hh:mm:ss.mmm" of a time in 100 ns ticks since 1970, in the clock's local time.
std::string format_logtime(std::int64_t ticks, const WallClock& clock);

// One record of a scan, stamped with the system's local wall-clock time now; the payload holds
// the scan's own steps.
std::string format_record(const kv::devices::ScanResult& scan, CaptureMode mode,
                          std::int64_t start_ns, std::uint64_t io);

// Appends one record with the given [logtime] text. The payload holds exactly `steps` tokens:
// a scan with fewer steps is padded with no-return steps and one with more is cut, so that
// every record matches the header's step range and the file stays readable. A capture time
// before start_ns is written as 0; the time stamp wraps at 2^32 ms as a sensor's uptime does.
void append_record(std::string& out, const kv::devices::ScanResult& scan, CaptureMode mode,
                   std::int64_t start_ns, std::uint64_t io, std::string_view logtime,
                   std::size_t steps);

// The I/O word written when a scan came without one: 262143 in both halves.
inline constexpr std::uint64_t kNoIoWord64 =
    (static_cast<std::uint64_t>(kNoIoWord) << 32) | kNoIoWord;

}  // namespace kv::replay
