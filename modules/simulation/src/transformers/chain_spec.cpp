/*
 * Turns a JSON list of transformer specs into a chain of configured objects, and a transformer
 * back into its spec. Creation looks up the factory and the codec by the type name, then lets the
 * codec apply the parameters. Entries that cannot be created are left out, so one bad spec does
 * not cost the rest of the chain.
 */
#include "kv/transformers/chain_spec.h"

#include <string>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/transformers/param_codec_registry.h"
#include "kv/transformers/transformer_registry.h"

namespace kv::transformers {

// Only an explicit boolean false disables a stage; a missing key or a value such as 0 leaves it
// enabled. A spec that is no object also counts as enabled, and create_from_spec then turns it
// down.
bool spec_enabled(const nlohmann::json& spec) {
  if (!spec.is_object()) {
    return true;
  }
  const auto it = spec.find("enabled");
  if (it == spec.end() || !it->is_boolean()) {
    return true;
  }
  return it->get<bool>();
}

std::unique_ptr<simulation::ITransformer> create_from_spec(const nlohmann::json& spec) {
  if (!spec.is_object()) {
    return nullptr;
  }
  const auto type_it = spec.find("type");
  if (type_it == spec.end() || !type_it->is_string()) {
    return nullptr;
  }
  const auto& type = type_it->get_ref<const std::string&>();
  auto transformer = TransformerRegistry::instance().create(type);
  if (!transformer) {
    core::logger()->warn("transformer spec references unknown type '{}'",
                         core::escape_for_log(type));
    return nullptr;
  }
  const Codec* codec = ParamCodecRegistry::instance().find(type);
  if (codec == nullptr || !codec->from_json) {
    core::logger()->warn("transformer type '{}' has no codec registered",
                         core::escape_for_log(type));
    return nullptr;
  }
  const auto params_it = spec.find("params");
  // Missing params become an empty object, so the codec decides whether the type can do without
  // them.
  const nlohmann::json params = params_it != spec.end() ? *params_it : nlohmann::json::object();
  if (!codec->from_json(*transformer, params)) {
    core::logger()->warn("transformer spec '{}' has invalid or missing params",
                         core::escape_for_log(type));
    return nullptr;
  }
  return transformer;
}

// Without a codec the params stay an empty object. The enabled flag is not written, since the
// transformer does not know it.
nlohmann::json spec_to_json(const simulation::ITransformer& transformer) {
  const std::string_view type = transformer.type_name();
  nlohmann::json params = nlohmann::json::object();
  const Codec* codec = ParamCodecRegistry::instance().find(type);
  if (codec != nullptr && codec->to_json) {
    params = codec->to_json(transformer);
  }
  nlohmann::json stage = nlohmann::json::object();
  stage["type"] = std::string(type);
  stage["params"] = std::move(params);
  return stage;
}

nlohmann::json normalize_specs(const nlohmann::json& specs) {
  nlohmann::json result = nlohmann::json::array();
  if (!specs.is_array()) {
    return result;
  }
  for (const auto& spec : specs) {
    const bool enabled = spec_enabled(spec);
    // Disabled stages are created as well, so that they are checked and kept in the result. The
    // params are then read back from the object, which shows any limits its setters applied.
    const auto transformer = create_from_spec(spec);
    if (!transformer) {
      continue;
    }
    auto stage = spec_to_json(*transformer);
    stage["enabled"] = enabled;
    result.push_back(std::move(stage));
  }
  return result;
}

// Leaves out disabled and invalid specs, so chain positions can differ from spec positions: if the
// first of two is disabled, the second gets index 0.
std::vector<std::unique_ptr<simulation::ITransformer>> build_chain(const nlohmann::json& specs) {
  std::vector<std::unique_ptr<simulation::ITransformer>> chain;
  if (!specs.is_array()) {
    return chain;
  }
  chain.reserve(specs.size());
  for (const auto& spec : specs) {
    if (!spec_enabled(spec)) {
      continue;
    }
    if (auto transformer = create_from_spec(spec)) {
      chain.push_back(std::move(transformer));
    }
  }
  return chain;
}

}  // namespace kv::transformers
