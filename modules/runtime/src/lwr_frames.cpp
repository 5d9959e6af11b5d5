#include "kv/replay/lwr_frames.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kv::replay {
namespace {

// A frame's block: its form, its step count, its logtime's length (and, with shapes, its echo
// count) as base-128 numbers, then the logtime, the shapes, the distances and the intensities;
// or, kept as given, the logtime and the decoded steps.
enum Form : std::uint8_t {
  kShapes = 1,       // some step has more than one echo
  kIntensities = 2,  // some intensity is not 0
  kWide = 4,         // 32-bit values
  kRaw = 8,          // decoded steps, as given
};

// Shared pieces grow to this; a frame larger than a quarter of it gets a piece of its own, so
// that little is left unused at a piece's end.
constexpr std::size_t kMaxChunk = std::size_t{16} << 20;

// Every value the recorders write fits 16 bits: distances 1..65535 as they are, the no-return
// distance as 0 (which they never write as a distance).
bool fits_narrow(std::uint32_t distance) {
  return (distance >= 1 && distance <= 65535) || distance == kNoReturnDistance;
}

std::uint16_t narrow_distance(std::uint32_t distance) {
  return distance == kNoReturnDistance ? 0 : static_cast<std::uint16_t>(distance);
}

std::size_t varint_size(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

std::byte* put_varint(std::byte* p, std::uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<std::byte>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::byte>(v);
  return p;
}

const std::byte* get_varint(const std::byte* p, std::uint64_t& v) {
  v = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<std::uint8_t>(*p++);
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return p;
  }
}

template <class T>
T load(const std::byte* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
std::byte* store(std::byte* p, T v) noexcept {
  std::memcpy(p, &v, sizeof v);
  return p + sizeof v;
}

// Sum of the four 2-bit fields of each byte: the extra echoes of four steps.
constexpr std::array<std::uint8_t, 256> kExtraEchoes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b)
    t[b] = static_cast<std::uint8_t>((b & 3) + ((b >> 2) & 3) + ((b >> 4) & 3) + ((b >> 6) & 3));
  return t;
}();

std::size_t shape_of(const std::byte* shapes, std::size_t step) noexcept {
  if (shapes == nullptr) return 1;
  const auto b = static_cast<std::uint8_t>(shapes[step / 4]);
  return ((b >> ((step % 4) * 2)) & 3u) + 1;
}

// The echoes (1..3) a decoded step came from, when reading them back gives the step exactly.
std::size_t echoes_of(const LwrStep& step, std::uint32_t max_distance) {
  std::uint32_t distances[3];
  std::uint32_t intensities[3];
  for (std::size_t i = 0; i < 3; ++i) {
    distances[i] = step.echoes[i].distance;
    intensities[i] = step.echoes[i].intensity;
  }
  for (std::size_t n = 1; n <= 3; ++n)
    if (lwr_step_of(distances, intensities, n, max_distance) == step) return n;
  return 0;
}

}  // namespace

LwrStep lwr_step_of(const std::uint32_t* distances, const std::uint32_t* intensities,
                    std::size_t echoes, std::uint32_t max_distance) noexcept {
  LwrStep step;
  const std::size_t n = std::min<std::size_t>(echoes, 3);
  std::uint8_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool invalid = lwr_echo_invalid(distances[i], max_distance);
    step.echoes[i] = {distances[i], intensities[i], invalid};
    count = static_cast<std::uint8_t>(count + (invalid ? 0 : 1));
  }
  for (std::size_t i = n; n > 0 && i < 3; ++i) step.echoes[i] = step.echoes[n - 1];
  step.count = count;
  return step;
}

// ---- Reading a frame --------------------------------------------------------------------------

std::size_t LwrFrameView::Layout::echoes_before(std::size_t step) const noexcept {
  if (shapes == nullptr) return step;
  std::size_t extra = 0;
  const std::size_t whole = step / 4;
  for (std::size_t b = 0; b < whole; ++b)
    extra += kExtraEchoes[static_cast<std::uint8_t>(shapes[b])];
  for (std::size_t s = whole * 4; s < step; ++s) extra += shape_of(shapes, s) - 1;
  return step + extra;
}

LwrStep LwrFrameView::Layout::decode(std::size_t step, std::size_t echo,
                                     std::size_t& echoes) const noexcept {
  if (raw != nullptr) {
    echoes = 1;
    LwrStep out;
    std::memcpy(&out, raw + step * sizeof(LwrStep), sizeof(LwrStep));
    return out;
  }
  echoes = shape_of(shapes, step);
  std::uint32_t d[3];
  std::uint32_t in[3] = {0, 0, 0};
  for (std::size_t e = 0; e < echoes; ++e) {
    const std::size_t at = echo + e;
    if (wide) {
      d[e] = load<std::uint32_t>(distances + at * 4);
      if (intensities != nullptr) in[e] = load<std::uint32_t>(intensities + at * 4);
    } else {
      const auto code = load<std::uint16_t>(distances + at * 2);
      d[e] = code == 0 ? kNoReturnDistance : code;
      if (intensities != nullptr) in[e] = load<std::uint16_t>(intensities + at * 2);
    }
  }
  return lwr_step_of(d, in, echoes, max_distance);
}

LwrFrameView::StepIterator::StepIterator(const Layout& layout, std::size_t step) noexcept
    : layout_(layout), step_(step), echo_(step < layout.steps ? layout.echoes_before(step) : 0) {}

LwrFrameView::StepIterator& LwrFrameView::StepIterator::operator++() noexcept {
  echo_ += layout_.raw != nullptr ? 1 : shape_of(layout_.shapes, step_);
  ++step_;
  return *this;
}

LwrStep LwrFrameView::step(std::size_t i) const noexcept {
  std::size_t echoes = 0;
  return layout_.decode(i, layout_.echoes_before(i), echoes);
}

LwrFrameView::StepRange LwrFrameView::steps(std::size_t first) const noexcept {
  return StepRange(layout_, std::min<std::size_t>(first, layout_.steps));
}

LwrFrame LwrFrameView::to_frame() const {
  LwrFrame frame;
  frame.logtime = std::string(logtime_);
  frame.timestamp_ms = timestamp_ms_;
  frame.inputs = inputs_;
  frame.outputs = outputs_;
  frame.steps.reserve(step_count());
  for (const LwrStep& step : steps()) frame.steps.push_back(step);
  return frame;
}

LwrFrameView LwrFrames::operator[](std::size_t k) const noexcept {
  const Meta& m = meta_(k);
  LwrFrameView view;
  view.timestamp_ms_ = m.timestamp_ms;
  view.inputs_ = m.inputs;
  view.outputs_ = m.outputs;
  const std::byte* p = chunks_[m.chunk].bytes.get() + m.offset;
  const auto form = static_cast<std::uint8_t>(*p++);
  std::uint64_t steps = 0;
  std::uint64_t logtime = 0;
  std::uint64_t echoes = 0;
  p = get_varint(p, steps);
  p = get_varint(p, logtime);
  if ((form & kShapes) != 0)
    p = get_varint(p, echoes);
  else
    echoes = steps;
  view.logtime_ = std::string_view(reinterpret_cast<const char*>(p), logtime);
  p += logtime;
  auto& layout = view.layout_;
  layout.steps = static_cast<std::uint32_t>(steps);
  layout.max_distance = max_distance_;
  if ((form & kRaw) != 0) {
    layout.raw = p;
    return view;
  }
  layout.wide = (form & kWide) != 0;
  if ((form & kShapes) != 0) {
    layout.shapes = p;
    p += (steps + 3) / 4;
  }
  layout.distances = p;
  if ((form & kIntensities) != 0) layout.intensities = p + echoes * (layout.wide ? 4 : 2);
  return view;
}

std::uint32_t LwrFrames::timestamp_ms(std::size_t k) const noexcept {
  return meta_(k).timestamp_ms;
}

// ---- Adding frames ----------------------------------------------------------------------------

LwrFrames::LwrFrames(const LwrFrames& other)
    : meta_blocks_(other.meta_blocks_),
      count_(other.count_),
      max_distance_(other.max_distance_),
      next_chunk_(other.next_chunk_),
      in_use_(other.in_use_) {
  chunks_.reserve(other.chunks_.size());
  for (const Chunk& c : other.chunks_) {
    Chunk copy;
    copy.bytes = std::make_unique_for_overwrite<std::byte[]>(c.capacity);
    std::memcpy(copy.bytes.get(), c.bytes.get(), c.used);
    copy.used = c.used;
    copy.capacity = c.capacity;
    chunks_.push_back(std::move(copy));
  }
}

LwrFrames::LwrFrames(LwrFrames&& other) noexcept
    : chunks_(std::move(other.chunks_)),
      meta_blocks_(std::move(other.meta_blocks_)),
      count_(std::exchange(other.count_, 0)),
      max_distance_(other.max_distance_),
      next_chunk_(other.next_chunk_),
      in_use_(std::exchange(other.in_use_, 0)) {
  other.chunks_.clear();
  other.meta_blocks_.clear();
}

LwrFrames& LwrFrames::operator=(LwrFrames&& other) noexcept {
  if (this != &other) {
    chunks_ = std::move(other.chunks_);
    meta_blocks_ = std::move(other.meta_blocks_);
    count_ = std::exchange(other.count_, 0);
    max_distance_ = other.max_distance_;
    next_chunk_ = other.next_chunk_;
    in_use_ = std::exchange(other.in_use_, 0);
    other.chunks_.clear();
    other.meta_blocks_.clear();
  }
  return *this;
}

LwrFrames& LwrFrames::operator=(const LwrFrames& other) {
  if (this != &other) *this = LwrFrames(other);
  return *this;
}

void LwrFrames::expect_bytes(std::uint64_t bytes) noexcept {
  next_chunk_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(bytes, 256, kMaxChunk));
}

std::byte* LwrFrames::allocate_(std::size_t bytes, Meta& meta) {
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < bytes) {
    chunks_.reserve(chunks_.size() + 1);
    const std::size_t capacity = bytes > next_chunk_ / 4 ? bytes : next_chunk_;
    Chunk chunk;
    chunk.bytes.reset(new (std::nothrow) std::byte[capacity]);
    if (!chunk.bytes) throw std::bad_alloc();
    chunk.capacity = capacity;
    // The unused end of the piece left behind stays held.
    if (!chunks_.empty()) in_use_ += chunks_.back().capacity - chunks_.back().used;
    chunks_.push_back(std::move(chunk));
    if (capacity == next_chunk_) next_chunk_ = std::min(next_chunk_ * 2, kMaxChunk);
  }
  Chunk& c = chunks_.back();
  meta.chunk = static_cast<std::uint32_t>(chunks_.size() - 1);
  meta.offset = static_cast<std::uint32_t>(c.used);
  return c.bytes.get() + c.used;
}

void LwrFrames::push_meta_(const Meta& meta) {
  if (count_ % kMetaBlock == 0) {
    std::vector<Meta> block;
    block.reserve(kMetaBlock);
    meta_blocks_.push_back(std::move(block));
  }
  meta_blocks_.back().push_back(meta);
  ++count_;
  in_use_ += sizeof(Meta);
}

void LwrFrames::push_back(const TokenFrame& frame) {
  const std::size_t steps = frame.echoes_per_step.size();
  const std::size_t echoes = frame.distances.size();
  const bool shapes = echoes != steps;
  bool wide = false;
  bool intensities = false;
  for (std::size_t e = 0; e < echoes; ++e) {
    const std::uint32_t i = frame.intensities[e];
    wide |= !fits_narrow(frame.distances[e]) || i > 65535;
    intensities |= i != 0;
  }
  const std::uint8_t form = static_cast<std::uint8_t>(
      (shapes ? kShapes : 0) | (intensities ? kIntensities : 0) | (wide ? kWide : 0));
  const std::size_t value = wide ? 4 : 2;
  const std::size_t bytes = 1 + varint_size(steps) + varint_size(frame.logtime.size()) +
                            (shapes ? varint_size(echoes) + (steps + 3) / 4 : 0) +
                            frame.logtime.size() + echoes * value * (intensities ? 2 : 1);

  Meta meta{0, 0, frame.timestamp_ms, frame.inputs, frame.outputs};
  std::byte* p = allocate_(bytes, meta);
  std::byte* const start = p;
  *p++ = static_cast<std::byte>(form);
  p = put_varint(p, steps);
  p = put_varint(p, frame.logtime.size());
  if (shapes) p = put_varint(p, echoes);
  if (!frame.logtime.empty()) std::memcpy(p, frame.logtime.data(), frame.logtime.size());
  p += frame.logtime.size();
  if (shapes) {
    for (std::size_t s = 0; s < steps; s += 4) {
      std::uint8_t b = 0;
      for (std::size_t i = 0; i < 4 && s + i < steps; ++i)
        b = static_cast<std::uint8_t>(b | (((frame.echoes_per_step[s + i] - 1u) & 3u) << (i * 2)));
      *p++ = static_cast<std::byte>(b);
    }
  }
  if (wide) {
    for (const std::uint32_t d : frame.distances) p = store(p, d);
    if (intensities)
      for (const std::uint32_t i : frame.intensities) p = store(p, i);
  } else {
    for (const std::uint32_t d : frame.distances) p = store(p, narrow_distance(d));
    if (intensities)
      for (const std::uint32_t i : frame.intensities) p = store(p, static_cast<std::uint16_t>(i));
  }
  push_meta_(meta);
  chunks_.back().used += static_cast<std::size_t>(p - start);
  in_use_ += static_cast<std::uint64_t>(p - start);
}

void LwrFrames::push_back(const LwrFrame& frame) {
  std::vector<std::uint8_t> shapes;
  std::vector<std::uint32_t> distances;
  std::vector<std::uint32_t> intensities;
  shapes.reserve(frame.steps.size());
  distances.reserve(frame.steps.size());
  intensities.reserve(frame.steps.size());
  bool as_tokens = true;
  for (const LwrStep& step : frame.steps) {
    const std::size_t n = echoes_of(step, max_distance_);
    if (n == 0) {
      as_tokens = false;
      break;
    }
    shapes.push_back(static_cast<std::uint8_t>(n));
    for (std::size_t e = 0; e < n; ++e) {
      distances.push_back(step.echoes[e].distance);
      intensities.push_back(step.echoes[e].intensity);
    }
  }
  if (as_tokens) {
    push_back(TokenFrame{frame.logtime, frame.timestamp_ms, frame.inputs, frame.outputs, shapes,
                         distances, intensities});
    return;
  }
  // Steps no token reads as (a validity against another maximum distance, slots that do not
  // repeat the last echo): kept as they are.
  const std::size_t steps = frame.steps.size();
  const std::size_t bytes = 1 + varint_size(steps) + varint_size(frame.logtime.size()) +
                            frame.logtime.size() + steps * sizeof(LwrStep);
  Meta meta{0, 0, frame.timestamp_ms, frame.inputs, frame.outputs};
  std::byte* p = allocate_(bytes, meta);
  std::byte* const start = p;
  *p++ = static_cast<std::byte>(kRaw);
  p = put_varint(p, steps);
  p = put_varint(p, frame.logtime.size());
  if (!frame.logtime.empty()) std::memcpy(p, frame.logtime.data(), frame.logtime.size());
  p += frame.logtime.size();
  if (steps != 0) std::memcpy(p, frame.steps.data(), steps * sizeof(LwrStep));
  p += steps * sizeof(LwrStep);
  push_meta_(meta);
  chunks_.back().used += static_cast<std::size_t>(p - start);
  in_use_ += static_cast<std::uint64_t>(p - start);
}

void LwrFrames::shrink_to_fit() {
  if (!chunks_.empty()) {
    Chunk& last = chunks_.back();
    if (last.used < last.capacity) {
      auto bytes = std::make_unique_for_overwrite<std::byte[]>(last.used);
      if (last.used != 0) std::memcpy(bytes.get(), last.bytes.get(), last.used);
      last.bytes = std::move(bytes);
      last.capacity = last.used;
    }
  }
  chunks_.shrink_to_fit();
  if (!meta_blocks_.empty()) meta_blocks_.back().shrink_to_fit();
  meta_blocks_.shrink_to_fit();
}

std::uint64_t LwrFrames::held_bytes() const noexcept {
  std::uint64_t bytes =
      chunks_.capacity() * sizeof(Chunk) + meta_blocks_.capacity() * sizeof(std::vector<Meta>);
  for (const Chunk& c : chunks_) bytes += c.capacity;
  for (const auto& block : meta_blocks_) bytes += block.capacity() * sizeof(Meta);
  return bytes;
}

}  // namespace kv::replay
