#pragma once
// Counts every heap allocation of a benchmark program, so a benchmark can report allocations
// per iteration. Include it in exactly one source file of the program: it replaces the global
// operator new and delete.
//
// With KV_BENCH_ALLOCATED_BYTES defined before it is included, it also keeps the bytes allocated
// and not yet freed and their peak (each as the allocator's usable size of the block), for a
// benchmark that reports what a result holds and what making it took at most. That costs a size
// look-up on every allocation and free, so only the programs that report bytes pay it.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#ifdef KV_BENCH_ALLOCATED_BYTES
#include <malloc.h>
#endif

// GCC takes the replaced operators, once inlined, for a new paired with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kv::bench {
inline std::atomic<std::uint64_t> g_allocations{0};

// Allocations since the program started.
inline std::uint64_t allocation_count() { return g_allocations.load(std::memory_order_relaxed); }

#ifdef KV_BENCH_ALLOCATED_BYTES
inline std::atomic<std::uint64_t> g_live_bytes{0};
inline std::atomic<std::uint64_t> g_peak_bytes{0};

// Bytes allocated and not yet freed.
inline std::uint64_t allocated_bytes() { return g_live_bytes.load(std::memory_order_relaxed); }
// The most allocated at once since the last reset_peak_bytes.
inline std::uint64_t peak_allocated_bytes() { return g_peak_bytes.load(std::memory_order_relaxed); }
inline void reset_peak_bytes() { g_peak_bytes.store(allocated_bytes(), std::memory_order_relaxed); }

inline void count_allocated(void* p) {
  if (p == nullptr) return;
  const std::uint64_t size = ::malloc_usable_size(p);
  const std::uint64_t live = g_live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
  std::uint64_t peak = g_peak_bytes.load(std::memory_order_relaxed);
  while (live > peak &&
         !g_peak_bytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}
inline void count_freed(void* p) {
  if (p != nullptr) g_live_bytes.fetch_sub(::malloc_usable_size(p), std::memory_order_relaxed);
}
#else
inline void count_allocated(void*) {}
inline void count_freed(void*) {}
#endif
}  // namespace kv::bench

void* operator new(std::size_t size) {
  kv::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    kv::bench::count_allocated(p);
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  kv::bench::count_freed(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
// The array and no-throw forms too, so that a library allocating through them (the GL driver's
// compiler does) frees with the same allocator it allocated with.
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  kv::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(size == 0 ? 1 : size);
  kv::bench::count_allocated(p);
  return p;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
