#pragma once

// Requests the client half sends to a real scanner. Requests carry no checksum.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "kv/devices/zeva/zeva_codec.h"

namespace kv::devices::zeva {

// The decimal text of `value`, left-padded with '0' to at least `width` ("%0*d": a negative
// value keeps its '-', a wider value is not cut; a width below 1 pads nothing).
void append_zero_padded(Buffer& buffer, std::int32_t value, std::int32_t width);

struct ScanRequestParams {
  std::int32_t start_step = 0;
  std::int32_t end_step = 0;
  std::int32_t cluster = 0;
  std::int32_t interval = 0;
  std::int32_t count = 0;
  bool streaming = false;
  bool multiecho = false;  // ignored when `io` is set
  bool intensity = false;
  bool io = false;
};

// The two command letters, start (4 digits), end (4), cluster (2), interval (1), count (2), LF.
std::vector<char> build_scan_request(const ScanRequestParams& params);

// The two command letters build_scan_request chooses for these flags.
std::array<char, 2> scan_request_command(const ScanRequestParams& params) noexcept;

struct IpChangeAddresses {
  std::array<std::uint8_t, 4> address{};  // dotted order, first octet first
  std::array<std::uint8_t, 4> netmask{};
  std::array<std::uint8_t, 4> gateway{};
};

// "$IP", the twelve octets as three digits each, LF: 40 bytes.
std::vector<char> build_ip_change_request(const IpChangeAddresses& addresses);

// The client's time-adjust exchange: TM0, TM1 (send time recorded), TM2. The gateway moves
// `state` from 1 to 2 and from 3 to 4 as the replies arrive.
struct TimeSyncSequence {
  static constexpr std::uint8_t kStart = 0;
  static constexpr std::uint8_t kTm0Sent = 1;
  static constexpr std::uint8_t kReadyForTm1 = 2;
  static constexpr std::uint8_t kTm1Answered = 3;
  static constexpr std::uint8_t kDone = 4;

  std::uint8_t state = kStart;
  std::optional<std::int64_t> tm1_sent;  // steady-clock ns at which TM1 went out
  std::int64_t offset_ms = 0;
  std::int64_t round_trip_ms = 0;

  // The next request, empty when none is due; TM1 records the steady clock's now.
  std::vector<char> next_request();
  // The same with the caller's clock reading, in nanoseconds.
  std::vector<char> next_request(std::int64_t now_ns);
};

}  // namespace kv::devices::zeva
