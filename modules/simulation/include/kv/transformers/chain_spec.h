#pragma once
// The JSON chain specification: an array of stage objects {"type", "params", "enabled"},
// applied in array order. These functions turn it into transformers and back.

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/simulation/transformer.h"

namespace kv::transformers {

// Whether a stage takes part in the chain: only a boolean "enabled" of false disables it.
bool spec_enabled(const nlohmann::json& spec);

// One configured transformer from one stage, enabled or not; null (with a warning for an
// unknown type, a type without codec or rejected parameters) when it cannot be built.
std::unique_ptr<simulation::ITransformer> create_from_spec(const nlohmann::json& spec);

// {"type", "params"} of a transformer, without "enabled".
nlohmann::json spec_to_json(const simulation::ITransformer& transformer);

// The specification in canonical form: each buildable stage rewritten with exactly "type",
// "params" (as its codec writes them) and "enabled"; stages that cannot be built are dropped.
nlohmann::json normalize_specs(const nlohmann::json& specs);

// The enabled, buildable stages in order. Sensor geometry is left to the caller.
std::vector<std::unique_ptr<simulation::ITransformer>> build_chain(const nlohmann::json& specs);

}  // namespace kv::transformers
