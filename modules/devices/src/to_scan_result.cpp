/*
 * Flattens a decoded scan into a ScanResult, with 16-bit distances and, for multi-echo data, one
 * three-slot record per step.
 */
#include <algorithm>

#include "kv/devices/stream_hub.h"

namespace kv::devices {
namespace {

std::uint16_t distance_of(const zeva::DecodedRange& range) {
  // The error is an optional, so a stored code of 0 counts as an error too.
  if (range.error) return 0;
  // Saturates rather than wraps: 70000 becomes 65535, where the bare cast would give 4464.
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(range.distance_mm, 65535));
}

}  // namespace

ScanResult to_scan_result(const zeva::DecodedScan& decoded) {
  ScanResult out;
  out.distances.reserve(decoded.ranges.size());
  for (const auto& range : decoded.ranges) out.distances.push_back(distance_of(range));
  out.intensities = decoded.intensities;
  out.echoes.reserve(decoded.echoes.size());
  for (const auto& step : decoded.echoes) {
    EchoRecord record;
    for (std::size_t k = 0; k < 3; ++k) {
      record.distance[k] = distance_of(step.echo[k]);
      record.intensity[k] = step.intensity[k];
    }
    record.count = step.count;
    out.echoes.push_back(record);
  }
  return out;
}

}  // namespace kv::devices
