#pragma once

#include <cstdint>
#include <string>

#include "kv/devices/zeva/zeva_codec.h"

namespace kv::devices {

// The settings of one session's stream.
struct StreamRequest {
  zeva::StreamKind kind{1, 0, 0, 0};  // [1] multi-echo, [2] intensity
  // The frames' echo without the remaining count: two letters, then start, end, cluster and
  // interval as "%04u%04u%02u%01u".
  std::string echo_prefix;
  std::uint16_t start = 0;
  std::uint16_t end = 0;
  std::uint8_t cluster = 1;   // steps per group; 0 counts as 1
  std::uint8_t interval = 0;  // boundaries to leave out between two frames
  // Frames still to schedule; 0 streams without end; -1 once the last one is scheduled.
  std::int32_t count = 0;
  // Hub bookkeeping.
  std::uint8_t skip = 0;       // boundaries still to leave out before the next frame
  std::int32_t notify_id = 0;  // the session's notification id; 0 for none
  std::uint64_t serial = 0;    // tells a replaced stream's late notifications and frames apart
  // I/O words carried by MF and MG frames.
  zeva::IoFrame io{0, 0};
  bool with_io = false;
};

}  // namespace kv::devices
