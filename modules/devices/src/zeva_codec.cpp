/*
 * Writes the text form of the protocol: numbers become printable characters of six bits each, and
 * lines end in a checksum character and a newline. Scan blocks are written in two ways.
 * Fixed-width records go straight into a buffer sized beforehand, while multi-echo steps, whose
 * length varies, pass through a cutter that closes a line whenever it is full. encode_stream_frame
 * puts the pieces together in the order echo, status, optional I/O line, timestamp, block and
 * empty line.
 */
#include "kv/devices/zeva/zeva_codec.h"

#include <algorithm>

namespace kv::devices::zeva {
namespace {

constexpr char kLf = '\n';

// Maps the six bits at `shift` to a character from '0' (0) to 'o' (63). The value 1000 is 15 * 64
// + 40, so shifts 12, 6 and 0 give "0?X".
inline char six_bits(std::uint32_t value, int shift) noexcept {
  return static_cast<char>(((value >> shift) & 0x3F) + 0x30);
}

inline char check_of(unsigned sum) noexcept { return static_cast<char>((sum & 0x3F) + 0x30); }

inline unsigned byte_of(char c) noexcept { return static_cast<unsigned char>(c); }

// Writes the three characters of `value` at `out` and returns their byte sum.
inline unsigned put3(char* out, std::uint32_t value) noexcept {
  out[0] = six_bits(value, 12);
  out[1] = six_bits(value, 6);
  out[2] = six_bits(value, 0);
  return byte_of(out[0]) + byte_of(out[1]) + byte_of(out[2]);
}

// Blocks of fixed-width records (3 or 6 characters a step) close a line once it holds 64 or
// more characters, so full lines carry 66 characters. Writes straight into the buffer: the
// whole block size is known before the first character.
template <std::size_t Width, class RecordAt>
void encode_fixed_block(Buffer& buffer, std::size_t steps, RecordAt record_at) {
  if (steps == 0) return;
  // Rounds up to whole records: 22 steps of 3 characters or 11 of 6, both 66 characters, so a
  // record is never split between lines.
  constexpr std::size_t kPerLine = (kBlockLineChars + Width - 1) / Width;
  const std::size_t lines = (steps + kPerLine - 1) / kPerLine;
  const std::size_t start = buffer.size();
  // Two extra characters a line, for checksum and newline: 25 steps of width 3 take 2 lines and 75
  // + 4 = 79 characters. The write pointer is taken only after this, because resizing can move the
  // storage.
  buffer.resize(start + steps * Width + lines * 2);
  char* out = buffer.data() + start;
  std::size_t step = 0;
  while (step < steps) {
    const std::size_t end = std::min(steps, step + kPerLine);
    unsigned sum = 0;
    for (; step < end; ++step) {
      // record_at must write exactly Width characters at `out` and return their byte sum; the
      // line's checksum and the position of the next record depend on both.
      sum += record_at(step, out);
      out += Width;
    }
    *out++ = check_of(sum);
    *out++ = kLf;
  }
}

// The character stream of a multi-echo block, cut into checked lines of exactly 64.
class LineCutter {
 public:
  explicit LineCutter(Buffer& buffer) : buffer_(buffer) {}

  void put(char c) {
    line_[length_++] = c;
    sum_ += byte_of(c);
    // The cut ignores value boundaries, so an echo may start on one line and end on the next. A
    // reader has to join the lines before decoding.
    if (length_ == kBlockLineChars) flush();
  }

  void put3(std::uint32_t value) {
    put(six_bits(value, 12));
    put(six_bits(value, 6));
    put(six_bits(value, 0));
  }

  void flush() {
    // Keeps a stream that ends exactly on a full line from gaining an extra line with no text and
    // only a checksum.
    if (length_ == 0) return;
    buffer_.insert(buffer_.end(), line_, line_ + length_);
    buffer_.push_back(check_of(sum_));
    buffer_.push_back(kLf);
    length_ = 0;
    sum_ = 0;
  }

 private:
  Buffer& buffer_;
  char line_[kBlockLineChars];
  std::size_t length_ = 0;
  unsigned sum_ = 0;
};

void encode_multiecho(Buffer& buffer, std::span<const EchoRecord> echoes, bool with_intensity) {
  if (echoes.empty()) return;
  // Worst case a step: three echoes of 3 or 6 characters and two "&".
  const std::size_t per_step = with_intensity ? 20 : 11;
  const std::size_t chars = echoes.size() * per_step;
  buffer.reserve(buffer.size() + chars + (chars / kBlockLineChars + 1) * 2);
  LineCutter cutter(buffer);
  for (const EchoRecord& record : echoes) {
    // A count of 0 still writes one echo, so every record yields a step and the later steps keep
    // their index.
    const int count = std::clamp<int>(record.count, 1, 3);
    for (int k = 0; k < count; ++k) {
      if (k > 0) cutter.put('&');
      cutter.put3(record.distance[static_cast<std::size_t>(k)]);
      if (with_intensity) cutter.put3(record.intensity[static_cast<std::size_t>(k)]);
    }
  }
  // Without this the last partial line would be lost, as put() writes out full lines only.
  cutter.flush();
}

inline void append_chars(Buffer& buffer, std::string_view text) {
  buffer.insert(buffer.end(), text.begin(), text.end());
}

}  // namespace

char checksum_char(std::string_view text) noexcept {
  unsigned sum = 0;
  for (char c : text) sum += byte_of(c);
  return check_of(sum);
}

// Three characters carry 18 bits; higher bits of `value` are dropped.
void append_encoded3(Buffer& buffer, std::uint32_t value) {
  const char chars[3] = {six_bits(value, 12), six_bits(value, 6), six_bits(value, 0)};
  buffer.insert(buffer.end(), chars, chars + 3);
}

void append_encoded4(Buffer& buffer, std::uint32_t value) {
  const char chars[4] = {six_bits(value, 18), six_bits(value, 12), six_bits(value, 6),
                         six_bits(value, 0)};
  buffer.insert(buffer.end(), chars, chars + 4);
}

// Adding 0x10 modulo 64 equals subtracting 0x30, so "0?X" gives 0, 15, 40 and thus 1000.
// Characters past the fifth are ignored, which keeps the result within 30 bits. Nothing is
// validated here; is_encoded_text does that.
std::uint32_t decode_chars(std::string_view chars) noexcept {
  std::uint32_t value = 0;
  for (char c : chars.substr(0, 5)) value = (value << 6) | ((byte_of(c) + 0x10) & 0x3F);
  return value;
}

bool is_encoded_text(std::string_view chars) noexcept {
  return std::all_of(chars.begin(), chars.end(), [](char c) { return c >= '0' && c <= 'o'; });
}

// The checksum covers `text` but not the newline. `text` must not point into `buffer`, because the
// reserve can move its storage.
void append_checked_line(Buffer& buffer, std::string_view text) {
  buffer.reserve(buffer.size() + text.size() + 2);
  append_chars(buffer, text);
  buffer.push_back(checksum_char(text));
  buffer.push_back(kLf);
}

void append_timestamp_line(Buffer& buffer, std::uint32_t milliseconds) {
  // Time is masked, so it wraps around, whereas the I/O words below are capped at their maximum.
  const std::uint32_t value = milliseconds & kTimestampMask;
  const char chars[4] = {six_bits(value, 18), six_bits(value, 12), six_bits(value, 6),
                         six_bits(value, 0)};
  append_checked_line(buffer, std::string_view(chars, 4));
}

void append_io_line(Buffer& buffer, std::uint32_t inputs, std::uint32_t outputs) {
  char chars[6];
  put3(chars, std::min(inputs, kIoWordMask));
  put3(chars + 3, std::min(outputs, kIoWordMask));
  append_checked_line(buffer, std::string_view(chars, 6));
}

// The sum leaves out the ';', as checked_payload expects for information replies: the field "A" is
// written as "A;1" and a newline.
void append_info_field(Buffer& buffer, std::string_view field) {
  buffer.reserve(buffer.size() + field.size() + 3);
  append_chars(buffer, field);
  buffer.push_back(';');
  buffer.push_back(checksum_char(field));
  buffer.push_back(kLf);
}

std::vector<char> make_status_reply(std::string_view echo, std::string_view status) {
  std::vector<char> reply;
  reply.reserve(echo.size() + status.size() + 4);
  append_chars(reply, echo);
  // Accepts an echo with or without its newline. "QT" and "00" give the lines "QT" and "00P", then
  // the empty line that ends a reply.
  if (reply.empty() || reply.back() != kLf) reply.push_back(kLf);
  append_checked_line(reply, status);
  reply.push_back(kLf);
  return reply;
}

void encode_distance_block(Buffer& buffer, std::span<const std::uint16_t> distances) {
  encode_fixed_block<3>(buffer, distances.size(),
                        [&](std::size_t i, char* out) { return put3(out, distances[i]); });
}

void encode_distance_intensity_block(Buffer& buffer, std::span<const std::uint16_t> distances,
                                     std::span<const std::uint16_t> intensities) {
  // Steps beyond the shorter of the two lists are not written.
  const std::size_t steps = std::min(distances.size(), intensities.size());
  encode_fixed_block<6>(buffer, steps, [&](std::size_t i, char* out) {
    return put3(out, distances[i]) + put3(out + 3, intensities[i]);
  });
}

void encode_multiecho_block(Buffer& buffer, std::span<const EchoRecord> echoes) {
  encode_multiecho(buffer, echoes, false);
}

void encode_multiecho_intensity_block(Buffer& buffer, std::span<const EchoRecord> echoes) {
  encode_multiecho(buffer, echoes, true);
}

std::vector<std::uint16_t> intensities_or_default(const ScanResult& scan) {
  if (!scan.intensities.empty()) return scan.intensities;
  std::vector<std::uint16_t> out(scan.distances.size());
  std::transform(scan.distances.begin(), scan.distances.end(), out.begin(),
                 [](std::uint16_t d) -> std::uint16_t { return d != 0 ? kDefaultIntensity : 0; });
  return out;
}

void BlockWriter::put(Buffer& buffer, std::string& pending, char c) {
  pending.push_back(c);
  // A tail shorter than a full line stays in `pending` between calls, so the caller has to write
  // it out after the last character.
  if (pending.size() >= kBlockLineChars) {
    append_checked_line(buffer, pending);
    pending.clear();
  }
}

std::vector<char> encode_stream_frame(const StreamKind& kind, std::string_view echo,
                                      const ScanResult& scan, bool last_frame, const IoFrame& io,
                                      bool with_io) {
  // A multi-echo request falls back to the plain distances when the scan carries no echoes.
  const bool multiecho = kind[1] == 1 && !scan.echoes.empty();
  const bool intensity = kind[2] == 1;
  const std::size_t steps = multiecho ? scan.echoes.size() : scan.distances.size();
  const std::size_t per_step = multiecho ? (intensity ? 20 : 11) : (intensity ? 6 : 3);
  const std::size_t data = steps * per_step;

  std::vector<char> frame;
  frame.reserve(echo.size() + 1 + 4 + 8 + 6 + data + (data / kBlockLineChars + 1) * 2 + 1);
  append_chars(frame, echo);
  // The newline is added unconditionally, unlike in make_status_reply, so `echo` must come without
  // one; otherwise an empty line would end the reply right there.
  frame.push_back(kLf);
  append_checked_line(frame, last_frame ? "00" : "99");
  if (with_io) append_io_line(frame, io.inputs, io.outputs);
  append_timestamp_line(frame, static_cast<std::uint32_t>(scan.timestamp_ns / 1'000'000));

  if (intensity) {
    if (multiecho) {
      encode_multiecho_intensity_block(frame, scan.echoes);
    } else if (!scan.intensities.empty()) {
      encode_distance_intensity_block(frame, scan.distances, scan.intensities);
    } else {
      // The default intensities written on the fly, without a per-frame copy.
      const auto& distances = scan.distances;
      encode_fixed_block<6>(frame, distances.size(), [&](std::size_t i, char* out) {
        const std::uint16_t d = distances[i];
        // Follows the same rule as intensities_or_default, a zero distance getting a zero
        // intensity; change both together.
        return put3(out, d) + put3(out + 3, d != 0 ? kDefaultIntensity : 0);
      });
    }
  } else if (multiecho) {
    encode_multiecho_block(frame, scan.echoes);
  } else {
    encode_distance_block(frame, scan.distances);
  }
  frame.push_back(kLf);
  return frame;
}

}  // namespace kv::devices::zeva
