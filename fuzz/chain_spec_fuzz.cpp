// Transformer-chain text, as --transformer-config or a scenario hands it over, into the chain
// reader: parsed, normalised, built, given a sensor geometry and run over a few scans. Any
// parameter a file can carry must give a working stage or no stage, never a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kv/simulation/transformer.h"
#include "kv/transformers/chain_spec.h"
#include "chain_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kv::fuzz::init_chain_target();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = kv::fuzz::read_chain_spec(text);
  if (!read) return 0;
  const nlohmann::json& spec = *read;

  auto stages = kv::transformers::build_chain(spec);
  const kv::simulation::SensorGeometry geometry = kv::fuzz::chain_geometry();
  for (const auto& stage : stages) {
    if (auto* aware = dynamic_cast<kv::simulation::ISensorAware*>(stage.get())) {
      aware->set_sensor(geometry);
    }
  }
  for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) {
    // A short scan in between.
    auto frame = kv::fuzz::chain_frame(sequence == 2 ? 100 : 1081, sequence);
    for (const auto& stage : stages) stage->apply(frame);
  }
  return 0;
}
