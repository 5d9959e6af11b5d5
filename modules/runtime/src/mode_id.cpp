/*
 * Turns lowercase mode names into their ModeId; the match is exact, and other text gives nullopt.
 */
#include "kv/runtime/mode_id.h"

namespace kv::runtime {

std::optional<ModeId> parse_mode_id(std::string_view text) {
  if (text == "simulation") return ModeId::Simulation;
  if (text == "replay") return ModeId::Replay;
  if (text == "gateway") return ModeId::Gateway;
  if (text == "proxy") return ModeId::Proxy;
  return std::nullopt;
}

}  // namespace kv::runtime
