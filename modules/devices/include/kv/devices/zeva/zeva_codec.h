#pragma once

// Server half of the Zeva wire codec: checksums, 6-bit character fields, checksummed lines and
// the data blocks of scan replies. Everything appends to a caller's buffer, keeps no state,
// accepts any input and never throws for it.
//
// Wire summary: a reply is the echo line, the status line, data lines, then one empty line.
// A checked line is its text, the checksum character ((sum of bytes) & 0x3F) + 0x30, LF.
// Values are written 6 bits a character, most significant first, each group + 0x30.
//
// Sections: primitives; lines and status replies; scan data blocks; streamed scan frames.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kv/devices/scan_frame.h"

namespace kv::devices::zeva {

using Buffer = std::vector<char>;

inline constexpr std::uint32_t kIoWordMask = 0x3FFFF;      // 18 bits per I/O word
inline constexpr std::uint32_t kTimestampMask = 0xFFFFFF;  // time stamps wrap at 24 bits
inline constexpr std::size_t kBlockLineChars = 64;        // data characters that close a block line
inline constexpr std::uint16_t kDefaultIntensity = 2000;  // stands in when a scan has none

// The scanner's 18-bit input and output words. With no I/O source connected both are all
// ones, which is also the default.
struct IoFrame {
  std::uint32_t inputs = kIoWordMask;
  std::uint32_t outputs = kIoWordMask;

  // As one 64-bit word, inputs in the low half.
  std::uint64_t packed() const noexcept {
    return (static_cast<std::uint64_t>(outputs) << 32) | inputs;
  }
  static IoFrame from_packed(std::uint64_t word) noexcept {
    return IoFrame{static_cast<std::uint32_t>(word), static_cast<std::uint32_t>(word >> 32)};
  }

  friend bool operator==(const IoFrame&, const IoFrame&) = default;
};

// Four one-byte flags of a stream: [0] always 1, [1] multi-echo, [2] intensity, [3] always 0.
using StreamKind = std::array<std::uint8_t, 4>;

// ---- primitives ----

// ((sum of the bytes) & 0x3F) + 0x30.
char checksum_char(std::string_view text) noexcept;
// Three characters of the low 18 bits of `value`.
void append_encoded3(Buffer& buffer, std::uint32_t value);
// Four characters of the low 24 bits of `value`.
void append_encoded4(Buffer& buffer, std::uint32_t value);
// 6-bit decoding of up to 5 characters; characters outside '0'..'o' wrap silently.
std::uint32_t decode_chars(std::string_view chars) noexcept;
// True when every character lies in '0'..'o'.
bool is_encoded_text(std::string_view chars) noexcept;

// ---- lines and status replies ----

// text, checksum, LF.
void append_checked_line(Buffer& buffer, std::string_view text);
// The low 24 bits of `milliseconds` as 4 characters, checksum, LF.
void append_timestamp_line(Buffer& buffer, std::uint32_t milliseconds);
// Inputs then outputs, each clamped to 0x3FFFF and written as 3 characters; checksum; LF.
void append_io_line(Buffer& buffer, std::uint32_t inputs, std::uint32_t outputs);
// "key:value" (given without the ";"), ";", the checksum of the field text alone, LF.
void append_info_field(Buffer& buffer, std::string_view field);
// A whole status-only reply: the echo (LF added when missing), status line, empty line.
std::vector<char> make_status_reply(std::string_view echo, std::string_view status);

// ---- scan data blocks ----

// Whole 3-character values; a line closes once it holds 64 or more characters (66 when full).
void encode_distance_block(Buffer& buffer, std::span<const std::uint16_t> distances);
// Whole 6-character pairs, as many as the shorter span; lines close as for distances.
void encode_distance_intensity_block(Buffer& buffer, std::span<const std::uint16_t> distances,
                                     std::span<const std::uint16_t> intensities);
// Echoes joined by "&", at most three a step, slot 0 even for count 0; lines cut at exactly
// 64 characters, so a value may straddle two lines.
void encode_multiecho_block(Buffer& buffer, std::span<const EchoRecord> echoes);
// As encode_multiecho_block, every echo written as distance then intensity.
void encode_multiecho_intensity_block(Buffer& buffer, std::span<const EchoRecord> echoes);

// The scan's own intensities, or 2000 for each step with a distance and 0 for the others.
std::vector<std::uint16_t> intensities_or_default(const ScanResult& scan);

// Character-at-a-time writer of multi-echo blocks.
struct BlockWriter {
  // Appends `c` to `pending`; at 64 characters writes it as a checked line and empties it.
  static void put(Buffer& buffer, std::string& pending, char c);
};

// ---- streamed scan frames ----

// One streamed frame: echo LF; "00" when `last_frame` else "99"; the I/O line when `with_io`;
// the time stamp (timestamp_ns / 1e6); the data block chosen by kind[1] and kind[2]; LF.
std::vector<char> encode_stream_frame(const StreamKind& kind, std::string_view echo,
                                      const ScanResult& scan, bool last_frame, const IoFrame& io,
                                      bool with_io);

}  // namespace kv::devices::zeva
