#pragma once

// One scan as it travels through the system, and the frame a scan hub publishes it in.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kv::devices {

// Values of ScanResult::status.
inline constexpr std::uint8_t kScanStatusOk = 0;
inline constexpr std::uint8_t kScanStatusNoData = 1;      // the source had nothing to deliver
inline constexpr std::uint8_t kScanStatusIncomplete = 2;  // fewer or more steps than asked for

// Up to three echoes of one step. Slots at and beyond `count` are zero.
struct EchoRecord {
  std::array<std::uint16_t, 3> distance{};  // mm; 0 for an empty slot
  std::array<std::uint16_t, 3> intensity{};
  std::array<std::pair<float, float>, 3> position{};  // (x, y) as the producer defines it
  std::uint8_t count = 0;                             // echoes present, 0..3

  friend bool operator==(const EchoRecord&, const EchoRecord&) = default;
};

// One scan; a deep-copying value type.
struct ScanResult {
  std::vector<std::uint16_t> distances;      // mm per step; 0 = no valid return
  std::vector<std::uint16_t> intensities;    // per step; empty when the source has none
  std::vector<EchoRecord> echoes;            // per step; empty without multi-echo
  std::vector<std::uint32_t> step_times_us;  // per step offset from scan start; may be empty
  std::int64_t timestamp_ns = 0;             // capture time on the producer's time source
  std::optional<std::uint32_t> sensor_timestamp_ms;  // the scanner's own stamp, when known
  std::uint8_t status = kScanStatusOk;

  friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

// A scan as published on a hub.
struct ScanFrame {
  std::int32_t source_id = 0;        // the producer, fixed when its publisher was set
  std::uint64_t scan_sequence = 0;   // the producer's own counter from 1; kept on republish
  std::uint64_t frame_sequence = 0;  // assigned by the hub at publication, from 1 per hub
  ScanResult result;

  friend bool operator==(const ScanFrame&, const ScanFrame&) = default;
};

}  // namespace kv::devices
