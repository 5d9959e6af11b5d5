#pragma once
// A typed run of numbers that a script sees as "kv_buf_u8", "kv_buf_u16" or "kv_buf_f32".

#include <cstddef>
#include <vector>

namespace kv::lua {

// Either a window on someone else's storage (a frame's distances, an echo slot) or, for a
// clone, its own copy; `data` points at the first element in both cases.
template <typename T>
struct BufferView {
  T* data = nullptr;
  std::size_t size = 0;
  std::vector<T> owned;  // empty for a window on foreign storage
};

}  // namespace kv::lua
