/*
 * Runs a user's Lua script over each scan frame as one stage of a chain. Setters only store
 * settings, and those the Lua state is built from mark it dirty; the next apply() compiles if
 * needed, writes the parameters, runs the script and then either commits the result or puts the
 * frame back as it was. Status, I/O bridge and trace each sit behind a mutex of their own, while
 * script, parameters and budget have no lock, so their setters must not overlap an apply() on
 * another thread. The end of the code turns the stage to and from JSON and registers it by name.
 */
#include "kv/lua/lua_transformer.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "kv/lua/script_text.h"
#include "kv/lua/traceback.h"
#include "kv/transformers/param_codec_registry.h"
#include "kv/transformers/transformer_registry.h"

namespace kv::lua {

// Swaps a pointer to an immutable snapshot, so the lock is held briefly and a reader that already
// took the former snapshot keeps it alive through its own reference.
void LuaTraceState::publish(std::shared_ptr<const Snapshot> snapshot) {
  const std::lock_guard lock(mutex_);
  latest_ = std::move(snapshot);
}

std::shared_ptr<const LuaTraceState::Snapshot> LuaTraceState::latest() const {
  const std::lock_guard lock(mutex_);
  return latest_;
}

struct LuaTransformer::State {
  std::unique_ptr<ScriptRuntime> runtime = std::make_unique<ScriptRuntime>();
  std::string script;
  bool dirty = true;
  nlohmann::json param_values = nlohmann::json::object();
  bool allow_unsafe_stdlib = false;
  std::int32_t time_budget_ms = kDefaultTimeBudgetMs;
  std::string script_dir;
  SensorSnapshot sensor;
  LogSink log_sink;

  // The last compilation, when it failed, until something marks the stage for compiling: the
  // same text is compiled again at most once a second and reported from here in between, so
  // that a script that cannot compile (an endless top level costs a quarter of a second) does
  // not slow its chain down to a few frames a second.
  std::optional<std::string> failed_compile;
  std::chrono::steady_clock::time_point failed_compile_at;

  // Guards only the pointer: apply() copies it and releases the lock before the script runs, so
  // changing the bridge does not wait for a frame.
  std::mutex io_mutex;
  std::shared_ptr<ILuaIoBridge> io_bridge;

  mutable std::mutex trace_mutex;
  std::shared_ptr<LuaTraceState> trace;
  // Mirrors whether `trace` is set, so that apply() can skip trace_mutex on frames nobody traces.
  std::atomic<bool> tracing{false};

  OutcomeListener outcome_listener;

  mutable std::mutex status_mutex;
  Status status;
  std::string script_name;

  std::atomic<double> last_apply_us{0.0};

  // Kept between frames so that taking the copies does not allocate once warmed up.
  std::vector<std::uint16_t> backup_distances;
  std::vector<std::uint16_t> backup_intensities;
  std::vector<devices::EchoRecord> backup_echoes;
};

LuaTransformer::LuaTransformer() : s_(std::make_unique<State>()) {}
LuaTransformer::~LuaTransformer() = default;

// Also drops the remembered failure, so a changed script or setting is compiled on the next frame
// instead of waiting out the retry interval.
void LuaTransformer::mark_dirty() {
  s_->dirty = true;
  s_->failed_compile.reset();
}

// Returns true when the runtime holds the current script. On failure `dirty` stays set: init()
// keeps the former Lua state in place, and only this flag stops apply() from running that outdated
// script.
bool LuaTransformer::compile_if_needed(std::string* error) {
  if (!s_->dirty) return true;
  // Taken before init(), so the retry interval counts from the start of the failed attempt, not
  // from its end.
  const auto now = std::chrono::steady_clock::now();
  if (s_->failed_compile && now - s_->failed_compile_at < kCompileRetryInterval) {
    if (error != nullptr) *error = *s_->failed_compile;
    return false;
  }
  ScriptRuntime::Options options;
  options.allow_unsafe_stdlib = s_->allow_unsafe_stdlib;
  options.time_budget_ms = s_->time_budget_ms;
  options.init_budget_ms = kInitBudgetMs;
  options.memory_limit_bytes = kMemoryLimitBytes;
  options.script_dir = s_->script_dir;
  // A copy, because init() consumes its sink and a later compilation needs it again.
  LogSink sink = s_->log_sink;
  std::string message;
  if (!s_->runtime->init(s_->script, options, s_->sensor, std::move(sink), &message)) {
    s_->failed_compile_at = now;
    s_->failed_compile = message;
    if (error != nullptr) *error = std::move(message);
    return false;
  }
  s_->failed_compile.reset();
  {
    // The name is copied out under the status lock so that script_name() need not touch the
    // runtime, whose insides init() replaces.
    const std::lock_guard lock(s_->status_mutex);
    s_->script_name = s_->runtime->name();
  }
  s_->dirty = false;
  return true;
}

// Sets an atomic flag that lives in the runtime itself, not in the Lua state that init() replaces,
// so it can be called from another thread and a recompilation does not lose it.
void LuaTransformer::interrupt() { s_->runtime->interrupt(); }

void LuaTransformer::record_failure(const std::string& error, const std::string& detail) {
  {
    const std::lock_guard lock(s_->status_mutex);
    s_->status.last_error = error;
    s_->status.detail = detail;
    // The count stops at the maximum, since one more increment would be signed overflow.
    if (s_->status.error_count < std::numeric_limits<std::int32_t>::max()) {
      ++s_->status.error_count;
    }
  }
  // Called after the lock is released, so a listener may call status() or last_error() without
  // deadlocking.
  tell_outcome(false, error, detail);
}

void LuaTransformer::tell_outcome(bool ok, const std::string& error, const std::string& detail) {
  if (!s_->outcome_listener) return;
  try {
    s_->outcome_listener(ok, error, detail);
  } catch (...) {
    // The listener only reports; the frame's outcome stands whatever it does.
  }
}

void LuaTransformer::apply(devices::ScanFrame& frame) {
  State& s = *s_;
  if (s.script.empty()) return;
  // Once the owner has stopped the stage (its chain is shutting down), a frame still queued,
  // or one whose compilation or run the stop cut short, leaves as it came. That is the owner's
  // doing, not the script's: it is neither counted nor reported as a failure, or every stop that
  // met a frame in flight (often, on a slow machine) would warn of a fault that is not there.
  if (s.runtime->interrupted()) return;
  std::string error;
  std::string detail;
  try {
    if (!compile_if_needed(&error)) {
      if (!s.runtime->interrupted()) record_failure(error, {});
      return;
    }
  } catch (const std::exception& e) {
    record_failure(e.what(), {});
    return;
  }

  auto& result = frame.result;
  // Stays false until all three copies are complete. Restoring before that would put an earlier
  // frame's data, or a partial copy, into this one.
  bool backed_up = false;
  try {
    // Runs under a time budget of its own, apart from the run's. A write that the script's code
    // refuses does not throw here; the runtime keeps the message and the run() below fails with
    // it.
    s.runtime->apply_param_values(s.param_values);
    std::shared_ptr<ILuaIoBridge> bridge;
    {
      const std::lock_guard lock(s.io_mutex);
      bridge = s.io_bridge;
    }
    s.backup_distances.assign(result.distances.begin(), result.distances.end());
    s.backup_intensities.assign(result.intensities.begin(), result.intensities.end());
    s.backup_echoes.assign(result.echoes.begin(), result.echoes.end());
    backed_up = true;

    // Lives only for this call. run() clears the script's pointer to it and makes views kept from
    // this frame stale before returning.
    FrameView view(frame, bridge.get());
    const auto start = std::chrono::steady_clock::now();
    const bool ok = s.runtime->run(view, &error, &detail);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Covers run() alone, not the parameter write or the copies, and is stored for failed runs
    // too. In microseconds: 1500 ns gives 1.5.
    s.last_apply_us.store(
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
        1000.0);

    std::shared_ptr<LuaTraceState> trace;
    if (s.tracing.load()) {
      const std::lock_guard lock(s.trace_mutex);
      trace = s.trace;
    }
    if (ok) {
      // Echo edits and outputs are committed only after a successful run. The bridge comes second,
      // so if it throws, the handler below still restores the echoes.
      view.echoes.write_back();
      if (bridge != nullptr && view.io.outputs_changed) {
        bridge->write_output_mask(view.io.outputs & kIoMask);
      }
      if (trace != nullptr) {
        auto snapshot = std::make_shared<LuaTraceState::Snapshot>();
        snapshot->state = s.runtime->state_json();
        trace->publish(std::move(snapshot));
      }
      {
        const std::lock_guard lock(s.status_mutex);
        // A success clears the count and the last error, so error_count is the number of failures
        // since the last good frame or reset_status().
        s.status = Status{};
      }
      tell_outcome(true, error, detail);
      return;
    }
    // Copied, not moved, so the backups keep their storage for the next frame.
    result.distances = s.backup_distances;
    result.intensities = s.backup_intensities;
    result.echoes = s.backup_echoes;
    if (s.runtime->interrupted()) return;
    if (trace != nullptr) {
      auto snapshot = std::make_shared<LuaTraceState::Snapshot>();
      snapshot->state = s.runtime->state_json();
      LuaTraceState::ErrorInfo info;
      info.message = error;
      const auto location = parse_traceback(detail.empty() ? error : detail);
      info.line = location ? location->line : 0;
      snapshot->error = std::move(info);
      trace->publish(std::move(snapshot));
    }
    record_failure(error, detail);
  } catch (const std::exception& e) {
    // A bridge or the host's own memory failed; the frame still leaves as it came.
    if (backed_up) {
      result.distances = s.backup_distances;
      result.intensities = s.backup_intensities;
      result.echoes = s.backup_echoes;
    }
    record_failure(e.what(), e.what());
  }
}

// The cast cannot wrap, because the count only rises from its default and stops at its maximum.
std::uint32_t LuaTransformer::failure_count() const {
  return static_cast<std::uint32_t>(error_count());
}

std::int32_t LuaTransformer::error_count() const {
  const std::lock_guard lock(s_->status_mutex);
  return s_->status.error_count;
}

std::string LuaTransformer::last_error() const {
  const std::lock_guard lock(s_->status_mutex);
  return s_->status.last_error;
}

std::string LuaTransformer::script_name() const {
  const std::lock_guard lock(s_->status_mutex);
  return s_->script_name;
}

double LuaTransformer::last_apply_us() const { return s_->last_apply_us.load(); }

LuaTransformer::Status LuaTransformer::status() const {
  const std::lock_guard lock(s_->status_mutex);
  return s_->status;
}

void LuaTransformer::set_script(std::string script) {
  s_->script = std::move(script);
  mark_dirty();
  s_->last_apply_us.store(0.0);
}

// Needs no recompilation: apply() writes the values before every run, and the runtime skips keys
// that the script's schema does not declare.
void LuaTransformer::set_param_values(nlohmann::json values) {
  s_->param_values = std::move(values);
}

void LuaTransformer::set_allow_unsafe_stdlib(bool allow) {
  // An unchanged value must not mark the stage dirty, since recompiling builds a new Lua state and
  // loses whatever the script kept in self.
  if (allow == s_->allow_unsafe_stdlib) return;
  s_->allow_unsafe_stdlib = allow;
  mark_dirty();
}

void LuaTransformer::set_time_budget_ms(std::int32_t ms) {
  s_->time_budget_ms = ms < 1 ? kDefaultTimeBudgetMs : ms;
  // Handed straight to the live runtime, so a new budget takes effect without recompiling and the
  // script keeps its state.
  s_->runtime->set_time_budget_ms(s_->time_budget_ms);
}

void LuaTransformer::set_script_dir(std::string dir) {
  s_->script_dir = std::move(dir);
  mark_dirty();
}

void LuaTransformer::set_sensor(const SensorSnapshot& sensor) {
  s_->sensor = sensor;
  mark_dirty();
}

void LuaTransformer::set_log_sink(LogSink sink) {
  s_->log_sink = std::move(sink);
  mark_dirty();
}

void LuaTransformer::set_io_bridge(std::shared_ptr<ILuaIoBridge> bridge) {
  const std::lock_guard lock(s_->io_mutex);
  s_->io_bridge = std::move(bridge);
}

void LuaTransformer::set_trace_state(std::shared_ptr<LuaTraceState> trace) {
  const std::lock_guard lock(s_->trace_mutex);
  // Set under the same lock as the pointer: an apply() that sees the flag early waits for the
  // mutex and then finds the new pointer. It also copes with a null one.
  s_->tracing.store(trace != nullptr);
  s_->trace = std::move(trace);
}

void LuaTransformer::set_outcome_listener(OutcomeListener listener) {
  s_->outcome_listener = std::move(listener);
}

std::shared_ptr<LuaTraceState> LuaTransformer::trace_state() const {
  const std::lock_guard lock(s_->trace_mutex);
  return s_->trace;
}

void LuaTransformer::reset_status() {
  const std::lock_guard lock(s_->status_mutex);
  s_->status = Status{};
}

// Returns a copy, because the next successful compilation replaces the runtime's schema. Until
// then, and after a failed one, this is the schema of the last script that compiled.
nlohmann::json LuaTransformer::params_schema() const {
  const auto& schema = s_->runtime->params_schema();
  return schema.is_object() ? schema : nlohmann::json::object();
}

const std::string& LuaTransformer::script() const { return s_->script; }
const nlohmann::json& LuaTransformer::param_values() const { return s_->param_values; }
bool LuaTransformer::allow_unsafe_stdlib() const { return s_->allow_unsafe_stdlib; }
std::int32_t LuaTransformer::time_budget_ms() const { return s_->time_budget_ms; }
const std::string& LuaTransformer::script_dir() const { return s_->script_dir; }

namespace {

using nlohmann::json;

// A budget from a file, clamped into 32 bits before it is converted (a float is cut to its
// integer part); set_time_budget_ms then turns anything below 1 into the default.
std::int32_t budget_from_json(const json& value) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // Must come before the signed case, which also accepts unsigned values: 2^63 read as a signed
  // integer would turn negative and end up as the default budget instead of the maximum.
  if (value.is_number_unsigned()) {
    return static_cast<std::int32_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), kMax));
  }
  if (value.is_number_integer()) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(value.get<std::int64_t>(), kMin, kMax));
  }
  // For example 2.9 becomes 2, 3e9 becomes 2147483647, and 0.5 becomes 0 and so the default.
  const double number = std::trunc(value.get<double>());
  // NaN passes through clamp unchanged, and converting it to an integer is undefined.
  if (std::isnan(number)) return 0;
  return static_cast<std::int32_t>(
      std::clamp(number, static_cast<double>(kMin), static_cast<double>(kMax)));
}

// Script folder, sensor, log sink and bridge are not saved; whoever loads the stage has to set
// them again.
json lua_to_json(const simulation::ITransformer& transformer) {
  const auto* lua = dynamic_cast<const LuaTransformer*>(&transformer);
  if (lua == nullptr) return json::object();
  return json{{"script", normalize_script_text(lua->script())},
              {"param_values", lua->param_values()},
              {"allow_unsafe_stdlib", lua->allow_unsafe_stdlib()},
              {"time_budget_ms", lua->time_budget_ms()}};
}

// A key that is absent or of the wrong type leaves its setting as it was, and the result is still
// true; false means another transformer type or params that are no object. Nothing is compiled
// here, so a broken script shows up only at the next apply().
bool lua_from_json(simulation::ITransformer& transformer, const json& params) {
  auto* lua = dynamic_cast<LuaTransformer*>(&transformer);
  if (lua == nullptr || !params.is_object()) return false;
  if (const auto it = params.find("script"); it != params.end() && it->is_string()) {
    lua->set_script(it->get<std::string>());
  }
  if (const auto it = params.find("param_values"); it != params.end() && it->is_object()) {
    lua->set_param_values(*it);
  }
  if (const auto it = params.find("allow_unsafe_stdlib"); it != params.end() && it->is_boolean()) {
    lua->set_allow_unsafe_stdlib(it->get<bool>());
  }
  if (const auto it = params.find("time_budget_ms"); it != params.end() && it->is_number()) {
    lua->set_time_budget_ms(budget_from_json(*it));
  }
  return true;
}

}  // namespace

// Factory and codec go under the same name, so a stage created by that name can also be saved and
// loaded by it.
void register_lua_transformer() {
  const std::string name(LuaTransformer::kTypeName);
  kv::transformers::TransformerRegistry::instance().register_factory(
      name, [] { return std::make_unique<LuaTransformer>(); });
  kv::transformers::Codec codec;
  codec.to_json = &lua_to_json;
  codec.from_json = &lua_from_json;
  kv::transformers::ParamCodecRegistry::instance().register_codec(name, std::move(codec));
}

}  // namespace kv::lua
