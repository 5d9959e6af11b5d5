#include "kv/headless/chain_setup.h"

#include <algorithm>
#include <filesystem>

#include "kv/core/json_text.h"
#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/headless/scenario.h"
#include "kv/platform/file_read.h"
#include "kv/transformers/chain_spec.h"
#include "kv/transformers/transformer_registry.h"

namespace kv::headless {
namespace {

constexpr float kDegToRad = 0.017453292F;

bool is_lua_stage(const nlohmann::json& stage) {
  if (!stage.is_object()) {
    return false;
  }
  const auto type = stage.find("type");
  return type != stage.end() && type->is_string() && type->get<std::string>() == "lua";
}

}  // namespace

nlohmann::json chain_spec_for(const std::string& transformer_config_path,
                              const Scenario* scenario) {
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
  nlohmann::json runnable = spec;
  const auto known = kv::transformers::TransformerRegistry::instance().type_names();
  const bool lua_runtime = std::find(known.begin(), known.end(), "lua") != known.end();
  if (spec.is_array() && !lua_runtime) {
    runnable = nlohmann::json::array();
    for (std::size_t position = 0; position < spec.size(); ++position) {
      const auto& stage = spec[position];
      if (is_lua_stage(stage)) {
        if (kv::transformers::spec_enabled(stage)) {
          // The chain index counts Lua stages only, as script log lines name them.
          kv::core::logger()->warn(
              "lua[chain {}]: stage {} of the transformer chain is a Lua script; this build has "
              "no Lua runtime, so the stage is left out",
              built.skipped_lua_stages, position);
          ++built.skipped_lua_stages;
        }
        continue;
      }
      runnable.push_back(stage);
    }
  }
  built.stages = kv::transformers::build_chain(runnable);
  for (const auto& stage : built.stages) {
    if (auto* aware = dynamic_cast<kv::simulation::ISensorAware*>(stage.get())) {
      aware->set_sensor(geometry);
    }
  }
  return built;
}

}  // namespace kv::headless
