#pragma once
// The transformer chain of a headless run: where its specification comes from, the geometry
// its stages get, and the stages themselves.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/devices/device_profile.h"
#include "kv/simulation/transformer.h"

namespace kv::headless {

struct Scenario;

// The specification: the --transformer-config file when one is named (a file that cannot be
// opened gives an empty array, one that is not JSON gives null, each with a warning), else the
// scenario's stages (null when it has none), else an empty array.
nlohmann::json chain_spec_for(const std::string& transformer_config_path, const Scenario* scenario);

// The step geometry the direction-dependent stages need, from the profile in force.
kv::simulation::SensorGeometry sensor_geometry_for(const kv::devices::DeviceProfile& profile);

// Where scripts find their relative files: the scenario's folder when a scenario is used, else
// the --transformer-config file's folder, else empty.
std::string script_directory_for(const std::string& scenario_path,
                                 const std::string& transformer_config_path);

// What building the chain found.
struct BuiltChain {
  std::vector<std::unique_ptr<kv::simulation::ITransformer>> stages;
};

// The enabled, buildable stages in order, each geometry-aware stage given the geometry.
BuiltChain build_headless_chain(const nlohmann::json& spec,
                                const kv::simulation::SensorGeometry& geometry);

// Readies the "lua" stages: the k-th (counting Lua stages only, from 0) logs through the
// program's logger as "lua[chain k]: ...", sees the geometry as kv.sensor and resolves require
// in the script directory, and tells the log when it fails and when it runs clean again
// (LuaStageHealthLog). A stage whose file asked for the unsafe standard library keeps it
// only with `allow_unsafe_lua` (the command line's opt-in); either way a warning says which.
void prepare_lua_stages(std::vector<std::unique_ptr<kv::simulation::ITransformer>>& stages,
                        const kv::simulation::SensorGeometry& geometry,
                        const std::string& script_dir, bool allow_unsafe_lua);

}  // namespace kv::headless
