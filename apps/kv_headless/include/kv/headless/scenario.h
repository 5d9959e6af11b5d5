#pragma once
// The scenario file: one JSON document that describes a whole headless run (profile, sensor
// pose, seed, materials, walls, motor speed, network endpoint, transformer chain).
//
//   Scenario             the loaded run: the entities plus a few plain values
//   load_scenario_file   file -> Scenario or an Error whose message kv_headless prints
//   parse_scenario_text  text -> the same, never throws for bad content
//   parse_scenario       JSON -> Scenario, throws on bad content (the steps below it too)

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/core/result.h"
#include "kv/core/vec2.h"
#include "kv/devices/device_profile.h"
#include "kv/ecs/registry.h"
#include "kv/scene/components.h"

namespace kv::headless {

// Movable only: the registry owns the entities.
struct Scenario {
  kv::ecs::Registry registry;
  kv::devices::DeviceProfile profile;
  std::optional<std::uint64_t> seed;  // empty: the simulation draws its own
  std::uint16_t motor_setpoint_rpm = 600;
  std::uint16_t network_port = 10940;  // 0 lets the system choose
  std::string network_host = "0.0.0.0";
  std::vector<nlohmann::json> transformers;
};

// Materials by name, used only while the walls are turned into entities.
using MaterialTable = std::unordered_map<std::string, kv::scene::SurfaceMaterial>;

// Code 3 when the file cannot be opened or read; otherwise parse_scenario_text with the
// file's folder as the base for relative profile paths.
kv::core::Result<Scenario> load_scenario_file(const std::filesystem::path& path);

// Code 1 "scenario JSON parse error: ..." for bad JSON, code 1 "scenario: ..." for bad content.
kv::core::Result<Scenario> parse_scenario_text(std::string_view text,
                                               const std::filesystem::path& base_folder);

// Throws std::runtime_error with the message that follows "scenario: ", or the JSON library's
// own type and key errors.
Scenario parse_scenario(const nlohmann::json& root, const std::filesystem::path& base_folder);

// A profile by (normalised) name, else the "profile" text as a file path relative to the base
// folder. Throws std::runtime_error when neither loads.
kv::devices::DeviceProfile resolve_scenario_profile(const nlohmann::json& sensor,
                                                    const std::filesystem::path& base_folder);

// Drops '-' and '_' and lower-cases ASCII letters: MSR-1A and msr_1a both give msr1a.
std::string normalize_profile_name(std::string_view text);

// One "materials" member; starts from the default material. `key` ("materials.steel") leads
// the error message of a number beyond single precision.
kv::scene::SurfaceMaterial parse_material(const nlohmann::json& value, std::string_view key);

// Two JSON numbers within the scene's coordinate bound (Scene::kMaxCoordinateM) in a two-element
// array; `name` leads the error message.
kv::core::Vec2 read_xy(const nlohmann::json& value, std::string_view name);

// One entity per element of scene["walls"], in array order.
void add_walls(Scenario& scenario, const nlohmann::json& scene, const MaterialTable& materials);

// The pose of the scenario's sensor entity (the entity with a LidarSensor), if it has one.
std::optional<kv::scene::Transform2D> scenario_sensor_pose(const Scenario& scenario);

// The sensor entity at sensor["pose"], naming the profile's model.
void add_sensor_entity(Scenario& scenario, const nlohmann::json& sensor, const std::string& model);

}  // namespace kv::headless
