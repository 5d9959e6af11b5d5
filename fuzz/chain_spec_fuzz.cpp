// Transformer-chain text, as --transformer-config or a scenario hands it over, into the chain
// reader: parsed, normalised, built, given a sensor geometry and run over a few scans. Any
// parameter a file can carry must give a working stage or no stage, never a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kv/core/json_text.h"
#include "kv/core/logging.h"
#include "kv/devices/scan_frame.h"
#include "kv/simulation/transformer.h"
#include "kv/transformers/builtin_transformers.h"
#include "kv/transformers/chain_spec.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

kv::devices::ScanFrame frame_of(std::size_t steps, std::uint64_t sequence) {
  kv::devices::ScanFrame frame;
  frame.scan_sequence = sequence;
  frame.frame_sequence = sequence;
  for (std::size_t i = 0; i < steps; ++i) {
    // Ranges with holes (0) and jumps, so the filters take their edge paths.
    const auto d = static_cast<std::uint16_t>(i % 17 == 0 ? 0 : 500 + (i * 7919 + sequence) % 9000);
    frame.result.distances.push_back(d);
    frame.result.intensities.push_back(static_cast<std::uint16_t>(i % 3000));
    kv::devices::EchoRecord echo;
    echo.count = static_cast<std::uint8_t>(i % 4);
    for (std::size_t k = 0; k < echo.count; ++k) {
      echo.distance[k] = static_cast<std::uint16_t>(d + 100 * k);
    }
    frame.result.echoes.push_back(echo);
  }
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kv::core::logger()->set_level(spdlog::level::off);
  kv::transformers::register_builtin_transformers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json spec;
  try {
    spec = kv::core::parse_json_text(text);
  } catch (const nlohmann::json::exception&) {
    return 0;  // refused as the program refuses it: a warning and no chain
  }
  const nlohmann::json normal = kv::transformers::normalize_specs(spec);
  check(normal.is_array());
  // What was normalised reads back to the same canonical form.
  check(kv::transformers::normalize_specs(normal) == normal);

  auto stages = kv::transformers::build_chain(spec);
  // The default model's geometry: 1081 steps of 0.25 degrees, 10 m.
  kv::simulation::SensorGeometry geometry;
  geometry.step_count = 1081;
  geometry.step_angle_rad = 0.25f * 0.017453292f;
  geometry.angle_min_rad = -540 * geometry.step_angle_rad;
  geometry.angle_max_rad = 540 * geometry.step_angle_rad;
  geometry.max_range_mm = 10000;
  for (const auto& stage : stages) {
    if (auto* aware = dynamic_cast<kv::simulation::ISensorAware*>(stage.get())) {
      aware->set_sensor(geometry);
    }
  }
  for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) {
    auto frame = frame_of(sequence == 2 ? 100 : 1081, sequence);  // a short scan in between
    for (const auto& stage : stages) stage->apply(frame);
  }
  return 0;
}
