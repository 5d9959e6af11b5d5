/*
 * Counts the frames it is given as failures and supplies the codec that moves the script
 * parameters between JSON and the transformer's fields. register_lua_placeholder has to run before
 * the registries are asked for the type: it enters the factory and the codec under the same name.
 * The codec functions receive the general interface and recover the concrete type with a
 * dynamic_cast.
 */
#include "lua_placeholder.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "kv/transformers/param_codec_registry.h"
#include "kv/transformers/transformer_registry.h"

namespace kv::test {

void LuaPlaceholderTransformer::apply(devices::ScanFrame&) {
  // A failed exchange reloads current, so applies running at the same time are each counted until
  // the maximum is reached, where the loop ends without a write.
  std::uint32_t current = failures_.load();
  // Saturates rather than wrapping back to "no failures".
  while (current != std::numeric_limits<std::uint32_t>::max() &&
         !failures_.compare_exchange_weak(current, current + 1)) {
  }
}

namespace {

using nlohmann::json;

bool read_lua_params(simulation::ITransformer& transformer, const json& params) {
  auto* lua = dynamic_cast<LuaPlaceholderTransformer*>(&transformer);
  // A transformer of another type, or params that are not an object, changes nothing and returns
  // false.
  if (lua == nullptr || !params.is_object()) {
    return false;
  }
  // Each key is optional; one of another kind is skipped and the value stays.
  if (const auto it = params.find("script"); it != params.end() && it->is_string()) {
    lua->script = it->get<std::string>();
  }
  if (const auto it = params.find("param_values"); it != params.end() && it->is_object()) {
    lua->param_values = *it;
  }
  if (const auto it = params.find("allow_unsafe_stdlib"); it != params.end() && it->is_boolean()) {
    lua->allow_unsafe_stdlib = it->get<bool>();
  }
  if (const auto it = params.find("time_budget_ms"); it != params.end()) {
    std::int64_t budget = 0;
    // The unsigned case comes first because is_number_integer also holds for unsigned numbers, and
    // one beyond the signed 64-bit range would turn negative if read as signed. 5000000000 is cut
    // to 2147483647.
    if (it->is_number_unsigned()) {
      budget = static_cast<std::int64_t>(std::min<std::uint64_t>(
          it->get<std::uint64_t>(), std::numeric_limits<std::int32_t>::max()));
    } else if (it->is_number_integer()) {
      budget =
          std::min<std::int64_t>(it->get<std::int64_t>(), std::numeric_limits<std::int32_t>::max());
    } else {
      // A fraction or a value that is no number leaves the budget alone; the fields read above
      // stay set, so this still counts as success.
      return true;
    }
    lua->time_budget_ms = budget < 1 ? LuaPlaceholderTransformer::kDefaultTimeBudgetMs : budget;
  }
  return true;
}

json write_lua_params(const simulation::ITransformer& transformer) {
  const auto* lua = dynamic_cast<const LuaPlaceholderTransformer*>(&transformer);
  // Another type gives an empty object, which read_lua_params would accept as no change.
  if (lua == nullptr) {
    return json::object();
  }
  return json{{"script", lua->script},
              {"param_values", lua->param_values},
              {"allow_unsafe_stdlib", lua->allow_unsafe_stdlib},
              {"time_budget_ms", lua->time_budget_ms}};
}

}  // namespace

void register_lua_placeholder() {
  // kTypeName is a view while both registries take a std::string, so one owned copy serves the two
  // calls.
  const std::string name(LuaPlaceholderTransformer::kTypeName);
  transformers::TransformerRegistry::instance().register_factory(
      name, [] { return std::make_unique<LuaPlaceholderTransformer>(); });
  transformers::Codec codec;
  codec.to_json = &write_lua_params;
  codec.from_json = &read_lua_params;
  transformers::ParamCodecRegistry::instance().register_codec(name, std::move(codec));
}

}  // namespace kv::test
