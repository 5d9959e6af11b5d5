/*
 * Turns the transformer configuration into the chain of stages the pipeline runs. chain_spec_for
 * picks the JSON, build_headless_chain makes stages from it and passes the sensor's geometry to
 * those that can take it, and prepare_lua_stages then equips the Lua stages with a log, a health
 * report, a script folder and their library permission. Both steps take the same SensorGeometry,
 * so native and Lua stages work with equal step counts and angles. Preparation changes the built
 * stages in place, so it comes after building and before the chain is installed.
 */
#include "kv/headless/chain_setup.h"

#include <algorithm>
#include <filesystem>

#include "kv/core/json_text.h"
#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/headless/lua_stage_health.h"
#include "kv/headless/scenario.h"
#include "kv/platform/file_read.h"
#include "kv/lua/lua_transformer.h"
#include "kv/lua/spdlog_log_sink.h"
#include "kv/transformers/chain_spec.h"

namespace kv::headless {
namespace {

constexpr float kDegToRad = 0.017453292F;

}  // namespace

nlohmann::json chain_spec_for(const std::string& transformer_config_path,
                              const Scenario* scenario) {
  // A file named on the command line wins outright: when it cannot be read or parsed, the run goes
  // on with a warning, and the scenario's transformers are not used in its place.
  if (!transformer_config_path.empty()) {
    // Only a regular file of sane size: a FIFO would hang start-up and /dev/zero never ends.
    const auto file = kv::platform::read_regular_file(transformer_config_path);
    if (!file.ok()) {
      kv::core::logger()->warn(
          "could not open --transformer-config '{}'; no chain installed",
          kv::core::escape_for_log(kv::core::clip_for_message(transformer_config_path)));
      return nlohmann::json::array();
    }
    try {
      return kv::core::parse_json_text(file.bytes);
    } catch (const std::exception& e) {
      kv::core::logger()->warn("--transformer-config parse error: {}; no chain installed",
                               kv::core::clip_for_message(e.what()));
      return nullptr;
    }
  }
  if (scenario != nullptr) {
    if (scenario->transformers.empty()) {
      return nullptr;
    }
    return nlohmann::json(scenario->transformers);
  }
  return nlohmann::json::array();
}

kv::simulation::SensorGeometry sensor_geometry_for(const kv::devices::DeviceProfile& profile) {
  const auto& g = profile.geometry;
  kv::simulation::SensorGeometry geometry;
  geometry.step_count = static_cast<std::int32_t>(profile.step_count());
  geometry.step_angle_rad = g.angular_resolution_deg * kDegToRad;
  // Angles are counted from the front step, which lies at zero, so steps before it come out
  // negative. With first_step 0, front_step 360 and 0.25 degrees per step this gives -360 * 0.25 =
  // -90 degrees, about -1.571 rad.
  geometry.angle_min_rad = (static_cast<float>(g.first_step) - static_cast<float>(g.front_step)) *
                           geometry.step_angle_rad;
  geometry.angle_max_rad = (static_cast<float>(g.last_step) - static_cast<float>(g.front_step)) *
                           geometry.step_angle_rad;
  geometry.max_range_mm = static_cast<std::int32_t>(profile.range.max_mm);
  return geometry;
}

std::string script_directory_for(const std::string& scenario_path,
                                 const std::string& transformer_config_path) {
  if (!scenario_path.empty()) {
    // A bare file name has no parent path, so the result is then empty, just as when neither path
    // is given.
    return std::filesystem::path(scenario_path).parent_path().string();
  }
  if (!transformer_config_path.empty()) {
    return std::filesystem::path(transformer_config_path).parent_path().string();
  }
  return {};
}

BuiltChain build_headless_chain(const nlohmann::json& spec,
                                const kv::simulation::SensorGeometry& geometry) {
  BuiltChain built;
  built.stages = kv::transformers::build_chain(spec);
  for (const auto& stage : built.stages) {
    if (auto* aware = dynamic_cast<kv::simulation::ISensorAware*>(stage.get())) {
      aware->set_sensor(geometry);
    }
  }
  return built;
}

void prepare_lua_stages(std::vector<std::unique_ptr<kv::simulation::ITransformer>>& stages,
                        const kv::simulation::SensorGeometry& geometry,
                        const std::string& script_dir, bool allow_unsafe_lua) {
  kv::lua::SensorSnapshot sensor;
  sensor.step_count = geometry.step_count;
  sensor.angle_min_rad = geometry.angle_min_rad;
  sensor.angle_max_rad = geometry.angle_max_rad;
  sensor.step_angle_rad = geometry.step_angle_rad;
  sensor.max_range_mm = geometry.max_range_mm;
  std::uint64_t index = 0;
  for (const auto& stage : stages) {
    if (stage == nullptr || stage->type_name() != "lua") {
      continue;
    }
    // Counts Lua stages only, not positions in the chain: in a chain of one native stage and two
    // Lua stages, the Lua ones log as 0 and 1.
    const std::uint64_t k = index++;
    auto* lua = dynamic_cast<kv::lua::LuaTransformer*>(stage.get());
    if (lua == nullptr) {
      continue;
    }
    lua->set_log_sink(kv::lua::make_spdlog_log_sink(k));
    // Shared because the listener outlives this loop: its copy of the pointer keeps the failure
    // counts alive from one outcome to the next.
    auto health = std::make_shared<LuaStageHealthLog>(k);
    lua->set_outcome_listener(
        [health](bool ok, const std::string& error, const std::string& detail) {
          health->on_outcome(ok, error, detail);
        });
    lua->set_sensor(sensor);
    lua->set_script_dir(script_dir);
    if (!lua->allow_unsafe_stdlib()) {
      continue;
    }
    // A scenario or chain file is not enough to give a script files, processes and code
    // loading: the person starting the program has to say so.
    if (allow_unsafe_lua) {
      kv::core::logger()->warn(
          "lua[chain {}]: the script runs with the unsafe standard library (io, os, require, "
          "load) because --allow-unsafe-lua was given",
          k);
    } else {
      // The stage's own request is withdrawn here, before the chain is installed, so the
      // command-line flag has the last word.
      lua->set_allow_unsafe_stdlib(false);
      kv::core::logger()->warn(
          "lua[chain {}]: the stage asks for the unsafe standard library; the script runs "
          "sandboxed (start with --allow-unsafe-lua to allow it)",
          k);
    }
  }
}

}  // namespace kv::headless
