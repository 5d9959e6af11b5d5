#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kv::runtime {

// A workspace, and the source identifier of the scans its module produces. Stored in settings.
enum class ModeId : std::uint8_t {
  Simulation = 0,
  Replay = 1,
  Gateway = 2,
  Proxy = 3,
};

// Exactly "simulation", "replay", "gateway" or "proxy"; anything else (other letter cases,
// surrounding blanks) gives nothing.
std::optional<ModeId> parse_mode_id(std::string_view text);

}  // namespace kv::runtime
