#pragma once
// What the chain targets share: reading a chain's JSON as the programs read it, and what a
// chain is run over (the default model's geometry, and scans with holes, jumps and echoes, so
// that the filters take their edge paths).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kv/core/json_text.h"
#include "kv/core/logging.h"
#include "kv/devices/scan_frame.h"
#include "kv/simulation/transformer.h"
#include "kv/transformers/builtin_transformers.h"
#include "kv/transformers/chain_spec.h"

namespace kv::fuzz {

// Before the first input: no log output, and the built-in stages registered.
inline void init_chain_target() {
  core::logger()->set_level(spdlog::level::off);
  transformers::register_builtin_transformers();
}

// The chain's JSON in the text, or nothing when the text is no JSON (the programs refuse it with
// a warning and install no chain). Its normal form must be an array that normalises to itself.
inline std::optional<nlohmann::json> read_chain_spec(std::string_view text) {
  nlohmann::json spec;
  try {
    spec = core::parse_json_text(text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  const nlohmann::json normal = transformers::normalize_specs(spec);
  if (!normal.is_array() || transformers::normalize_specs(normal) != normal) std::abort();
  return spec;
}

inline devices::ScanFrame chain_frame(std::size_t steps, std::uint64_t sequence) {
  devices::ScanFrame frame;
  frame.scan_sequence = sequence;
  frame.frame_sequence = sequence;
  for (std::size_t i = 0; i < steps; ++i) {
    const auto d = static_cast<std::uint16_t>(i % 17 == 0 ? 0 : 500 + (i * 7919 + sequence) % 9000);
    frame.result.distances.push_back(d);
    frame.result.intensities.push_back(static_cast<std::uint16_t>(i % 3000));
    devices::EchoRecord echo;
    echo.count = static_cast<std::uint8_t>(i % 4);
    for (std::size_t k = 0; k < echo.count; ++k) {
      echo.distance[k] = static_cast<std::uint16_t>(d + 100 * k);
    }
    frame.result.echoes.push_back(echo);
  }
  return frame;
}

// 1081 steps of 0.25 degrees, 10 m.
inline simulation::SensorGeometry chain_geometry() {
  simulation::SensorGeometry geometry;
  geometry.step_count = 1081;
  geometry.step_angle_rad = 0.25f * 0.017453292f;
  geometry.angle_min_rad = -540 * geometry.step_angle_rad;
  geometry.angle_max_rad = 540 * geometry.step_angle_rad;
  geometry.max_range_mm = 10000;
  return geometry;
}

}  // namespace kv::fuzz
