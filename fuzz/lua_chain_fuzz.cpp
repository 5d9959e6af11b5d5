// A transformer chain with Lua stages, as --transformer-config or a scenario hands it to the
// headless program: parsed, normalised, built, its Lua stages readied as the program readies
// them, and run over a few scans. The stage's own settings reader (script, parameter values,
// budget, the unsafe switch) meets every value a file can carry.
//
// The fuzzer must not run arbitrary scripts for long nor give them the machine: the program's
// own preparation turns off the unsafe standard library a file asks for (checked here, so a
// script never sees io or os), at most a few Lua stages run, and each apply gets a short budget
// (the sandbox's instruction hook ends a script at its budget, compilation included).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/headless/chain_setup.h"
#include "kv/lua/lua_transformer.h"
#include "kv/lua/time_budget.h"
#include "kv/simulation/transformer.h"
#include "kv/transformers/chain_spec.h"
#include "chain_support.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Each compilation may take the runtime's init budget (a quarter of a second): more stages
// would make one input a hang.
constexpr std::size_t kMaxLuaStages = 3;
constexpr std::int32_t kApplyBudgetMs = 5;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kv::fuzz::init_chain_target();
  kv::lua::register_lua_transformer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = kv::fuzz::read_chain_spec(text);
  if (!read) return 0;
  const nlohmann::json& spec = *read;

  const kv::simulation::SensorGeometry geometry = kv::fuzz::chain_geometry();
  auto stages = kv::headless::build_headless_chain(spec, geometry).stages;
  std::size_t lua_stages = 0;
  std::erase_if(stages, [&](const std::unique_ptr<kv::simulation::ITransformer>& stage) {
    return stage->type_name() == kv::lua::LuaTransformer::kTypeName && ++lua_stages > kMaxLuaStages;
  });
  for (const auto& stage : stages) {
    if (const auto* lua = dynamic_cast<const kv::lua::LuaTransformer*>(stage.get())) {
      check(lua->time_budget_ms() >= kv::lua::kTimeBudgetMinMs);
      // What the reader took writes back as a stage that reads the same.
      const nlohmann::json again = kv::transformers::normalize_specs(
          nlohmann::json::array({kv::transformers::spec_to_json(*lua)}));
      check(again.size() == 1);
    }
  }

  kv::headless::prepare_lua_stages(stages, geometry, {}, /*allow_unsafe_lua=*/false);
  for (const auto& stage : stages) {
    if (auto* lua = dynamic_cast<kv::lua::LuaTransformer*>(stage.get())) {
      check(!lua->allow_unsafe_stdlib());
      lua->set_time_budget_ms(std::min(lua->time_budget_ms(), kApplyBudgetMs));
    }
  }
  for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) {
    auto frame = kv::fuzz::chain_frame(sequence == 2 ? 100 : 1081, sequence);
    for (const auto& stage : stages) stage->apply(frame);
  }
  return 0;
}
