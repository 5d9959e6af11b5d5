#pragma once
// Counts every heap allocation of a benchmark program, so a benchmark can report allocations
// per iteration. Include it in exactly one source file of the program: it replaces the global
// operator new and delete.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// GCC takes the replaced operators, once inlined, for a new paired with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kv::bench {
inline std::atomic<std::uint64_t> g_allocations{0};

// Allocations since the program started.
inline std::uint64_t allocation_count() { return g_allocations.load(std::memory_order_relaxed); }
}  // namespace kv::bench

void* operator new(std::size_t size) {
  kv::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// The array and no-throw forms too, so that a library allocating through them (the GL driver's
// compiler does) frees with the same allocator it allocated with.
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  kv::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
