#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kv/simulation/transformer.h"

namespace kv::test {

// Holds the place of the scripted "lua" type, whose runtime lives in a module these tests do
// not link. It reads and writes a stage's parameters as the runtime's codec does, so that a
// chain with scripts normalises as it would in a program, and passes every frame through
// unchanged while reporting through the status probe that no script runs. Registering
// another factory and codec under "lua" replaces these in place.
class LuaPlaceholderTransformer final : public simulation::ITransformer,
                                        public simulation::ILuaStatusProbe {
 public:
  static constexpr std::string_view kTypeName = "lua";
  static constexpr std::string_view kNotRunning = "no script runtime in this program";
  // The budget a value below 1 stands for.
  static constexpr std::int64_t kDefaultTimeBudgetMs = 10;

  std::string_view type_name() const override { return kTypeName; }
  // Leaves the frame as it is and counts the apply as failed: the script did not run.
  void apply(devices::ScanFrame& frame) override;

  std::uint32_t failure_count() const override { return failures_.load(); }
  std::string last_error() const override { return std::string(kNotRunning); }
  std::string info() const override { return {}; }
  double last_apply_us() const override { return 0.0; }

  // The stage's parameters, as the scripted type's codec reads them: "script" (string),
  // "param_values" (object), "allow_unsafe_stdlib" (boolean), "time_budget_ms" (integer).
  std::string script;
  nlohmann::json param_values = nlohmann::json::object();
  bool allow_unsafe_stdlib = false;
  std::int64_t time_budget_ms = kDefaultTimeBudgetMs;

 private:
  std::atomic<std::uint32_t> failures_{0};
};

// Registers the placeholder's factory and codec under "lua".
void register_lua_placeholder();

}  // namespace kv::test
