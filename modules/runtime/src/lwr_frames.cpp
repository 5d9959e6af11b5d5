/*
 * Holds scan frames in memory as packed byte blocks and hands them back as views that decode a
 * step when asked. push_back sizes a frame, gets room in a byte chunk and an index group, writes
 * the block and only then counts it; operator[] follows the index entry to the block and points a
 * LwrFrameView into its bytes. BlockHead and the form bits are shared by writer and reader, so a
 * layout change has to reach both. A caller with a budget can run encode, cost_of and push_back in
 * that order, with no change to the container in between.
 */
#include "kv/replay/lwr_frames.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kv::replay {
namespace {

// A frame's block: its form, then as base-128 numbers its step count, its logtime's length (when
// it has one), its echo count (with shapes) and its I/O words (when they are not both unset),
// then the logtime, the shapes, the distances and the intensities; or, kept as given, the
// logtime and the decoded steps.
enum Form : std::uint8_t {
  kShapes = 1,       // some step has more than one echo
  kIntensities = 2,  // some intensity is not 0
  kWide = 4,         // 32-bit values
  kRaw = 8,          // decoded steps, as given
  kIo = 16,          // I/O words other than the unset pair
  kLogtime = 32,     // a logtime that is not empty
};

// Shared pieces grow to this; a frame larger than a quarter of it gets a piece of its own, so
// that little is left unused at a piece's end.
constexpr std::size_t kMaxChunk = std::size_t{16} << 20;

// Every value the recorders write fits 16 bits: distances 1..65535 as they are, the no-return
// distance as 0 (which they never write as a distance).
std::uint16_t narrow_distance(std::uint32_t distance) {
  // 0 stands for no-return here, so a real distance of 0 must not come this way; values_form marks
  // a frame holding one as wide.
  return distance == kNoReturnDistance ? 0 : static_cast<std::uint16_t>(distance);
}

// Has to agree with put_varint byte for byte, since a block's room is worked out from this before
// anything is written.
std::size_t varint_size(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Seven bits a byte, lowest first, the high bit set on each byte but the last: 300 becomes 0xAC
// 0x02.
std::byte* put_varint(std::byte* p, std::uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<std::byte>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::byte>(v);
  return p;
}

// Stops at the first byte without the high bit and checks no end, so `p` has to point at a number
// put_varint wrote.
const std::byte* get_varint(const std::byte* p, std::uint64_t& v) {
  v = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<std::uint8_t>(*p++);
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return p;
  }
}

// Values follow a head of varying length, so they may lie at odd addresses; memcpy reads them
// without needing alignment.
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
  // Byte 0x09 has the fields 1, 2, 0 and 0, so its entry is 3: four steps with 4 + 3 = 7 echoes.
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b)
    t[b] = static_cast<std::uint8_t>((b & 3) + ((b >> 2) & 3) + ((b >> 4) & 3) + ((b >> 6) & 3));
  return t;
}();

// No shapes means one echo a step. Otherwise a field holds the echo count less one: step 5 is in
// byte 1, bits 2 and 3. decode has room for three echoes, so the counts stored must be 1..3.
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
  // The fewest echoes that reproduce the step win. Slots 800, 900, 900 with two valid echoes fail
  // for n = 1, which repeats 800, and match for n = 2. A result of 0 makes push_back keep the
  // frame raw.
  for (std::size_t n = 1; n <= 3; ++n)
    if (lwr_step_of(distances, intensities, n, max_distance) == step) return n;
  return 0;
}

}  // namespace

// Takes at most three echoes and works out validity from `max_distance`, which is why blocks of
// token values store no validity. `count` is the number of valid echoes, not of echoes given: one
// valid and one invalid echo give 1.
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
  // Unused slots repeat the last echo given. The n > 0 test keeps a step without echoes at its
  // defaults instead of reading slot -1.
  for (std::size_t i = n; n > 0 && i < 3; ++i) step.echoes[i] = step.echoes[n - 1];
  step.count = count;
  return step;
}

// ---- Reading a frame --------------------------------------------------------------------------

std::size_t LwrFrameView::Layout::echoes_before(std::size_t step) const noexcept {
  if (shapes == nullptr) return step;
  std::size_t extra = 0;
  // Whole shape bytes go through the table, the rest step by step: for step 10, bytes 0 and 1
  // cover steps 0..7, then steps 8 and 9 are added singly. The time grows with `step`, so a loop
  // should carry the position along as StepIterator does.
  const std::size_t whole = step / 4;
  for (std::size_t b = 0; b < whole; ++b)
    extra += kExtraEchoes[static_cast<std::uint8_t>(shapes[b])];
  for (std::size_t s = whole * 4; s < step; ++s) extra += shape_of(shapes, s) - 1;
  return step + extra;
}

// `echo` must be the number of echoes before `step`, as echoes_before gives it; `echoes` returns
// how many this step took. A raw block holds whole steps, so there `echo` is not used.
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
      // Undoes narrow_distance: a stored 0 is the no-return distance again.
      d[e] = code == 0 ? kNoReturnDistance : code;
      if (intensities != nullptr) in[e] = load<std::uint16_t>(intensities + at * 2);
    }
  }
  return lwr_step_of(d, in, echoes, max_distance);
}

// The walk over earlier shapes is paid once here, and ++ then keeps echo_ up to date. At or past
// the last step echo_ is just 0, so nothing is read beyond the shapes and echo_ must not be relied
// on there.
LwrFrameView::StepIterator::StepIterator(const Layout& layout, std::size_t step) noexcept
    : layout_(layout), step_(step), echo_(step < layout.steps ? layout.echoes_before(step) : 0) {}

LwrFrameView::StepIterator& LwrFrameView::StepIterator::operator++() noexcept {
  // Has to come before ++step_: it adds the echoes of the step being left.
  echo_ += layout_.raw != nullptr ? 1 : shape_of(layout_.shapes, step_);
  ++step_;
  return *this;
}

// `i` is not checked against the step count. With shapes, each call sums the echoes before `i`, so
// steps() is the cheaper way through a whole frame.
LwrStep LwrFrameView::step(std::size_t i) const noexcept {
  std::size_t echoes = 0;
  return layout_.decode(i, layout_.echoes_before(i), echoes);
}

LwrFrameView::StepRange LwrFrameView::steps(std::size_t first) const noexcept {
  // A start past the end becomes an empty range.
  return StepRange(layout_, std::min<std::size_t>(first, layout_.steps));
}

// The result owns its logtime and steps, so it stays usable after the container's bytes are gone;
// the view does not.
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

namespace {

// The fields a block starts with, before its values.
struct BlockHead {
  std::uint8_t form = 0;
  std::uint64_t steps = 0;
  // The length of the logtime in bytes; its text follows the head.
  std::uint64_t logtime = 0;
  std::uint64_t echoes = 0;
  std::uint64_t inputs = kNoIoWord;
  std::uint64_t outputs = kNoIoWord;

  // Counts exactly the fields write() puts out, under the same form bits. If the two differ, the
  // room asked of allocate_ is wrong.
  std::size_t size() const noexcept {
    return 1 + varint_size(steps) + ((form & kLogtime) != 0 ? varint_size(logtime) : 0) +
           ((form & kShapes) != 0 ? varint_size(echoes) : 0) +
           ((form & kIo) != 0 ? varint_size(inputs) + varint_size(outputs) : 0);
  }
  std::byte* write(std::byte* p) const noexcept {
    *p++ = static_cast<std::byte>(form);
    p = put_varint(p, steps);
    if ((form & kLogtime) != 0) p = put_varint(p, logtime);
    if ((form & kShapes) != 0) p = put_varint(p, echoes);
    if ((form & kIo) != 0) {
      p = put_varint(p, inputs);
      p = put_varint(p, outputs);
    }
    return p;
  }
  // Needs a fresh BlockHead: fields absent from the block are left at their defaults, a logtime of
  // length 0 and unset I/O words. Without shapes the echo count is not stored and equals the step
  // count.
  const std::byte* read(const std::byte* p) noexcept {
    form = static_cast<std::uint8_t>(*p++);
    p = get_varint(p, steps);
    if ((form & kLogtime) != 0) p = get_varint(p, logtime);
    if ((form & kShapes) != 0)
      p = get_varint(p, echoes);
    else
      echoes = steps;
    if ((form & kIo) != 0) {
      p = get_varint(p, inputs);
      p = get_varint(p, outputs);
    }
    return p;
  }
};

BlockHead head_of(std::uint8_t values_form, std::size_t steps, std::string_view logtime,
                  std::size_t echoes, std::uint32_t inputs, std::uint32_t outputs) {
  BlockHead h;
  // One set word is enough to store both, so an unset partner is written out as kNoIoWord and
  // reads back unset.
  const bool io = inputs != kNoIoWord || outputs != kNoIoWord;
  h.form =
      static_cast<std::uint8_t>(values_form | (logtime.empty() ? 0 : kLogtime) | (io ? kIo : 0));
  h.steps = steps;
  h.logtime = logtime.size();
  h.echoes = echoes;
  h.inputs = inputs;
  h.outputs = outputs;
  return h;
}

}  // namespace

// `k` must be below the number of frames. The view points into the chunk's bytes: later push_backs
// leave them in place, but shrink_to_fit may move the last chunk's and destroying the container
// frees them.
LwrFrameView LwrFrames::operator[](std::size_t k) const noexcept {
  const MetaBlock& block = meta_blocks_[k / kMetaBlock];
  const Meta& m = block.metas[k % kMetaBlock];
  LwrFrameView view;
  view.timestamp_ms_ = m.timestamp_ms;
  // The top 8 bits of `where` count chunks from the group's first, the low 24 are the offset: with
  // first_chunk 7, 0x02000140 means chunk 9, byte 320.
  const std::byte* p =
      chunks_[block.first_chunk + (m.where >> 24)].bytes.get() + (m.where & 0xFFFFFFu);
  BlockHead head;
  p = head.read(p);
  view.inputs_ = static_cast<std::uint32_t>(head.inputs);
  view.outputs_ = static_cast<std::uint32_t>(head.outputs);
  view.logtime_ = std::string_view(reinterpret_cast<const char*>(p), head.logtime);
  p += head.logtime;
  auto& layout = view.layout_;
  layout.steps = static_cast<std::uint32_t>(head.steps);
  layout.max_distance = max_distance_;
  if ((head.form & kRaw) != 0) {
    layout.raw = p;
    return view;
  }
  layout.wide = (head.form & kWide) != 0;
  if ((head.form & kShapes) != 0) {
    layout.shapes = p;
    // Four steps share a byte, rounded up: 9 steps take (9 + 3) / 4 = 3 bytes.
    p += (head.steps + 3) / 4;
  }
  layout.distances = p;
  // The distances of the whole frame come first, then the intensities, so their start is the echo
  // count times the value width.
  if ((head.form & kIntensities) != 0) layout.intensities = p + head.echoes * (layout.wide ? 4 : 2);
  return view;
}

// ---- Adding frames ----------------------------------------------------------------------------

namespace {

// The room a list that is full moves to.
template <class T>
std::size_t grown_capacity(const std::vector<T>& v) {
  // cost_of predicts with this same figure, so lists have to grow through make_room_for_one and
  // not by the library's own rule.
  return std::max<std::size_t>(4, v.capacity() * 2);
}

template <class T>
void make_room_for_one(std::vector<T>& v) {
  if (v.size() == v.capacity()) v.reserve(grown_capacity(v));
}

// The form of a frame of tokens' values, in one pass over them: whether some step has more than
// one echo, some intensity is not 0, some value does not fit 16 bits.
std::uint8_t values_form(const LwrFrames::TokenFrame& frame) noexcept {
  const std::size_t echoes = frame.distances.size();
  // The intensities are ORed together: the result is 0 only if each one is, and exceeds 65535 only
  // if some value has a bit above the low 16. There must be an intensity for each distance.
  std::uint32_t any_intensity = 0;
  bool wide = false;
  for (std::size_t i = 0; i < echoes; ++i) {
    // In the test below, 0 - 1 wraps to 4294967295, so a distance of 0 counts as wide; 65535 gives
    // 65534 and fits, 65536 does not.
    const std::uint32_t d = frame.distances[i];
    any_intensity |= frame.intensities[i];
    // Only 1..65535 and the no-return distance fit (narrow_distance).
    wide |= (d - 1u >= 65535u) & (d != kNoReturnDistance);
  }
  wide |= any_intensity > 65535;
  // Comparing totals finds multi-echo steps only because each step has at least one echo; a step
  // with none beside a step with two would look like two single ones.
  return static_cast<std::uint8_t>((echoes != frame.echoes_per_step.size() ? kShapes : 0) |
                                   (any_intensity != 0 ? kIntensities : 0) | (wide ? kWide : 0));
}

BlockHead head_of(const LwrFrames::TokenFrame& frame, std::uint8_t values) {
  return head_of(values, frame.echoes_per_step.size(), frame.logtime, frame.distances.size(),
                 frame.inputs, frame.outputs);
}

}  // namespace

LwrFrames::LwrFrames(const LwrFrames& other)
    : meta_blocks_(other.meta_blocks_),
      count_(other.count_),
      max_distance_(other.max_distance_),
      next_chunk_(other.next_chunk_),
      in_use_(other.in_use_),
      chunk_bytes_(other.chunk_bytes_) {
  // A copied list may have less capacity than a full group, so its bytes are counted afresh and
  // not taken from `other`; allocate_ brings the group back to full room when it adds to it.
  for (const auto& block : meta_blocks_)
    meta_bytes_ += lwr_heap_bytes(block.metas.capacity() * sizeof(Meta));
  chunks_.reserve(other.chunks_.size());
  for (const Chunk& c : other.chunks_) {
    Chunk copy;
    // The copy keeps the chunk's capacity, so it can take further frames, but only the used bytes
    // are copied; the rest stays uninitialized.
    copy.bytes = std::make_unique_for_overwrite<std::byte[]>(c.capacity);
    std::memcpy(copy.bytes.get(), c.bytes.get(), c.used);
    copy.used = c.used;
    copy.capacity = c.capacity;
    chunks_.push_back(std::move(copy));
  }
}

// The counters are zeroed and the lists cleared so that `other` ends up as a consistent empty
// container. It keeps its maximum distance and next chunk size.
LwrFrames::LwrFrames(LwrFrames&& other) noexcept
    : chunks_(std::move(other.chunks_)),
      meta_blocks_(std::move(other.meta_blocks_)),
      count_(std::exchange(other.count_, 0)),
      max_distance_(other.max_distance_),
      next_chunk_(other.next_chunk_),
      in_use_(std::exchange(other.in_use_, 0)),
      chunk_bytes_(std::exchange(other.chunk_bytes_, 0)),
      meta_bytes_(std::exchange(other.meta_bytes_, 0)) {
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
    chunk_bytes_ = std::exchange(other.chunk_bytes_, 0);
    meta_bytes_ = std::exchange(other.meta_bytes_, 0);
    other.chunks_.clear();
    other.meta_blocks_.clear();
  }
  return *this;
}

LwrFrames& LwrFrames::operator=(const LwrFrames& other) {
  // The copy is finished before anything here changes, so running out of memory leaves this
  // container as it was.
  if (this != &other) *this = LwrFrames(other);
  return *this;
}

// A hint for the next shared chunk, held within 256 bytes and kMaxChunk: 10 becomes 256. Chunks
// already there are not touched.
void LwrFrames::expect_bytes(std::uint64_t bytes) noexcept {
  next_chunk_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(bytes, 256, kMaxChunk));
}

// Only the last chunk is looked at; room left in earlier ones is not used again.
bool LwrFrames::needs_chunk_(std::size_t bytes) const noexcept {
  return chunks_.empty() || chunks_.back().capacity - chunks_.back().used < bytes;
}

std::size_t LwrFrames::chunk_capacity_(std::size_t bytes) const noexcept {
  // With next_chunk_ at 4096, a block of 1024 bytes starts a shared chunk of 4096, while one of
  // 1025 gets a chunk of exactly 1025.
  return bytes > next_chunk_ / 4 ? bytes : next_chunk_;
}

LwrFrames::Encoded LwrFrames::encode(const TokenFrame& frame) const noexcept {
  Encoded e;
  e.form_ = values_form(frame);
  const std::size_t steps = frame.echoes_per_step.size();
  const std::size_t echoes = frame.distances.size();
  // push_back writes exactly these bytes. Five steps with six echoes, narrow and with intensities,
  // need 2 shape bytes and 6 * 2 * 2 = 24 value bytes besides head and logtime.
  e.bytes_ = head_of(frame, e.form_).size() + frame.logtime.size() +
             ((e.form_ & kShapes) != 0 ? (steps + 3) / 4 : 0) +
             echoes * ((e.form_ & kWide) != 0 ? 4 : 2) * ((e.form_ & kIntensities) != 0 ? 2 : 1);
  return e;
}

// Foretells what allocate_ and written_ would add, so the conditions here must stay in step with
// theirs. `allocated` counts new buffers in full, without taking off the old ones a growing list
// frees.
LwrFrames::Cost LwrFrames::cost_of(const Encoded& encoded) const noexcept {
  const std::size_t bytes = encoded.bytes_;
  Cost cost;
  cost.in_use = bytes + sizeof(Meta);
  if (needs_chunk_(bytes)) {
    cost.allocated += lwr_heap_bytes(chunk_capacity_(bytes));
    // Leaving the last chunk gives up its unused end, which counts as in use from then on.
    if (!chunks_.empty()) cost.in_use += chunks_.back().capacity - chunks_.back().used;
    if (chunks_.size() == chunks_.capacity())
      cost.allocated += lwr_heap_bytes(grown_capacity(chunks_) * sizeof(Chunk));
  }
  if (meta_blocks_.size() * kMetaBlock <= count_) {
    cost.allocated += lwr_heap_bytes(kMetaBlock * sizeof(Meta));
    if (meta_blocks_.size() == meta_blocks_.capacity())
      cost.allocated += lwr_heap_bytes(grown_capacity(meta_blocks_) * sizeof(MetaBlock));
  } else if (meta_blocks_.back().metas.capacity() < kMetaBlock) {
    cost.allocated += lwr_heap_bytes(kMetaBlock * sizeof(Meta));
  }
  return cost;
}

// Returns where the block goes but moves neither `used` nor the frame count; written_ does that.
// If the chunk cannot be had after a new group was added, the empty group stays and the next call
// uses it.
std::byte* LwrFrames::allocate_(std::size_t bytes) {
  // Room for the frame's entry first, then its block: a failure leaves no frame half added.
  if (meta_blocks_.size() * kMetaBlock <= count_) {
    make_room_for_one(meta_blocks_);
    MetaBlock block;
    block.metas.reserve(kMetaBlock);
    meta_blocks_.push_back(std::move(block));
    meta_bytes_ += lwr_heap_bytes(kMetaBlock * sizeof(Meta));
  } else if (std::vector<Meta>& metas = meta_blocks_.back().metas; metas.capacity() < kMetaBlock) {
    // A group given back its spare room (shrink_to_fit, a copy) takes a whole group's again.
    meta_bytes_ -= lwr_heap_bytes(metas.capacity() * sizeof(Meta));
    metas.reserve(kMetaBlock);
    meta_bytes_ += lwr_heap_bytes(kMetaBlock * sizeof(Meta));
  }
  if (needs_chunk_(bytes)) {
    // Making room now means the push_back below cannot fail once chunk_bytes_ and in_use_ have
    // been changed.
    make_room_for_one(chunks_);
    const std::size_t capacity = chunk_capacity_(bytes);
    Chunk chunk;
    chunk.bytes.reset(new (std::nothrow) std::byte[capacity]);
    if (!chunk.bytes) throw std::bad_alloc();
    chunk.capacity = capacity;
    chunk_bytes_ += lwr_heap_bytes(capacity);
    // The unused end of the piece left behind stays held.
    if (!chunks_.empty()) in_use_ += chunks_.back().capacity - chunks_.back().used;
    chunks_.push_back(std::move(chunk));
    // Shared chunks double up to the cap. A chunk made for one large frame leaves the next size
    // alone, unless it happens to be of that very size.
    if (capacity == next_chunk_) next_chunk_ = std::min(next_chunk_ * 2, kMaxChunk);
  }
  Chunk& c = chunks_.back();
  return c.bytes.get() + c.used;
}

// Must follow allocate_ with no other addition in between, and `bytes` must not exceed what was
// asked for there.
void LwrFrames::written_(std::uint32_t timestamp_ms, std::size_t bytes) {
  // Shared pieces are at most kMaxChunk (16 MiB) and a frame with a piece of its own starts
  // at its beginning, so the offset fits 24 bits. Never allocates: allocate_ reserved the
  // group's room.
  Chunk& c = chunks_.back();
  MetaBlock& block = meta_blocks_.back();
  const auto chunk = static_cast<std::uint32_t>(chunks_.size() - 1);
  // Set with the first entry, not when the group is made, because allocate_ may still start a new
  // chunk after adding the group.
  if (block.metas.empty()) block.first_chunk = chunk;
  // The chunk distance has 8 bits. A frame adds at most one chunk, so a group of up to 256 frames
  // stays within 255 of its first.
  block.metas.push_back(
      Meta{timestamp_ms, ((chunk - block.first_chunk) << 24) | static_cast<std::uint32_t>(c.used)});
  c.used += bytes;
  in_use_ += bytes + sizeof(Meta);
  ++count_;
}

void LwrFrames::push_back(const TokenFrame& frame) { push_back(frame, encode(frame)); }

// `encoded` has to come from encode() on this same frame: its size sets the room and its form
// decides what is written, with no further check.
void LwrFrames::push_back(const TokenFrame& frame, const Encoded& encoded) {
  const std::uint8_t values = encoded.form_;
  std::byte* p = allocate_(encoded.bytes_);
  std::byte* const start = p;
  p = head_of(frame, values).write(p);
  // An empty view may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!frame.logtime.empty()) std::memcpy(p, frame.logtime.data(), frame.logtime.size());
  p += frame.logtime.size();
  const std::size_t steps = frame.echoes_per_step.size();
  if ((values & kShapes) != 0) {
    for (std::size_t s = 0; s < steps; s += 4) {
      // Echo counts 2, 1, 3, 1 become the fields 1, 0, 2, 0, so the byte is 0x21. In a last byte
      // that is not full, the spare fields stay 0.
      std::uint8_t b = 0;
      for (std::size_t i = 0; i < 4 && s + i < steps; ++i)
        b = static_cast<std::uint8_t>(b | (((frame.echoes_per_step[s + i] - 1u) & 3u) << (i * 2)));
      *p++ = static_cast<std::byte>(b);
    }
  }
  const bool intensities = (values & kIntensities) != 0;
  if ((values & kWide) != 0) {
    for (const std::uint32_t d : frame.distances) p = store(p, d);
    if (intensities)
      for (const std::uint32_t i : frame.intensities) p = store(p, i);
  } else {
    for (const std::uint32_t d : frame.distances) p = store(p, narrow_distance(d));
    if (intensities)
      for (const std::uint32_t i : frame.intensities) p = store(p, static_cast<std::uint16_t>(i));
  }
  written_(frame.timestamp_ms, static_cast<std::size_t>(p - start));
}

// Turns decoded steps back into echoes so that the compact form can be used. A single step that
// echoes_of cannot reproduce sends the whole frame to the raw form.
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
  // The echo count passed here is not written, as kRaw comes without kShapes; a raw block has just
  // the step count.
  const BlockHead head = head_of(kRaw, steps, frame.logtime, steps, frame.inputs, frame.outputs);
  const std::size_t bytes = head.size() + frame.logtime.size() + steps * sizeof(LwrStep);
  std::byte* p = allocate_(bytes);
  std::byte* const start = p;
  p = head.write(p);
  if (!frame.logtime.empty()) std::memcpy(p, frame.logtime.data(), frame.logtime.size());
  p += frame.logtime.size();
  if (steps != 0) std::memcpy(p, frame.steps.data(), steps * sizeof(LwrStep));
  p += steps * sizeof(LwrStep);
  written_(frame.timestamp_ms, static_cast<std::size_t>(p - start));
}

// The bytes of the new buffers shrink_to_fit may ask for, to be checked before calling it. The
// lists are counted even when they already fit, so the figure can be too high.
std::uint64_t LwrFrames::shrink_cost() const noexcept {
  std::uint64_t bytes = lwr_heap_bytes(chunks_.size() * sizeof(Chunk)) +
                        lwr_heap_bytes(meta_blocks_.size() * sizeof(MetaBlock));
  if (!chunks_.empty() && chunks_.back().used < chunks_.back().capacity)
    bytes += lwr_heap_bytes(chunks_.back().used);
  if (!meta_blocks_.empty())
    bytes += lwr_heap_bytes(meta_blocks_.back().metas.size() * sizeof(Meta));
  return bytes;
}

// Trims only the last chunk and the last group; unused ends of earlier chunks stay. The last
// chunk's bytes may move, so views into it must be taken again, and the next frame added needs a
// new chunk.
void LwrFrames::shrink_to_fit() {
  if (!chunks_.empty()) {
    Chunk& last = chunks_.back();
    if (last.used < last.capacity) {
      auto bytes = std::make_unique_for_overwrite<std::byte[]>(last.used);
      if (last.used != 0) std::memcpy(bytes.get(), last.bytes.get(), last.used);
      last.bytes = std::move(bytes);
      chunk_bytes_ = chunk_bytes_ - lwr_heap_bytes(last.capacity) + lwr_heap_bytes(last.used);
      last.capacity = last.used;
    }
  }
  if (!meta_blocks_.empty()) {
    std::vector<Meta>& metas = meta_blocks_.back().metas;
    // The old capacity is taken off first and the new one read back afterwards, because
    // shrink_to_fit is only a request and the list may keep its room.
    meta_bytes_ -= lwr_heap_bytes(metas.capacity() * sizeof(Meta));
    metas.shrink_to_fit();
    meta_bytes_ += lwr_heap_bytes(metas.capacity() * sizeof(Meta));
  }
  chunks_.shrink_to_fit();
  meta_blocks_.shrink_to_fit();
}

// The two lists are measured by capacity, and what they point to comes from the running totals, so
// nothing is walked. Each allocation or release elsewhere has to keep chunk_bytes_ and meta_bytes_
// right.
std::uint64_t LwrFrames::held_bytes() const noexcept {
  return lwr_heap_bytes(chunks_.capacity() * sizeof(Chunk)) + chunk_bytes_ +
         lwr_heap_bytes(meta_blocks_.capacity() * sizeof(MetaBlock)) + meta_bytes_;
}

}  // namespace kv::replay
