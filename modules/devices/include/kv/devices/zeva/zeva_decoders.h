#pragma once

// Decoders of a real scanner's scan replies, from the data payloads an assembled ZevaReply
// holds. A reply whose structure does not fit gives no result; garbage inside the value text
// decodes to wrapped 6-bit values without error.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/devices/scan_frame.h"
#include "kv/devices/zeva/zeva_codec.h"
#include "kv/devices/zeva/zeva_reply.h"

namespace kv::devices::zeva {

// One decoded distance. The values 0, 0xFFFC, 0xFFFD, 0xFFFE and 0xFFFF are the scanner's
// error codes: they land in `error` with `distance_mm` 0.
struct DecodedRange {
  std::optional<std::uint32_t> error;
  std::uint32_t distance_mm = 0;

  friend bool operator==(const DecodedRange&, const DecodedRange&) = default;
};

// One decoded multi-echo step. Slots from `count` on repeat the last echo read.
struct DecodedEchoStep {
  std::array<DecodedRange, 3> echo{};
  std::array<std::uint16_t, 3> intensity{};
  std::uint8_t count = 0;  // echoes read, 1..3

  friend bool operator==(const DecodedEchoStep&, const DecodedEchoStep&) = default;
};

struct DecodedScan {
  std::uint32_t timestamp = 0;             // 24-bit milliseconds
  std::vector<DecodedRange> ranges;        // per step: the only or the first echo
  std::vector<std::uint16_t> intensities;  // per step, intensity variants only
  std::vector<DecodedEchoStep> echoes;     // per step, multi-echo variants only
  IoFrame io{};                            // I/O variants only
  bool has_io = false;                     // true only from the I/O variants

  friend bool operator==(const DecodedScan&, const DecodedScan&) = default;
};

// The reserved-value rule applied to one decoded 3-character value.
DecodedRange make_range(std::uint32_t value) noexcept;

// Data lines from `first` on, concatenated without separators.
std::string join_data_lines(const std::vector<std::string>& lines, std::size_t first);
// One range per whole 3 characters; 1 or 2 trailing characters are ignored.
std::vector<DecodedRange> decode_range_values(std::string_view text);
// Reads echo `k` of `step` at `pos` (advanced past what was read); false when too few
// characters remain. With intensity, a distance whose intensity is missing does not count.
bool read_echo(std::string_view text, std::size_t& pos, DecodedEchoStep& step, int k,
               bool with_intensity);
// Multi-echo text into steps ("&" joins echoes of a step, at most three).
DecodedScan decode_echo_steps(std::uint32_t timestamp, std::string_view text, bool with_intensity);

// GD and MD replies: time stamp; distances.
std::optional<DecodedScan> decode_distance_reply(const ZevaReply& reply);
// GE and ME: time stamp; distance and intensity pairs.
std::optional<DecodedScan> decode_distance_intensity_reply(const ZevaReply& reply);
// HD and ND: time stamp; multi-echo distances.
std::optional<DecodedScan> decode_multiecho_reply(const ZevaReply& reply);
// HE and NE: time stamp; multi-echo distances with intensities.
std::optional<DecodedScan> decode_multiecho_intensity_reply(const ZevaReply& reply);
// GF and MF: I/O line; time stamp; distances.
std::optional<DecodedScan> decode_io_distance_reply(const ZevaReply& reply);
// GG and MG: I/O line; time stamp; distance and intensity pairs.
std::optional<DecodedScan> decode_io_distance_intensity_reply(const ZevaReply& reply);

}  // namespace kv::devices::zeva
