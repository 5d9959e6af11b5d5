#pragma once
// The frames of a recording as memory holds them. A frame keeps what its file's tokens carried:
// for each step one to three echoes of a distance and, where the file gives any, an intensity,
// in 16-bit fields when every value of the frame fits them (the recorders never write wider),
// else in 32-bit ones. Whether an echo is valid and how many a step has are worked out when a
// step is read, from the recording's maximum distance, so a step of a single-echo distance file
// takes two bytes where its decoded form takes forty. Readers see every step decoded, as three
// echo slots and a count; a frame added in decoded form that no file could have produced is
// kept as given.
//
//   LwrEcho, LwrStep, LwrFrame   a step and a frame decoded
//   LwrFrameView                 one stored frame: its fields and its steps on request
//   LwrFrames                    the frames of a recording, appended to and never changed

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::replay {

// The distance that stands for "no return" in a file.
inline constexpr std::uint32_t kNoReturnDistance = 262140;
// Both I/O words read as all 18 bits set when a record carries none.
inline constexpr std::uint32_t kNoIoWord = 262143;

struct LwrEcho {
  std::uint32_t distance = kNoReturnDistance;
  std::uint32_t intensity = 0;
  bool invalid = true;

  friend bool operator==(const LwrEcho&, const LwrEcho&) = default;
};

struct LwrStep {
  // Filled in token order, invalid echoes included; slots after the last echo repeat it.
  std::array<LwrEcho, 3> echoes{};
  // Echoes of the token that are valid (0..3). A step has a return when count >= 1 and
  // echo 0 is valid.
  std::uint8_t count = 0;

  bool has_return() const noexcept { return count >= 1 && !echoes[0].invalid; }

  friend bool operator==(const LwrStep&, const LwrStep&) = default;
};

// A frame decoded: what a view gives back whole, and what a recording made by hand appends.
struct LwrFrame {
  std::string logtime;
  std::uint32_t timestamp_ms = 0;
  std::vector<LwrStep> steps;
  std::uint32_t inputs = kNoIoWord;
  std::uint32_t outputs = kNoIoWord;
};

// The bytes an allocation of `requested` bytes takes from the heap: the allocator hands out
// blocks of at least 24 bytes, in steps of 16. What the recording counts as held, and what its
// reader bounds.
constexpr std::uint64_t lwr_heap_bytes(std::uint64_t requested) noexcept {
  if (requested == 0) return 0;
  const std::uint64_t block = ((requested + 8 + 15) & ~std::uint64_t{15}) - 8;
  return block < 24 ? 24 : block;
}

// Whether an echo of `distance` is invalid: at or past the no-return distance, or beyond a
// maximum distance above 0.
constexpr bool lwr_echo_invalid(std::uint32_t distance, std::uint32_t max_distance) noexcept {
  return distance >= kNoReturnDistance || (max_distance > 0 && distance > max_distance);
}

// The step of a token's echoes (1 to 3 (distance, intensity) pairs): slots past the last echo
// repeat it, count is the number of valid ones.
LwrStep lwr_step_of(const std::uint32_t* distances, const std::uint32_t* intensities,
                    std::size_t echoes, std::uint32_t max_distance) noexcept;

class LwrFrames;

namespace detail {
// What an iterator that yields its values by value declares of itself.
template <class T>
struct ValueIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = T;
};

// The k-th value of a container that makes its values when asked for them by index.
template <class Container, class T>
class IndexIterator : public ValueIterator<T> {
 public:
  IndexIterator() = default;
  IndexIterator(const Container* container, std::size_t k) noexcept
      : container_(container), k_(k) {}
  T operator*() const { return (*container_)[k_]; }
  IndexIterator& operator++() noexcept {
    ++k_;
    return *this;
  }
  IndexIterator operator++(int) noexcept {
    IndexIterator before = *this;
    ++k_;
    return before;
  }
  friend bool operator==(const IndexIterator& a, const IndexIterator& b) noexcept {
    return a.k_ == b.k_;
  }

 private:
  const Container* container_ = nullptr;
  std::size_t k_ = 0;
};
}  // namespace detail

// One stored frame. Cheap to make and to copy; valid while its LwrFrames lives unchanged.
class LwrFrameView {
 public:
  class StepIterator;
  class StepRange;

  std::string_view logtime() const noexcept { return logtime_; }
  std::uint32_t timestamp_ms() const noexcept { return timestamp_ms_; }
  std::uint32_t inputs() const noexcept { return inputs_; }
  std::uint32_t outputs() const noexcept { return outputs_; }
  std::size_t step_count() const noexcept { return layout_.steps; }
  // Step i, for i below step_count().
  LwrStep step(std::size_t i) const noexcept;
  // The steps in order, each decoded as it is reached; from step `first` on.
  StepRange steps(std::size_t first = 0) const noexcept;
  LwrFrame to_frame() const;

  // Where the step values of a frame lie; the iterators decode from it.
  struct Layout {
    const std::byte* shapes = nullptr;  // 2 bits a step, echoes - 1; none when every step has 1
    const std::byte* distances = nullptr;
    const std::byte* intensities = nullptr;  // none when every intensity is 0
    const std::byte* raw = nullptr;          // steps kept as given
    std::uint32_t steps = 0;
    std::uint32_t max_distance = 0;
    bool wide = false;  // 32-bit values; else 16-bit, 0 standing for the no-return distance

    std::size_t echoes_before(std::size_t step) const noexcept;
    LwrStep decode(std::size_t step, std::size_t echo, std::size_t& echoes) const noexcept;
  };

 private:
  friend class LwrFrames;
  std::string_view logtime_;
  std::uint32_t timestamp_ms_ = 0;
  std::uint32_t inputs_ = kNoIoWord;
  std::uint32_t outputs_ = kNoIoWord;
  Layout layout_;
};

class LwrFrameView::StepIterator : public detail::ValueIterator<LwrStep> {
 public:
  StepIterator() = default;
  StepIterator(const Layout& layout, std::size_t step) noexcept;

  LwrStep operator*() const noexcept {
    std::size_t echoes = 0;
    return layout_.decode(step_, echo_, echoes);
  }
  StepIterator& operator++() noexcept;
  StepIterator operator++(int) noexcept {
    StepIterator before = *this;
    ++*this;
    return before;
  }
  std::size_t index() const noexcept { return step_; }
  friend bool operator==(const StepIterator& a, const StepIterator& b) noexcept {
    return a.step_ == b.step_;
  }

 private:
  Layout layout_;
  std::size_t step_ = 0;
  std::size_t echo_ = 0;
};

class LwrFrameView::StepRange {
 public:
  StepRange(const Layout& layout, std::size_t first) noexcept
      : begin_(layout, first), end_index_(layout.steps) {}
  StepIterator begin() const noexcept { return begin_; }
  StepIterator end() const noexcept { return StepIterator({}, end_index_); }

 private:
  StepIterator begin_;
  std::size_t end_index_;
};

class LwrFrames {
 public:
  // A frame as a file's tokens give it: for each step how many echoes its token had (1 to 3;
  // an empty token counts as one echo at the no-return distance), then each echo's distance
  // and intensity in order.
  struct TokenFrame {
    std::string_view logtime;
    std::uint32_t timestamp_ms = 0;
    std::uint32_t inputs = kNoIoWord;
    std::uint32_t outputs = kNoIoWord;
    std::span<const std::uint8_t> echoes_per_step;
    std::span<const std::uint32_t> distances;
    std::span<const std::uint32_t> intensities;
  };

  // What appending a frame takes: the bytes it adds to bytes_in_use(), and the bytes it newly
  // allocates, all while what is held stays held (a new piece, a new group of frame entries,
  // the lists of them moving to larger room).
  struct Cost {
    std::uint64_t in_use = 0;
    std::uint64_t allocated = 0;
  };

  using Iterator = detail::IndexIterator<LwrFrames, LwrFrameView>;

  LwrFrames() = default;
  LwrFrames(const LwrFrames& other);
  LwrFrames& operator=(const LwrFrames& other);
  // A frames object moved from is empty.
  LwrFrames(LwrFrames&& other) noexcept;
  LwrFrames& operator=(LwrFrames&& other) noexcept;
  ~LwrFrames() = default;

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  LwrFrameView operator[](std::size_t k) const noexcept;
  LwrFrameView front() const noexcept { return (*this)[0]; }
  LwrFrameView back() const noexcept { return (*this)[count_ - 1]; }
  Iterator begin() const noexcept;
  Iterator end() const noexcept;
  // Only the time stamp of frame k, without looking at its steps.
  std::uint32_t timestamp_ms(std::size_t k) const noexcept {
    return meta_blocks_[k / kMetaBlock].metas[k % kMetaBlock].timestamp_ms;
  }

  // The distance past which an echo is invalid (0: none but the no-return distance), by which
  // the steps are stored and read back; the recording's maximum distance as its reader took
  // it. Set before the first frame is added; later it would change what those frames read.
  void set_max_distance(std::uint32_t max_distance) noexcept { max_distance_ = max_distance; }
  std::uint32_t max_distance() const noexcept { return max_distance_; }
  // About how many bytes the frames will take, so that a small recording starts small and a
  // large one in large pieces.
  void expect_bytes(std::uint64_t bytes) noexcept;

  // How a frame of tokens will be stored, worked out in one pass over its values: what both
  // its cost and its storing need. Good for that frame while it is unchanged.
  class Encoded {
   public:
    // The bytes of the frame's block.
    std::size_t bytes() const noexcept { return bytes_; }

   private:
    friend class LwrFrames;
    std::uint8_t form_ = 0;
    std::size_t bytes_ = 0;
  };
  Encoded encode(const TokenFrame& frame) const noexcept;
  // What push_back of the encoded frame would take, so that a reader bounding its memory asks
  // first.
  Cost cost_of(const Encoded& encoded) const noexcept;
  // Appends a frame. Throws std::bad_alloc when the memory cannot be had; nothing is added then.
  void push_back(const LwrFrame& frame);
  void push_back(const TokenFrame& frame);
  // Appends `frame`, which `encoded` was made of.
  void push_back(const TokenFrame& frame, const Encoded& encoded);
  // The bytes shrink_to_fit would allocate for its copy of the last piece while that is held.
  std::uint64_t shrink_cost() const noexcept;
  // Gives back what the last piece has spare once the last frame is in.
  void shrink_to_fit();

  // Bytes the frames hold, spare room included; kept as they change, so asking is cheap.
  std::uint64_t held_bytes() const noexcept;
  // Bytes the frames hold that shrink_to_fit would keep.
  std::uint64_t bytes_in_use() const noexcept { return in_use_; }

 private:
  // A frame's entry: its time stamp, and where its block starts: the piece, counted from the
  // first piece of the entry's group (8 bits), and the offset in it (24 bits). Eight bytes a
  // frame, so that a file of empty records is not held in several times its size.
  struct Meta {
    std::uint32_t timestamp_ms;
    std::uint32_t where;
  };
  // The entries of kMetaBlock frames in a row. A frame adds at most one piece, so the pieces of
  // a group's frames lie within 255 of its first.
  struct MetaBlock {
    std::vector<Meta> metas;
    std::uint32_t first_chunk = 0;
  };
  struct Chunk {
    std::unique_ptr<std::byte[]> bytes;
    std::size_t used = 0;
    std::size_t capacity = 0;
  };
  static constexpr std::size_t kMetaBlock = 256;

  bool needs_chunk_(std::size_t bytes) const noexcept;
  std::size_t chunk_capacity_(std::size_t bytes) const noexcept;
  std::byte* allocate_(std::size_t bytes);
  // Records the frame whose block of `bytes` was just written where allocate_ pointed.
  void written_(std::uint32_t timestamp_ms, std::size_t bytes);

  std::vector<Chunk> chunks_;
  std::vector<MetaBlock> meta_blocks_;
  std::size_t count_ = 0;
  std::uint32_t max_distance_ = 0;
  std::size_t next_chunk_ = 64 * 1024;
  std::uint64_t in_use_ = 0;
  std::uint64_t chunk_bytes_ = 0;  // the pieces' room
  std::uint64_t meta_bytes_ = 0;   // the frames' entries' room
};

inline LwrFrames::Iterator LwrFrames::begin() const noexcept { return Iterator(this, 0); }
inline LwrFrames::Iterator LwrFrames::end() const noexcept { return Iterator(this, count_); }

}  // namespace kv::replay
