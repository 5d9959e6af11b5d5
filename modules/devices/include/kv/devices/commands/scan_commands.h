#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kv/core/time_source.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/gateway_records.h"
#include "kv/devices/scan_clock.h"
#include "kv/devices/scan_frame.h"
#include "kv/devices/zeva/zeva_codec.h"

namespace kv::devices::zeva {

struct StreamArgs {
  std::uint16_t start = 0;
  std::uint16_t end = 0;
  std::uint8_t cluster = 0;
  std::uint8_t interval = 0;
  std::uint16_t count = 0;
};

// The 13 argument digits of a streaming command (start 4, end 4, cluster 2, interval 1,
// count 2) with a window that ends at or after its start and within the last step (the
// override's end step when there is one). False, with `out` unspecified, otherwise.
bool parse_stream_args(std::string_view args, const DeviceProfile& profile,
                       const GatewayGeometry* geometry_override, StreamArgs& out);

// Status replies that echo the request only up to its first LF (a CR before it dropped).
std::vector<char> make_no_scan_reply(std::string_view frame);    // "20"
std::vector<char> make_laser_off_reply(std::string_view frame);  // "0A"
std::vector<char> make_io_status_reply(std::string_view frame, std::string_view status,
                                       const IoFrame& io);

// How long a reply must be held so that it leaves after the scan boundary the rotor has only
// just passed: the time-source instant of the next boundary, or nothing when the reply may go
// at once (measured rotor, rotor at rest, rotor far enough past the window end, or a clock
// that does not read the steady clock, so a test's hand-moved clock never makes a reply wait).
std::optional<std::int64_t> scan_boundary_hold(const ScanClock& clock,
                                               const kv::core::TimeSource& time_source);

// How long a reply carrying `scan` must be held so that it never leaves before the scan's
// stamp (a scan published ahead of its boundary): the stamp, never more than `cap` from now, or
// nothing when the stamp has come or the clock cannot be waited for.
std::optional<std::int64_t> scan_stamp_hold(const ScanResult& scan,
                                            const kv::core::TimeSource& time_source,
                                            std::chrono::nanoseconds cap);

}  // namespace kv::devices::zeva
