#include "kv/headless/scenario.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "kv/core/error.h"
#include "kv/core/json_text.h"
#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/devices/profile_library.h"
#include "kv/devices/profile_reader.h"
#include "kv/platform/file_read.h"
#include "kv/scene/selectable_kinds.h"
#include "kv/simulation/scene.h"

namespace kv::headless {
namespace {

using nlohmann::json;

constexpr float kDegToRad = 0.017453292F;

// Numbers are range-checked before narrowing: a wrapped port (70000 -> 4464) would serve on a
// port nobody asked for. Fractions are cut off, as the JSON library's conversion does.
std::uint16_t checked_u16(const json& value, std::string_view name) {
  bool in_range = true;
  if (value.is_number_unsigned()) {
    in_range = value.get<std::uint64_t>() <= 65535U;
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    in_range = v >= 0 && v <= 65535;
  } else if (value.is_number_float()) {
    const double v = std::trunc(value.get<double>());
    in_range = v >= 0.0 && v <= 65535.0;
  }
  if (!in_range) {
    throw std::runtime_error(std::string(name) + " must be in [0, 65535]: " + value.dump());
  }
  // Booleans convert and other types raise the library's type error, as for every number field.
  return value.get<std::uint16_t>();
}

// The member `key` of a block as `read` takes it, or the fallback when absent; the JSON
// library's own type error when the block is not an object, as for every block of the file.
template <class T, class Read>
T read_member(const json& block, const char* key, T fallback, Read&& read) {
  const json value = block.value(key, json());
  if (!block.contains(key)) return fallback;
  return read(value);
}

std::uint16_t read_u16(const json& object, const char* key, std::uint16_t fallback,
                       std::string_view name) {
  return read_member(object, key, fallback,
                     [&](const json& value) { return checked_u16(value, name); });
}

// A number for a single-precision field: any JSON number, or true and false as 1 and 0;
// another type raises the library's type error. Refused, with the key and the value as
// written, outside [-bound, bound]: checked before it is narrowed to single precision, which
// cannot even hold some doubles (a float beyond its range is infinite, and an infinite
// reflectivity or heading blinds the sensor without a word).
float read_float(const json& value, std::string_view key, double bound,
                 std::string_view bound_text) {
  const double number = value.is_boolean() ? (value.get<bool>() ? 1.0 : 0.0) : value.get<double>();
  if (!(number >= -bound && number <= bound)) {
    throw std::runtime_error(
        fmt::format("{} must be in [-{}, {}]: {}", key, bound_text, bound_text, value.dump()));
  }
  return static_cast<float>(number);
}

// The largest single-precision value, written so that it reads back as itself: a shorter form
// ("3.4028235e+38") reads as a double above it, and would be refused by the bound it prints.
const std::string& float_bound_text() {
  static const std::string text =
      fmt::format("{}", static_cast<double>(std::numeric_limits<float>::max()));
  return text;
}

float read_finite_float(const json& value, std::string_view key) {
  return read_float(value, key, std::numeric_limits<float>::max(), float_bound_text());
}

// The float member `key` of a block, named `prefix`.`key` in an error.
float read_finite_member(const json& block, const char* key, float fallback,
                         std::string_view prefix) {
  return read_member(block, key, fallback, [&](const json& value) {
    return read_finite_float(value, fmt::format("{}.{}", prefix, key));
  });
}

// A coordinate of the scene, refused outside its bounds: the ray tracer leaves a wall that
// reaches past them out without a word (the scan would read nothing where the file says a wall
// stands), and cannot take a sensor's rays from there at all.
float read_coordinate(const json& value, std::string_view key) {
  constexpr double kBound = kv::simulation::Scene::kMaxCoordinateM;
  return read_float(value, key, kBound, std::to_string(static_cast<std::int64_t>(kBound)));
}

float read_pose_coordinate(const json& pose, const char* key) {
  return read_member(pose, key, 0.0F, [&](const json& value) {
    return read_coordinate(value, fmt::format("sensor.pose.{}", key));
  });
}

bool is_non_negative_integer(const json& value) {
  return value.is_number_unsigned() ||
         (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

}  // namespace

kv::core::Result<Scenario> load_scenario_file(const std::filesystem::path& path) {
  // Only a regular file of sane size: a FIFO would hang start-up and /dev/zero never ends.
  auto file = kv::platform::read_regular_file(path);
  switch (file.error) {
    case kv::platform::FileReadError::none:
      break;
    case kv::platform::FileReadError::cannot_open:
      return kv::core::make_io_error("could not open scenario file '" +
                                     kv::core::clip_for_message(path.string()) + "'");
    // Such a path opens (as a folder does) but its content is refused, and the message says why.
    case kv::platform::FileReadError::not_regular:
    case kv::platform::FileReadError::too_large:
    case kv::platform::FileReadError::read_failed:
      return kv::core::make_io_error(kv::platform::with_refusal_reason(
          "error reading scenario file '" + kv::core::clip_for_message(path.string()) + "'",
          file.error));
  }
  return parse_scenario_text(file.bytes, path.parent_path());
}

kv::core::Result<Scenario> parse_scenario_text(std::string_view text,
                                               const std::filesystem::path& base_folder) {
  json root;
  try {
    root = kv::core::parse_json_text(text);
  } catch (const json::exception& e) {
    // Not only syntax: a number beyond double range is the library's out_of_range error, and is
    // as much a malformed file as a missing brace. The library quotes the offending token, which
    // may be most of the file.
    return kv::core::make_invalid_argument_error(std::string("scenario JSON parse error: ") +
                                                 kv::core::clip_for_message(e.what()));
  }
  try {
    return parse_scenario(root, base_folder);
  } catch (const std::exception& e) {
    return kv::core::make_invalid_argument_error(std::string("scenario: ") + e.what());
  }
}

Scenario parse_scenario(const json& root, const std::filesystem::path& base_folder) {
  Scenario scenario;
  if (!root.is_object() || !root.contains("sensor")) {
    throw std::runtime_error("sensor block is required");
  }
  const json& sensor = root.at("sensor");
  scenario.profile = resolve_scenario_profile(sensor, base_folder);

  if (sensor.is_object() && sensor.contains("seed")) {
    const json& seed = sensor.at("seed");
    if (!is_non_negative_integer(seed)) {
      throw std::runtime_error("sensor.seed must be a non-negative integer");
    }
    scenario.seed = seed.get<std::uint64_t>();
  }

  MaterialTable materials;
  if (root.contains("materials") && root.at("materials").is_object()) {
    for (const auto& [name, value] : root.at("materials").items()) {
      materials[name] = parse_material(value, "materials." + kv::core::clip_for_message(name));
    }
  }

  if (root.contains("scene") && root.at("scene").is_object() &&
      root.at("scene").contains("walls")) {
    add_walls(scenario, root.at("scene"), materials);
  }

  add_sensor_entity(scenario, sensor, scenario.profile.identity.model);

  if (root.contains("motor")) {
    scenario.motor_setpoint_rpm = read_u16(root.at("motor"), "setpoint_rpm",
                                           scenario.motor_setpoint_rpm, "motor.setpoint_rpm");
  }
  if (root.contains("network")) {
    const json& network = root.at("network");
    scenario.network_port = read_u16(network, "port", scenario.network_port, "network.port");
    scenario.network_host = network.value("host", scenario.network_host);
  }

  if (root.contains("transformers") && root.at("transformers").is_array()) {
    for (const json& spec : root.at("transformers")) {
      scenario.transformers.push_back(spec);
    }
  }
  return scenario;
}

kv::devices::DeviceProfile resolve_scenario_profile(const json& sensor,
                                                    const std::filesystem::path& base_folder) {
  if (!sensor.is_object() || !sensor.contains("profile")) {
    throw std::runtime_error("sensor.profile is required");
  }
  const json& profile_value = sensor.at("profile");
  if (!profile_value.is_string()) {
    throw std::runtime_error("sensor.profile must be a string");
  }
  const std::string text = profile_value.get<std::string>();

  std::string lookup = normalize_profile_name(text);
  for (const auto& builtin : kv::devices::profile::builtin_profiles()) {
    if (normalize_profile_name(builtin.name) == lookup) {
      lookup = std::string(builtin.name);
      break;
    }
  }
  if (auto by_name = kv::devices::profile::load_profile_by_name(lookup)) {
    return std::move(by_name).value();
  }

  std::filesystem::path file(text);
  if (!base_folder.empty() && file.is_relative()) {
    file = base_folder / file;
  }
  auto by_file = kv::devices::profile::load_profile_file(file);
  if (!by_file) {
    throw std::runtime_error(
        "could not resolve sensor.profile '" + kv::core::clip_for_message(text) +
        "': not a built-in name and file load failed: " + by_file.error().message);
  }
  return std::move(by_file).value();
}

std::string normalize_profile_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '-' && c != '_') {
      out.push_back(c);
    }
  }
  return kv::core::to_lower_ascii(out);
}

kv::scene::SurfaceMaterial parse_material(const json& value, std::string_view key) {
  kv::scene::SurfaceMaterial material;
  const auto number = [&](const char* name, float& field) {
    field = read_finite_member(value, name, field, key);
  };
  number("reflectivity", material.reflectivity);
  number("roughness", material.roughness);
  number("absorption", material.absorption);
  number("transmittance", material.transmittance);
  number("retro_gain", material.retro_gain);
  number("retro_cutoff_deg", material.retro_cutoff_deg);

  if (value.contains("scatter_mode") && value.at("scatter_mode").is_string()) {
    material.scatter_mode = value.at("scatter_mode").get<std::string>() == "retroreflective"
                                ? kv::scene::ScatterMode::retroreflective
                                : kv::scene::ScatterMode::diffuse;
  }
  if (value.contains("preset") && value.at("preset").is_string()) {
    const std::string preset = value.at("preset").get<std::string>();
    if (kv::scene::find_material_preset(preset) != nullptr) {
      material.preset = preset;
    } else {
      kv::core::logger()->warn("unknown material preset '{}'; loading as Custom",
                               kv::core::escape_for_log(kv::core::clip_for_message(preset)));
    }
  }
  return material;
}

kv::core::Vec2 read_xy(const json& value, std::string_view name) {
  if (!value.is_array() || value.size() != 2) {
    throw std::runtime_error(std::string(name) + " must be a [x, y] array");
  }
  if (!value[0].is_number() || !value[1].is_number()) {
    throw std::runtime_error(std::string(name) + " elements must be numbers");
  }
  return {read_coordinate(value[0], fmt::format("{}[0]", name)),
          read_coordinate(value[1], fmt::format("{}[1]", name))};
}

void add_walls(Scenario& scenario, const json& scene, const MaterialTable& materials) {
  const json& walls = scene.at("walls");
  if (!walls.is_array()) {
    throw std::runtime_error("scene.walls must be an array");
  }
  auto& registry = scenario.registry;
  for (const json& wall : walls) {
    if (!wall.is_object()) {
      throw std::runtime_error("scene.walls[] must contain objects");
    }
    const kv::core::Vec2 a = read_xy(wall.at("a"), "scene.walls[].a");
    const kv::core::Vec2 b = read_xy(wall.at("b"), "scene.walls[].b");

    const auto entity = registry.create();
    registry.emplace_or_replace(entity, kv::scene::Transform2D{});
    registry.emplace_or_replace(entity, kv::scene::ShapeGeometry::line(a, b));
    registry.emplace<kv::scene::Obstacle>(entity);
    kv::scene::SurfaceMaterial material;
    if (wall.contains("material")) {
      const json& name = wall.at("material");
      if (!name.is_string()) {
        throw std::runtime_error("scene.walls[].material must be a string");
      }
      const auto found = materials.find(name.get<std::string>());
      if (found == materials.end()) {
        throw std::runtime_error("scene.walls references undefined material '" +
                                 kv::core::clip_for_message(name.get<std::string>()) + "'");
      }
      material = found->second;
    }
    registry.emplace_or_replace(entity, std::move(material));
    registry.emplace_or_replace(entity, kv::scene::Renderable{});
    kv::scene::mark_selectable(registry, entity);
  }
}

void add_sensor_entity(Scenario& scenario, const json& sensor, const std::string& model) {
  auto& registry = scenario.registry;
  const auto entity = registry.create();
  kv::scene::Transform2D pose;
  if (sensor.contains("pose")) {
    const json& p = sensor.at("pose");
    pose.x = read_pose_coordinate(p, "x");
    pose.y = read_pose_coordinate(p, "y");
    // A heading beyond single precision would become infinite, and every ray of the sensor
    // pointless: it would see nothing, silently.
    pose.rotation = read_finite_member(p, "theta_deg", 0.0F, "sensor.pose") * kDegToRad;
  }
  registry.emplace_or_replace(entity, pose);
  kv::scene::LidarSensor lidar;
  lidar.device_profile = model;
  registry.emplace_or_replace(entity, std::move(lidar));
}

std::optional<kv::scene::Transform2D> scenario_sensor_pose(const Scenario& scenario) {
  const auto& registry = scenario.registry;
  for (const auto entity : registry.entities()) {
    if (registry.has<kv::scene::LidarSensor>(entity) &&
        registry.has<kv::scene::Transform2D>(entity)) {
      return registry.get<kv::scene::Transform2D>(entity);
    }
  }
  return std::nullopt;
}

}  // namespace kv::headless
