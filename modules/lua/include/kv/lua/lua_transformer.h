#pragma once
// The "lua" stage of a transformer chain.
//
//   LuaTraceState           the latest script state and error, for a watcher on another thread
//   LuaTransformer          compiles its script lazily, runs it on every frame, restores the
//                           frame when the run fails and reports its health
//   register_lua_transformer  the "lua" factory and parameter codec

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kv/lua/frame_view.h"
#include "kv/lua/log_entry.h"
#include "kv/lua/script_runtime.h"
#include "kv/lua/time_budget.h"
#include "kv/simulation/transformer.h"

namespace kv::lua {

class LuaTraceState {
 public:
  struct ErrorInfo {
    std::string message;
    std::int32_t line = 0;  // 0 when unknown
    std::map<std::string, std::string> extra;
  };
  struct Snapshot {
    nlohmann::json state;
    std::optional<ErrorInfo> error;
  };

  void publish(std::shared_ptr<const Snapshot> snapshot);
  std::shared_ptr<const Snapshot> latest() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Snapshot> latest_;
};

class LuaTransformer final : public simulation::ITransformer,
                             public simulation::ILuaStatusProbe,
                             public simulation::IInterruptible {
 public:
  static constexpr std::string_view kTypeName = "lua";
  static constexpr std::int32_t kInitBudgetMs = 250;
  static constexpr std::uint64_t kMemoryLimitBytes = 0x4000000;
  // A failed compilation of an unchanged script and settings is tried again after this long;
  // frames in between fail with the remembered error.
  static constexpr std::chrono::seconds kCompileRetryInterval{1};

  struct Status {
    std::string last_error;
    std::string detail;
    std::int32_t error_count = 0;
  };

  // Told how each frame the stage ran came out: `ok`, else the error and its detail as the
  // status records them. Called on the applying thread right after the status is updated; for
  // an owner that has no status panel to show failures on.
  using OutcomeListener =
      std::function<void(bool ok, const std::string& error, const std::string& detail)>;

  LuaTransformer();
  ~LuaTransformer() override;

  std::string_view type_name() const override { return kTypeName; }
  // Runs the script on the frame; a failed compilation or run leaves the frame as it came.
  void apply(devices::ScanFrame& frame) override;

  // Status probe; safe from another thread while apply runs.
  std::uint32_t failure_count() const override;
  std::string last_error() const override;
  std::string info() const override { return script_name(); }  // the module's name
  double last_apply_us() const override;

  // Stops the script for good: a running apply ends at the runtime's next check and later ones
  // return at once. Either way the frame leaves as it came, and the stop is not a failure of the
  // script: the status and the outcome listener hear nothing of it. Safe from any thread.
  void interrupt() override;

  std::int32_t error_count() const;
  std::string script_name() const;
  Status status() const;

  // Settings: before the stage runs, or on the thread that applies it.
  void set_script(std::string script);
  void set_param_values(nlohmann::json values);
  void set_allow_unsafe_stdlib(bool allow);
  // Below 1 stores kDefaultTimeBudgetMs; applies from the next frame without a new compilation.
  void set_time_budget_ms(std::int32_t ms);
  void set_script_dir(std::string dir);
  void set_sensor(const SensorSnapshot& sensor);
  void set_log_sink(LogSink sink);
  void set_io_bridge(std::shared_ptr<ILuaIoBridge> bridge);
  void set_trace_state(std::shared_ptr<LuaTraceState> trace);
  // Before the stage runs; no recompilation.
  void set_outcome_listener(OutcomeListener listener);
  // The trace state attached now, read under the same lock as set_trace_state.
  std::shared_ptr<LuaTraceState> trace_state() const;
  // Forgets the last error and the error count.
  void reset_status();
  // The parameters the script declared at its last compilation (an object; empty before one).
  nlohmann::json params_schema() const;

  const std::string& script() const;
  const nlohmann::json& param_values() const;
  bool allow_unsafe_stdlib() const;
  std::int32_t time_budget_ms() const;
  const std::string& script_dir() const;

  // Compiles when the script or a setting changed since the last compilation. A compilation
  // that failed is not tried again for kCompileRetryInterval unless the script or a setting is
  // set meanwhile; until then the call fails at once with the same error.
  bool compile_if_needed(std::string* error = nullptr);

 private:
  struct State;
  void mark_dirty();
  void record_failure(const std::string& error, const std::string& detail);
  void tell_outcome(bool ok, const std::string& error, const std::string& detail);
  std::unique_ptr<State> s_;
};

// Registers the "lua" factory and its codec, replacing whatever was registered under "lua".
void register_lua_transformer();

}  // namespace kv::lua
