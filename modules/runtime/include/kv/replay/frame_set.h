#pragma once
// A set of frame indices below a fixed count, one bit a frame, with a rank index: the k-th
// member, the members below a frame and the nearest member on either side are found without
// walking the bits. What a per-frame finding costs when a recording has millions of frames.

#include <cstdint>
#include <optional>
#include <vector>

namespace kv::replay {

class FrameSet {
 public:
  FrameSet() = default;
  // An empty set of frames below `universe`; it takes no memory until its first member.
  explicit FrameSet(std::uint64_t universe) noexcept : universe_(universe) {}

  // Adds a frame (one at or past universe() is ignored). Throws std::bad_alloc when the bits
  // cannot be had.
  void insert(std::uint64_t frame);
  // Adds every member of `other` that lies below this set's universe.
  void merge(const FrameSet& other);
  // Builds the rank index once the last member is in; queries made before it walk the bits.
  void seal();

  std::uint64_t universe() const noexcept { return universe_; }
  // Members.
  std::uint64_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  bool contains(std::uint64_t frame) const noexcept;
  // Members below `frame`.
  std::uint64_t rank(std::uint64_t frame) const noexcept;
  // The member with `k` members below it; k below size().
  std::uint64_t select(std::uint64_t k) const noexcept;
  // The smallest member at or above `frame`; none when there is none.
  std::optional<std::uint64_t> next(std::uint64_t frame) const noexcept;
  // The largest member below `frame`; none when there is none.
  std::optional<std::uint64_t> previous(std::uint64_t frame) const noexcept;

  // Bytes the set holds.
  std::uint64_t held_bytes() const noexcept;

 private:
  static constexpr std::size_t kBlockWords = 8;

  std::vector<std::uint64_t> words_;
  // Members below each block of kBlockWords words; empty until seal().
  std::vector<std::uint64_t> block_ranks_;
  std::uint64_t universe_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace kv::replay
