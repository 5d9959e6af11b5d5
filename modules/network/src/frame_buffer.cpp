/*
 * Gathers received bytes and cuts them into newline-terminated frames: the caller fills the span
 * from prepare, takes views from next_frame, and passes each length to consume.
 */
#include "kv/network/detail/frame_buffer.h"

#include <algorithm>
#include <cstring>

namespace kv::network::detail {

// Invalidates earlier views, since pending bytes move to the front and the buffer may grow. The
// span is empty once a partial frame reaches the limit.
std::span<char> FrameBuffer::prepare(std::size_t max_receive) {
  const std::size_t kept = pending();
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, kept);
    scanned_ -= begin_;
    begin_ = 0;
    end_ = kept;
  }
  const std::uint64_t room = max_frame_bytes_ > kept ? max_frame_bytes_ - kept : 0;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(max_receive, room));
  if (buffer_.size() < end_ + want) buffer_.resize(end_ + want);
  return {buffer_.data() + end_, want};
}

std::string_view FrameBuffer::next_frame() noexcept {
  const char* base = buffer_.data();
  const auto* lf =
      scanned_ < end_
          ? static_cast<const char*>(std::memchr(base + scanned_, '\n', end_ - scanned_))
          : nullptr;
  if (lf == nullptr) {
    // Later calls search only new bytes.
    scanned_ = end_;
    return {};
  }
  return {base + begin_, static_cast<std::size_t>(lf - (base + begin_)) + 1};
}

void FrameBuffer::consume(std::size_t length) noexcept {
  begin_ += length;
  scanned_ = begin_;
}

}  // namespace kv::network::detail
