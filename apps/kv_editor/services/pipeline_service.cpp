/*
 * Switches the pipeline between data sources and builds the transformer chain from its JSON
 * description. A mode request is checked against the offered modes, then either parked for
 * confirmation or carried out at once; resolve_pending later drops the parked request or sends it
 * down the same path, switch_to_. That function attaches and detaches modules, drives the gateway
 * through its hook and announces the new mode last. Chain building is separate from this: it
 * creates the stages, configures them and only then hands them to the transform stage.
 */
#include "services/pipeline_service.h"

#include <algorithm>
#include <string>
#include <utility>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/lua/lua_transformer.h"
#include "kv/simulation/transformer.h"
#include "kv/transformers/chain_spec.h"

namespace kv::editor {

using kv::runtime::ModeId;

PipelineServiceImpl::PipelineServiceImpl(
    kv::runtime::Pipeline& pipeline, SetGatewayLive set_gateway_live, ConfirmGuard confirm_guard,
    Hook accept_hook, Hook reset_live, ScriptDirSource script_dir_source,
    SensorSnapshotSource sensor_snapshot_source, LuaLogSinkFactory lua_log_sink_factory,
    kv::runtime::IDataSourceModule* proxy_module, std::vector<ModeId> available_modes)
    : pipeline_(pipeline),
      proxy_module_(proxy_module),
      set_gateway_live_(std::move(set_gateway_live)),
      confirm_guard_(std::move(confirm_guard)),
      accept_hook_(std::move(accept_hook)),
      reset_live_hook_(std::move(reset_live)),
      script_dir_source_(std::move(script_dir_source)),
      sensor_snapshot_source_(std::move(sensor_snapshot_source)),
      lua_log_sink_factory_(std::move(lua_log_sink_factory)),
      available_modes_(std::move(available_modes)) {}

ModeRequestResult PipelineServiceImpl::request_mode(ModeId mode, bool connect) {
  if (std::find(available_modes_.begin(), available_modes_.end(), mode) == available_modes_.end()) {
    return {ModeRequestStatus::not_offered, false};
  }
  // Asking for the current mode does nothing unless connect is set; with it the request goes on,
  // so a gateway that is already active can be started afresh.
  if (mode == mode_ && !connect) return {ModeRequestStatus::done, false};
  if (confirm_guard_ && confirm_guard_()) {
    // A newer guarded request replaces the one still waiting.
    pending_ = true;
    // Both arguments are kept because the confirmed switch must run exactly as it was requested;
    // mode_ stays unchanged until then.
    pending_mode_ = mode;
    pending_connect_ = connect;
    changed_.emit();
    return {ModeRequestStatus::pending_confirmation, false};
  }
  switch_to_(mode, connect);
  return {ModeRequestStatus::done, true};
}

void PipelineServiceImpl::resolve_pending(bool accept) {
  if (!pending_) return;
  // Cleared before the signal, so subscribers that read switch_pending() already see the request
  // as resolved.
  pending_ = false;
  changed_.emit();
  if (!accept) return;
  // Runs before the switch, while the old mode and its module are still in place.
  if (accept_hook_) accept_hook_();
  switch_to_(pending_mode_, pending_connect_);
}

std::optional<kv::simulation::TimingStats> PipelineServiceImpl::timing_stats() const {
  const auto* module = pipeline_.active_module();
  if (module == nullptr) return std::nullopt;
  return module->timing_stats();
}

void PipelineServiceImpl::attach_(kv::runtime::IDataSourceModule& module) {
  // The switch goes on without the module; the log keeps the reason for whoever wonders why
  // no scans arrive.
  if (auto attached = pipeline_.attach_module(module); !attached.ok()) {
    kv::core::logger()->warn("workspace switch: could not attach the {} module: {}", module.name(),
                             kv::core::escape_for_log(attached.error().message));
  }
}

void PipelineServiceImpl::gateway_live_(bool live) {
  if (set_gateway_live_) set_gateway_live_(live);
}

void PipelineServiceImpl::reset_live_() {
  if (reset_live_hook_) reset_live_hook_();
}

void PipelineServiceImpl::switch_to_(ModeId target, bool connect) {
  // Set before any module work, so mode() reports the target even when attaching its module fails.
  mode_ = target;
  std::optional<ModeId> previous;
  // The active module is asked rather than the old mode, because the two can differ: replay mode
  // has no module until a recording is opened. It is read before the cases below detach anything.
  if (const auto* active = pipeline_.active_module()) previous = active->kind();
  const bool was_gateway = previous == ModeId::Gateway;

  switch (target) {
    case ModeId::Simulation:
      // A simulation module that is already active is left attached, so it is not interrupted.
      if (pipeline_.active_module() != &pipeline_.simulation_module()) {
        pipeline_.detach_module();
        attach_(pipeline_.simulation_module());
      }
      if (was_gateway) gateway_live_(false);
      break;
    case ModeId::Replay:
      // The replay service attaches the replay module once a recording is opened.
      pipeline_.detach_module();
      reset_live_();
      if (was_gateway) gateway_live_(false);
      break;
    case ModeId::Gateway:
      // Coming from another source, live data is reset and connect is passed on even when false.
      // If the gateway is already active, false changes nothing, while true resets the live data
      // and goes live again.
      if (!was_gateway) {
        reset_live_();
        gateway_live_(connect);
      } else if (connect) {
        reset_live_();
        gateway_live_(true);
      }
      break;
    case ModeId::Proxy:
      if (was_gateway) gateway_live_(false);
      pipeline_.detach_module();
      reset_live_();
      // Without a proxy module the mode is still entered and announced, but no source is attached.
      if (proxy_module_ != nullptr) attach_(*proxy_module_);
      break;
  }
  mode_changed_.emit(target);
}

void PipelineServiceImpl::set_transformer_chain(const nlohmann::json& spec) {
  // Built as build_chain does, keeping each stage's position in the chain's entries: the Lua
  // rows of the chain panel are numbered by that position, disabled and unknown entries
  // included, and a live stage's log lines find their row by it.
  std::vector<std::unique_ptr<kv::simulation::ITransformer>> chain;
  // Runs parallel to chain. For the entries [disabled, A, unknown, B] the chain is [A, B] and
  // entry_index is [1, 3], so a Lua stage at B gets the log sink for row 3.
  std::vector<std::size_t> entry_index;
  // A description that is not an array yields an empty chain, which is still installed and so
  // replaces the previous one.
  if (spec.is_array()) {
    for (std::size_t n = 0; n < spec.size(); ++n) {
      if (!kv::transformers::spec_enabled(spec[n])) continue;
      if (auto stage = kv::transformers::create_from_spec(spec[n])) {
        chain.push_back(std::move(stage));
        entry_index.push_back(n);
      }
    }
  }
  // The script folder and the sensor are read once per build, so all stages of a chain see the
  // same values. An empty source gives an empty folder or a default snapshot.
  const std::string script_dir = script_dir_source_ ? script_dir_source_().string() : std::string();
  const kv::lua::SensorSnapshot sensor =
      sensor_snapshot_source_ ? sensor_snapshot_source_() : kv::lua::SensorSnapshot{};
  const kv::simulation::SensorGeometry geometry{sensor.step_count, sensor.angle_min_rad,
                                                sensor.angle_max_rad, sensor.step_angle_rad,
                                                sensor.max_range_mm};

  for (std::size_t i = 0; i < chain.size(); ++i) {
    auto* stage = chain[i].get();
    if (auto* aware = dynamic_cast<kv::simulation::ISensorAware*>(stage)) {
      aware->set_sensor(geometry);
    }
    // The sensor geometry above goes to every stage that accepts it; the rest of the loop is for
    // Lua stages only.
    if (stage->type_name() != kv::lua::LuaTransformer::kTypeName) continue;
    auto* lua = dynamic_cast<kv::lua::LuaTransformer*>(stage);
    if (lua == nullptr) continue;
    if (lua_log_sink_factory_) lua->set_log_sink(lua_log_sink_factory_(entry_index[i]));
    lua->set_sensor(sensor);
    lua->set_script_dir(script_dir);
    // A project file alone must not give a script files, processes and code loading: until
    // the user answers the warning about it, the stage runs sandboxed.
    if (lua->allow_unsafe_stdlib() && !unsafe_allowed_) {
      lua->set_allow_unsafe_stdlib(false);
      kv::core::logger()->warn(
          "lua[chain {}]: the stage asks for the unsafe standard library; it runs sandboxed "
          "until the warning about it is dismissed",
          i);
    }
    lua->set_io_bridge(io_bridge_);
  }
  // Stored together with the chain it describes, so index i here belongs to stage i of that chain.
  chain_positions_ = std::move(entry_index);
  // Ownership of the stages leaves here, so all configuration has to be finished before this call.
  pipeline_.transform_stage().install_chain(std::move(chain));
}

}  // namespace kv::editor
