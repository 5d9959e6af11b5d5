#pragma once

#include <cstdint>

namespace kv::simulation {

// The steps a scan request asks for: first to last inclusive, `grouping` steps merged into
// one value (0 counts as 1).
struct StepWindow {
  std::uint16_t first_step = 0;
  std::uint16_t last_step = 0;
  std::uint8_t grouping = 1;
};

}  // namespace kv::simulation
