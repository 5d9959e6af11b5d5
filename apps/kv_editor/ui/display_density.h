#pragma once
// How much of the interface the user wants to see.

#include <cstdint>

namespace kv::editor::ui {

enum class DisplayDensity : std::uint8_t { essential = 0, standard = 1, advanced = 2 };

}  // namespace kv::editor::ui
