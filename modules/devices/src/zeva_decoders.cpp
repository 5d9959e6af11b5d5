/*
 * Decodes checked replies into scans, undoing the block encodings of the codec. The public reply
 * decoders share one path, which reads the optional I/O line, then the timestamp, then joins the
 * remaining lines into one text and decodes it by the kind of values asked for. Malformed leading
 * lines give nullopt, while a block that is cut short gives the steps that could be read. Reserved
 * distance values become errors on the range instead of distances.
 */
#include "kv/devices/zeva/zeva_decoders.h"

#include <algorithm>

namespace kv::devices::zeva {
namespace {

constexpr std::uint32_t kMaxIntensity = 0xFFFF;

// Reads three characters without a bounds check, so callers make sure they exist. "0?X" gives 0,
// 15 and 40, which is 15 * 64 + 40 = 1000.
inline std::uint32_t decode3(const char* p) noexcept {
  auto six = [](char c) { return (static_cast<unsigned char>(c) + 0x10u) & 0x3Fu; };
  return (six(p[0]) << 12) | (six(p[1]) << 6) | six(p[2]);
}

inline bool is_reserved(std::uint32_t value) noexcept {
  return value == 0 || (value >= 0xFFFC && value <= 0xFFFF);
}

// Fills a range in place; building an optional on the stack and copying it costs several
// times the decoding itself in the per-step loops.
inline void set_range(DecodedRange& range, std::uint32_t value) noexcept {
  // The raw value is kept as the error code, so 65533 yields error 65533 with distance 0, while
  // 65536 is again an ordinary distance.
  if (is_reserved(value)) {
    range.error = value;
    range.distance_mm = 0;
  } else {
    range.error.reset();
    range.distance_mm = value;
  }
}

// Three characters can hold up to 262143, more than the 16-bit field, so larger values are capped
// at 65535.
inline std::uint16_t clamp_intensity(std::uint32_t value) noexcept {
  return static_cast<std::uint16_t>(std::min(value, kMaxIntensity));
}

// The time-stamp line must hold at least its four characters.
bool has_timestamp(const std::vector<std::string>& data, std::size_t index) {
  return data.size() > index && data[index].size() >= 4;
}

std::uint32_t timestamp_of(const std::string& line) {
  return decode_chars(std::string_view(line).substr(0, 4));
}

void decode_pairs(std::string_view text, DecodedScan& out) {
  // Rounds down, so an incomplete pair at the end is ignored.
  const std::size_t pairs = text.size() / 6;
  out.ranges.resize(pairs);
  out.intensities.resize(pairs);
  for (std::size_t i = 0; i < pairs; ++i) {
    const char* p = text.data() + 6 * i;
    set_range(out.ranges[i], decode3(p));
    out.intensities[i] = clamp_intensity(decode3(p + 3));
  }
}

// The I/O line: exactly six characters, all within the encoding's range.
bool read_io_line(const std::string& line, IoFrame& io) {
  // decode3 turns any character into some number, so the line has to be checked before it is
  // decoded.
  if (line.size() != 6 || !is_encoded_text(line)) return false;
  io.inputs = decode3(line.data());
  io.outputs = decode3(line.data() + 3);
  return true;
}

enum class Values { kDistances, kPairs, kEchoes, kEchoesWithIntensity };

std::optional<DecodedScan> decode_reply(const ZevaReply& reply, bool with_io, Values values) {
  const auto& data = reply.data;
  std::size_t ts_line = 0;
  IoFrame io{};
  if (with_io) {
    if (data.size() < 2 || !read_io_line(data[0], io)) return std::nullopt;
    ts_line = 1;
  }
  if (!has_timestamp(data, ts_line)) return std::nullopt;
  const std::uint32_t timestamp = timestamp_of(data[ts_line]);
  // Joined before decoding because multi-echo lines are cut at a fixed length, possibly in the
  // middle of a value. With no lines after the timestamp the text is empty and the scan has no
  // ranges.
  const std::string text = join_data_lines(data, ts_line + 1);

  DecodedScan out;
  switch (values) {
    case Values::kDistances:
      out.ranges = decode_range_values(text);
      break;
    case Values::kPairs:
      decode_pairs(text, out);
      break;
    case Values::kEchoes:
      out = decode_echo_steps(timestamp, text, false);
      break;
    case Values::kEchoesWithIntensity:
      out = decode_echo_steps(timestamp, text, true);
      break;
  }
  // Timestamp and I/O words are stored after the switch because the echo cases replace the whole
  // of `out`.
  out.timestamp = timestamp;
  if (with_io) {
    out.io = io;
    out.has_io = true;
  }
  return out;
}

}  // namespace

DecodedRange make_range(std::uint32_t value) noexcept {
  DecodedRange range;
  set_range(range, value);
  return range;
}

std::string join_data_lines(const std::vector<std::string>& lines, std::size_t first) {
  std::string text;
  if (first >= lines.size()) return text;
  std::size_t total = 0;
  for (std::size_t i = first; i < lines.size(); ++i) total += lines[i].size();
  text.reserve(total);
  for (std::size_t i = first; i < lines.size(); ++i) text += lines[i];
  return text;
}

std::vector<DecodedRange> decode_range_values(std::string_view text) {
  std::vector<DecodedRange> ranges(text.size() / 3);
  for (std::size_t i = 0; i < ranges.size(); ++i)
    set_range(ranges[i], decode3(text.data() + 3 * i));
  return ranges;
}

// Reads echo `k` at `pos` and moves `pos` past it. If the intensity is missing, the distance is
// already stored and `pos` has moved by 3, but step.count is unchanged, so the caller can tell
// that the echo is incomplete.
bool read_echo(std::string_view text, std::size_t& pos, DecodedEchoStep& step, int k,
               bool with_intensity) {
  if (k < 0 || k > 2 || pos > text.size() || text.size() - pos < 3) return false;
  const auto slot = static_cast<std::size_t>(k);
  set_range(step.echo[slot], decode3(text.data() + pos));
  pos += 3;
  if (with_intensity) {
    if (text.size() - pos < 3) return false;
    step.intensity[slot] = clamp_intensity(decode3(text.data() + pos));
    pos += 3;
  }
  step.count = static_cast<std::uint8_t>(k + 1);
  return true;
}

DecodedScan decode_echo_steps(std::uint32_t timestamp, std::string_view text, bool with_intensity) {
  DecodedScan out;
  out.timestamp = timestamp;
  // A lower bound on the steps: a step takes at most 20 characters.
  const std::size_t estimate = text.size() / (with_intensity ? 20 : 11) + 1;
  out.ranges.reserve(estimate);
  out.echoes.reserve(estimate);
  if (with_intensity) out.intensities.reserve(estimate);

  std::size_t pos = 0;
  // `pos` never passes the end of the text, so this unsigned subtraction cannot wrap.
  while (text.size() - pos >= 3) {
    DecodedEchoStep step;
    // A step whose first echo is incomplete is dropped, and decoding ends there.
    if (!read_echo(text, pos, step, 0, with_intensity)) break;
    while (pos < text.size() && text[pos] == '&') {
      ++pos;
      if (step.count >= 3) break;  // a fourth echo starts the next step
      if (!read_echo(text, pos, step, step.count, with_intensity)) break;
    }
    const std::size_t last = step.count - 1u;
    // Unused slots repeat the last complete echo: "0?X&0?Y" has count 2 with 1000 and 1001, and
    // the third slot becomes 1001 as well. This also overwrites a distance left behind by an echo
    // that lacked its intensity.
    for (std::size_t k = step.count; k < 3; ++k) {
      step.echo[k] = step.echo[last];
      step.intensity[k] = step.intensity[last];
    }
    // The first echo doubles as the step's single range, so `ranges` and `echoes` stay the same
    // length.
    out.ranges.push_back(step.echo[0]);
    if (with_intensity) out.intensities.push_back(step.intensity[0]);
    out.echoes.push_back(step);
  }
  return out;
}

std::optional<DecodedScan> decode_distance_reply(const ZevaReply& reply) {
  return decode_reply(reply, false, Values::kDistances);
}

std::optional<DecodedScan> decode_distance_intensity_reply(const ZevaReply& reply) {
  return decode_reply(reply, false, Values::kPairs);
}

std::optional<DecodedScan> decode_multiecho_reply(const ZevaReply& reply) {
  return decode_reply(reply, false, Values::kEchoes);
}

std::optional<DecodedScan> decode_multiecho_intensity_reply(const ZevaReply& reply) {
  return decode_reply(reply, false, Values::kEchoesWithIntensity);
}

// The I/O line has to come before the timestamp; a reply without a valid one gives nullopt.
std::optional<DecodedScan> decode_io_distance_reply(const ZevaReply& reply) {
  return decode_reply(reply, true, Values::kDistances);
}

std::optional<DecodedScan> decode_io_distance_intensity_reply(const ZevaReply& reply) {
  return decode_reply(reply, true, Values::kPairs);
}

}  // namespace kv::devices::zeva
