#pragma once
// A session's receive buffer, cut into LF-terminated frames. It holds no socket, so the cutting
// a client's bytes go through can be driven on its own (the fuzz targets feed it).
//
// Bytes received and not yet handed on lie in [begin, end); the search for the next LF resumes
// where the last search stopped. A consumed frame only moves the offset, so a packet of many
// small frames is not shifted once per frame; what is left moves to the front before the next
// receive.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kv::network::detail {

class FrameBuffer {
 public:
  explicit FrameBuffer(std::uint64_t max_frame_bytes) : max_frame_bytes_(max_frame_bytes) {}

  // A frame's limit of bytes is buffered and holds no LF: no frame can come of it any more.
  bool full() const noexcept { return pending() >= max_frame_bytes_; }

  // Room for the next receive: at most `max_receive` bytes, and never more than keeps the
  // buffered bytes within a frame's limit. Only when not full.
  std::span<char> prepare(std::size_t max_receive);
  // `n` bytes of the room prepare gave were received.
  void commit(std::size_t n) noexcept { end_ += n; }

  // The oldest complete frame, its LF included, or an empty view when none is complete. The
  // frame stays in the buffer, and the view valid, until consume or the next prepare.
  std::string_view next_frame() noexcept;
  // The frame next_frame gave has been handed on.
  void consume(std::size_t length) noexcept;

  // Received bytes not yet handed on.
  std::size_t pending() const noexcept { return end_ - begin_; }

 private:
  std::uint64_t max_frame_bytes_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t scanned_ = 0;
};

}  // namespace kv::network::detail
