/*
 * Keeps a set of frame numbers below universe_ as a bitmap of 64-bit words and answers how many
 * members lie before a frame and which member is the k-th. insert and merge change the bitmap and
 * drop the per-block counts, which seal builds again. Queries give the same answers without those
 * counts but then walk from the first word. next and previous are a rank followed by a select.
 */
#include "kv/replay/frame_set.h"

#include <algorithm>
#include <bit>

namespace kv::replay {
namespace {

// The position of the set bit with `k` set bits below it; k below popcount(word).
unsigned select_in_word(std::uint64_t word, std::uint64_t k) noexcept {
  // Each turn clears the lowest set bit. For word 0b10110 and k = 1 this leaves 0b10100, whose
  // lowest set bit is at position 2.
  for (; k > 0; --k) word &= word - 1;
  return static_cast<unsigned>(std::countr_zero(word));
}

}  // namespace

void FrameSet::insert(std::uint64_t frame) {
  // A frame outside the universe is ignored without a report.
  if (frame >= universe_) return;
  if (words_.empty()) words_.assign((universe_ + 63) / 64, 0);
  std::uint64_t& word = words_[frame / 64];
  const std::uint64_t bit = std::uint64_t{1} << (frame % 64);
  if ((word & bit) != 0) return;
  word |= bit;
  ++size_;
  // The counts before each later block are now stale; queries fall back to the full walk until the
  // next seal.
  block_ranks_.clear();
}

void FrameSet::merge(const FrameSet& other) {
  if (other.words_.empty() || universe_ == 0) return;
  if (words_.empty()) words_.assign((universe_ + 63) / 64, 0);
  const std::size_t shared = std::min(words_.size(), other.words_.size());
  for (std::size_t w = 0; w < shared; ++w) words_[w] |= other.words_[w];
  // Bits of the other set past this universe stay out.
  if (universe_ % 64 != 0 && shared == words_.size())
    words_.back() &= (std::uint64_t{1} << (universe_ % 64)) - 1;
  // Counted afresh, since adding the two sizes would count shared members twice.
  size_ = 0;
  for (const std::uint64_t word : words_) size_ += static_cast<std::uint64_t>(std::popcount(word));
  block_ranks_.clear();
}

void FrameSet::seal() {
  block_ranks_.clear();
  if (words_.empty()) return;
  block_ranks_.reserve((words_.size() + kBlockWords - 1) / kBlockWords);
  std::uint64_t below = 0;
  for (std::size_t w = 0; w < words_.size(); ++w) {
    if (w % kBlockWords == 0) block_ranks_.push_back(below);
    below += static_cast<std::uint64_t>(std::popcount(words_[w]));
  }
}

bool FrameSet::contains(std::uint64_t frame) const noexcept {
  if (frame >= universe_ || words_.empty()) return false;
  return ((words_[frame / 64] >> (frame % 64)) & 1U) != 0;
}

// Counts the members strictly below the frame. For frame 70 that is word 0 in full plus the low 6
// bits of word 1, frames 64 to 69.
std::uint64_t FrameSet::rank(std::uint64_t frame) const noexcept {
  if (frame >= universe_) return size_;
  if (words_.empty()) return 0;
  const std::size_t word = frame / 64;
  std::size_t w = 0;
  std::uint64_t below = 0;
  if (!block_ranks_.empty()) {
    w = word / kBlockWords * kBlockWords;
    below = block_ranks_[word / kBlockWords];
  }
  for (; w < word; ++w) below += static_cast<std::uint64_t>(std::popcount(words_[w]));
  const std::uint64_t low = (std::uint64_t{1} << (frame % 64)) - 1;
  return below + static_cast<std::uint64_t>(std::popcount(words_[word] & low));
}

// k counts from 0; a k at or past the member count gives universe_.
std::uint64_t FrameSet::select(std::uint64_t k) const noexcept {
  std::size_t w = 0;
  std::uint64_t below = 0;
  if (!block_ranks_.empty()) {
    // The last block with at most k members before it.
    const auto after = std::upper_bound(block_ranks_.begin(), block_ranks_.end(), k);
    // The first entry is 0, so upper_bound cannot return begin and the subtraction does not wrap.
    // With counts {0, 5, 5, 9} and k = 5 it picks block 2, passing block 1, which has no members.
    const auto block = static_cast<std::size_t>(after - block_ranks_.begin()) - 1;
    w = block * kBlockWords;
    below = block_ranks_[block];
  }
  for (; w < words_.size(); ++w) {
    const auto count = static_cast<std::uint64_t>(std::popcount(words_[w]));
    if (k - below < count) return w * 64 + select_in_word(words_[w], k - below);
    below += count;
  }
  return universe_;
}

// The frame itself qualifies here but not in previous. With members {3, 8}, next(8) is 8 and
// previous(8) is 3.
std::optional<std::uint64_t> FrameSet::next(std::uint64_t frame) const noexcept {
  const std::uint64_t below = rank(frame);
  if (below >= size_) return std::nullopt;
  return select(below);
}

std::optional<std::uint64_t> FrameSet::previous(std::uint64_t frame) const noexcept {
  const std::uint64_t below = rank(frame);
  if (below == 0) return std::nullopt;
  return select(below - 1);
}

std::uint64_t FrameSet::held_bytes() const noexcept {
  return (words_.capacity() + block_ranks_.capacity()) * sizeof(std::uint64_t);
}

}  // namespace kv::replay
