#pragma once
// The sandboxed Lua state of one transformer script.
//
//   SensorSnapshot  the geometry a script sees as kv.sensor
//   ScriptRuntime   compiles a script into a fresh state (init), feeds it parameter values
//                   and runs apply(self, frame) under a wall-clock budget and a memory cap
//
// A runtime is driven by one thread at a time; separate runtimes are independent.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "kv/lua/log_entry.h"
#include "kv/lua/time_budget.h"

namespace kv::lua {

struct FrameView;

struct SensorSnapshot {
  std::int32_t step_count = 0;
  float angle_min_rad = 0.0f;
  float angle_max_rad = 0.0f;
  float step_angle_rad = 0.0f;
  std::int32_t max_range_mm = 0;
};

class ScriptRuntime {
 public:
  struct Options {
    // Keeps io, os, package, require, dofile, loadfile, load and the rest; off, a script sees
    // none of them.
    bool allow_unsafe_stdlib = false;
    std::int32_t time_budget_ms = kDefaultTimeBudgetMs;  // one apply call
    std::int32_t init_budget_ms = 250;  // the script's top-level code, and init(self)
    std::uint64_t memory_limit_bytes = 0x4000000;
    std::string script_dir;  // where require looks when the unsafe library is allowed
  };

  struct Impl;

  ScriptRuntime();
  ~ScriptRuntime();
  ScriptRuntime(const ScriptRuntime&) = delete;
  ScriptRuntime& operator=(const ScriptRuntime&) = delete;

  // Compiles the script into a new state. On success the previous state is closed; on failure
  // it stays as it was and *error receives Lua's message.
  bool init(const std::string& source, const Options& options, const SensorSnapshot& sensor,
            LogSink log_sink, std::string* error = nullptr);

  // One apply(self, frame) call under the time budget. False, with the error text in both
  // outputs, when it fails; false with both untouched before a successful init.
  bool run(FrameView& view, std::string* error = nullptr, std::string* detail = nullptr);

  // Writes the declared parameters among the values into self.params, clamped to their
  // declared ranges. A write the script's own code refuses fails the next run.
  void apply_param_values(const nlohmann::json& values);

  // The script's self table as bounded JSON (null without a state).
  nlohmann::json state_json();

  // The module's name from the last successful init; empty when it has none.
  std::string name() const;

  // The declared parameters, one object per name ("type", "default", "min", "max", ...).
  const nlohmann::json& params_schema() const;

  // Changes the live state's apply budget without a new init; values below 1 count as 1.
  void set_time_budget_ms(std::int32_t ms);

  // Bytes the live state holds through the capped allocator (0 without a state).
  std::uint64_t bytes_in_use() const;

  // Safe from any thread, also while a call runs: the running call (init included) ends with
  // "kv: interrupted" at its next check, and every later one fails at once. For the owner's
  // shutdown; there is no way back.
  void interrupt();
  bool interrupted() const;

 private:
  std::atomic<bool> interrupted_{false};
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::lua
