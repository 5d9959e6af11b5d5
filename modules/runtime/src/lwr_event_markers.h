#pragma once
// The event markers of a recording's kvEventMarkers section, read straight off their JSON text.

#include <cstdint>
#include <string_view>
#include <vector>

#include "kv/replay/lwr_recording.h"

namespace kv::replay::detail {

enum class MarkersRead : std::uint8_t {
  read,         // the text is a JSON array: its object elements are the markers
  not_markers,  // not valid JSON, or not an array: no markers
  over_budget,  // the markers would take more than the budget; reading stopped there
};

// The markers of `json` into `out` (emptied first; left empty unless the result is `read`).
// Each element of the top-level array that is an object is a marker; its members "id", "kind",
// "label", "severity" and "wall_time" are its texts when they are texts, else empty;
// "sensor_uptime_ms" (its low 32 bits) and "frame_index" are its numbers when they are
// integers that are not negative, else 0; the last of a repeated member counts. Validity is
// JSON's (RFC 8259 with a leading UTF-8 byte-order mark skipped and a NUL after the value
// ending the text). The markers' list and texts take no more than `budget` bytes as
// lwr_marker_bytes counts them; nothing else is allocated but a stack of one bit per open
// array or object, counted with them: a document of the text would cost tens of times its
// size, and a long run of blanks before a fault a general reader's copies of that run.
MarkersRead read_event_markers(std::string_view json, std::uint64_t budget,
                               std::vector<LwrRecording::EventMarker>& out);

}  // namespace kv::replay::detail
