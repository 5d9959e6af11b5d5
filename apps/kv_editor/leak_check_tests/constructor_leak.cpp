// A shared library whose constructor loses a block it allocated (KV_LEAK_BYTES long): the one
// leak of the programs of leak_probe.cpp, which LeakSanitizer must report under the window
// tests' options.

#include <cstdlib>
#include <cstring>

namespace {

// The block passes through here so that the allocation cannot be optimised away, and the slot
// is cleared again so that no global keeps it reachable.
void* volatile passing_through = nullptr;
bool constructor_ran = false;

__attribute__((constructor)) void leak_in_constructor() {
  void* block = std::malloc(KV_LEAK_BYTES);
  std::memset(block, 0x5a, KV_LEAK_BYTES);
  passing_through = block;
  passing_through = nullptr;
  constructor_ran = true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool kv_leaky_constructor_ran() {
  return constructor_ran;
}
