#pragma once

// Which of the Zeva scan commands a real scanner streams with, as four flags. The recorder
// derives a recording's capture mode from it; the gateway picks its request letters from it.

#include <cstdint>

namespace kv::devices {

// Each flag is 0 or 1. With with_io set, multi_echo plays no part: the I/O-carrying commands
// have no multi-echo form.
struct ScanMode {
  std::uint8_t continuous = 0;
  std::uint8_t multi_echo = 0;
  std::uint8_t intensity = 0;
  std::uint8_t with_io = 0;

  friend bool operator==(const ScanMode&, const ScanMode&) = default;
};

}  // namespace kv::devices
