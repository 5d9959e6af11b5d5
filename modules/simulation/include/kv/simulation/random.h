#pragma once

// The simulation's random generator.

#include <cstdint>
#include <random>

namespace kv::simulation {

// The standard 32-bit Mersenne Twister, with its state held in 32-bit words. std::mt19937 keeps
// 64-bit words on this platform and costs over four times as much per output for the very same
// sequence, which showed on every scan in rain.
using Mt19937 =
    std::mersenne_twister_engine<std::uint32_t, 32, 624, 397, 31, 0x9908B0DFU, 11, 0xFFFFFFFFU, 7,
                                 0x9D2C5680U, 15, 0xEFC60000U, 18, 1812433253U>;

}  // namespace kv::simulation
