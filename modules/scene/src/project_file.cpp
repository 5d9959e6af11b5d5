#include "kv/scene/project_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "kv/core/json_text.h"
#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/platform/file_read.h"
#include "kv/scene/components.h"
#include "kv/scene/core_component_registry.h"
#include "kv/scene/scene_provider.h"
#include "kv/scene/selectable_kinds.h"
#include "kv/scene/sensor_placement.h"
#include "kv/scene/snapshot_capture.h"
#include "kv/simulation/scene.h"
#include "kv/transformers/chain_spec.h"
#include "component_codecs.h"
#include "project_file_io.h"
#include "project_json_numbers.h"

namespace kv::scene {
namespace {

using nlohmann::json;

// Floats go out widened to double, so a value read back is the same float.
json json_number(float v) { return static_cast<double>(v); }

json grid_to_json(const GridSettings& g) {
  json out = json::object();
  out["snap"] = g.snap;
  out["polar_visible"] = g.polar_visible;
  out["polar_radials"] = g.polar_radials;
  out["polar_cap_default_m"] = json_number(g.polar_cap_default_m);
  out["step_select_on_click"] = g.step_select_on_click;
  out["show_obstacle_labels"] = g.show_obstacle_labels;
  out["data_view"] = to_string(g.data_view);
  out["scan_color_scheme"] = to_string(g.scan_color_scheme);
  out["scan_color_scale_policy"] = to_string(g.scan_color_scale_policy);
  out["scan_distance_min_mm"] = json_number(g.scan_distance_min_mm);
  out["scan_distance_max_mm"] = json_number(g.scan_distance_max_mm);
  out["scan_intensity_min"] = json_number(g.scan_intensity_min);
  out["scan_intensity_max"] = json_number(g.scan_intensity_max);
  out["scan_color_theme"] = to_string(g.scan_color_theme);
  out["scan_color_filter_min_t"] = json_number(g.scan_color_filter_min_t);
  out["scan_color_filter_max_t"] = json_number(g.scan_color_filter_max_t);
  out["scan_color_legend_visible"] = g.scan_color_legend_visible;
  out["cluster_split_mm"] = json_number(g.cluster_split_mm);
  out["cluster_min_steps"] = g.cluster_min_steps;
  out["cluster_show_noise"] = g.cluster_show_noise;
  return out;
}

void read_bool(const json& grid, const char* key, bool& out) {
  if (const auto it = grid.find(key); it != grid.end()) out = it->get<bool>();
}

void read_float(const json& grid, const char* key, float& out) {
  if (const auto it = grid.find(key); it != grid.end()) {
    out = detail::read_finite_or(*it, std::string("grid.") + key, out);
  }
}

template <typename Enum>
void read_enum(const json& grid, const char* key, Enum (*parse)(std::string_view), Enum& out) {
  if (const auto it = grid.find(key); it != grid.end()) out = parse(it->get<std::string>());
}

GridSettings grid_from_json(const json& grid) {
  GridSettings g;
  read_bool(grid, "snap", g.snap);
  read_bool(grid, "polar_visible", g.polar_visible);
  read_bool(grid, "polar_radials", g.polar_radials);
  read_float(grid, "polar_cap_default_m", g.polar_cap_default_m);
  read_bool(grid, "step_select_on_click", g.step_select_on_click);
  read_bool(grid, "show_obstacle_labels", g.show_obstacle_labels);
  read_enum(grid, "data_view", &parse_data_view, g.data_view);
  read_enum(grid, "scan_color_scheme", &parse_scan_color_scheme, g.scan_color_scheme);
  read_enum(grid, "scan_color_scale_policy", &parse_scan_color_scale_policy,
            g.scan_color_scale_policy);
  read_float(grid, "scan_distance_min_mm", g.scan_distance_min_mm);
  read_float(grid, "scan_distance_max_mm", g.scan_distance_max_mm);
  read_float(grid, "scan_intensity_min", g.scan_intensity_min);
  read_float(grid, "scan_intensity_max", g.scan_intensity_max);
  read_enum(grid, "scan_color_theme", &parse_scan_color_theme, g.scan_color_theme);
  read_float(grid, "scan_color_filter_min_t", g.scan_color_filter_min_t);
  read_float(grid, "scan_color_filter_max_t", g.scan_color_filter_max_t);
  read_bool(grid, "scan_color_legend_visible", g.scan_color_legend_visible);
  read_float(grid, "cluster_split_mm", g.cluster_split_mm);
  if (const auto it = grid.find("cluster_min_steps"); it != grid.end()) {
    g.cluster_min_steps = detail::read_int32(*it);
  }
  read_bool(grid, "cluster_show_noise", g.cluster_show_noise);

  if (!std::isfinite(g.polar_cap_default_m) || g.polar_cap_default_m < 0.001F) {
    core::logger()->warn("scene: {}={} is invalid; using {} default", "grid.polar_cap_default_m",
                         g.polar_cap_default_m, 100);
    g.polar_cap_default_m = 100.0F;
  }
  g.cluster_split_mm = g.cluster_split_mm >= 1.0F ? g.cluster_split_mm : 1.0F;  // NaN too
  g.cluster_min_steps = std::max(g.cluster_min_steps, 1);
  // Both ends into 0..1 before they are ordered: a low end above 1 would otherwise become a
  // high end above 1, and the project would change each time it is saved and opened again.
  g.scan_color_filter_min_t = std::clamp(g.scan_color_filter_min_t, 0.0F, 1.0F);
  g.scan_color_filter_max_t = std::clamp(g.scan_color_filter_max_t, 0.0F, 1.0F);
  if (g.scan_color_filter_min_t > g.scan_color_filter_max_t) {
    std::swap(g.scan_color_filter_min_t, g.scan_color_filter_max_t);
  }
  return g;
}

void read_guides(const json& guides, const char* key, std::vector<float>& out) {
  const auto it = guides.find(key);
  if (it == guides.end() || !it->is_array()) return;
  for (const auto& element : *it) {
    if (!element.is_number()) continue;
    // A guide beyond single precision would be written as null and lost on the next read.
    const float v = detail::narrow_to_float(element.get<double>());
    if (std::isfinite(v)) out.push_back(v);
  }
}

bool is_counter(const json& j) { return j.is_number_unsigned(); }

// Reads everything into `scratch`, which the caller hands over only on success.
core::Result<ProjectDocument> read_into(std::string_view text, ecs::Registry& scratch,
                                        const animation::PropertyRegistry& properties) {
  json root;
  try {
    root = core::parse_json_text(text);
  } catch (const json::exception& e) {
    return core::make_parse_error(std::string("JSON parse error: ") +
                                  core::clip_for_message(e.what()));
  }
  if (!root.is_object()) return core::make_parse_error("Root JSON value is not an object");

  try {
    ProjectDocument doc;
    if (const auto it = root.find("name"); it != root.end()) doc.name = it->get<std::string>();
    // The version is not used, but a value of the wrong kind still marks a damaged file.
    if (const auto it = root.find("version"); it != root.end() && !it->is_boolean()) {
      (void)it->get<double>();
    }
    if (const auto it = root.find("grid"); it != root.end() && it->is_object()) {
      doc.grid = grid_from_json(*it);
    }
    if (const auto it = root.find("transformers"); it != root.end() && it->is_array()) {
      doc.transformers = transformers::normalize_specs(*it);
    }
    if (const auto it = root.find("guides"); it != root.end() && it->is_object()) {
      read_guides(*it, "vertical", doc.vertical_guides);
      read_guides(*it, "horizontal", doc.horizontal_guides);
    }
    if (const auto it = root.find("replay"); it != root.end()) doc.replay = replay_from_json(*it);

    scratch.reset();
    if (const auto it = root.find("entities"); it != root.end() && it->is_array()) {
      for (const auto& element : *it) entity_from_json(scratch, element);
    }
    if (const auto it = root.find("animation"); it != root.end()) {
      read_animation_json(*it, scratch, properties, doc.animation, doc.animation_settings);
    } else {
      doc.animation.ensure_active_action();
    }
    return doc;
  } catch (const json::exception& e) {
    return core::make_parse_error(std::string("JSON shape error: ") +
                                  core::clip_for_message(e.what()));
  } catch (const std::invalid_argument& e) {
    return core::make_parse_error(std::string("Invalid scene geometry: ") +
                                  core::clip_for_message(e.what()));
  }
}

// The scene as the first scan after the Open sees it: a copy of the stored entities, under the
// same ids (the action's tracks name their entities by id), with the active action applied at the
// frame the playhead opens at. Null when nothing is animated: the stored scene is then that
// scene.
std::unique_ptr<ecs::Registry> scene_as_first_scanned(
    const ecs::Registry& stored, const ProjectDocument& document,
    const animation::PropertyRegistry& properties) {
  const animation::Action* action = document.animation.active_action();
  if (action == nullptr || action->tracks.empty()) return nullptr;
  auto scene = std::make_unique<ecs::Registry>();
  std::vector<ecs::Entity> live = stored.entities();
  std::sort(live.begin(), live.end());
  std::vector<ecs::Entity> gaps;
  for (const ecs::Entity e : live) {
    for (ecs::Entity made = scene->create(); made != e; made = scene->create()) {
      gaps.push_back(made);
    }
    // Every registered kind: all that a file brings.
    restore_snapshot(*scene, capture_snapshot(stored, e));
  }
  for (const ecs::Entity e : gaps) scene->destroy(e);
  animation::apply_action(*scene, properties, *action, opening_frame(document.animation_settings));
  return scene;
}

// Each sensor is tested against the shapes of `scanned` (the scene the scan sees) and moved in
// `registry`. A sensor that is itself a shape moves in `scanned` too, so that the next sensor
// meets it where it now stands, unless its keys put it elsewhere.
void correct_sensor_placement(ecs::Registry& registry, ecs::Registry& scanned,
                              const devices::profile::ProfileLibrary& profiles) {
  const auto* transforms = registry.find_pool<Transform2D>();
  if (transforms == nullptr) return;
  std::vector<ecs::Entity> sensors;
  for (const ecs::Entity e : transforms->entities()) {
    if (registry.has<LidarSensor>(e)) sensors.push_back(e);
  }
  for (const ecs::Entity e : sensors) {
    const auto profile = profiles.find(registry.get<LidarSensor>(e).device_profile);
    if (!profile) continue;
    Transform2D& t = registry.get<Transform2D>(e);
    const core::Vec2 saved{t.x, t.y};
    const core::Vec2 p = resolve_sensor_overlap(scanned, e, saved, t.rotation,
                                                profile->body.width_mm, profile->body.depth_mm);
    t.x = p.x;
    t.y = p.y;
    if (&scanned == &registry || !scanned.has<Transform2D>(e)) continue;
    Transform2D& seen = scanned.get<Transform2D>(e);
    if (seen.x == saved.x && seen.y == saved.y) {
      seen.x = p.x;
      seen.y = p.y;
    }
  }
}

// A file may hold a shape that reaches beyond the scene's bounds. It is kept, so that a save
// writes it back as it was, but the ray cast leaves those segments out: the log says why the
// scan never sees it.
void warn_about_shapes_beyond_the_scene(const ecs::Registry& registry) {
  const auto* transforms = registry.find_pool<Transform2D>();
  if (transforms == nullptr) return;
  for (const ecs::Entity e : transforms->entities()) {
    if (!registry.has<ShapeGeometry>(e) || !registry.has<Obstacle>(e)) continue;
    const auto outline =
        shape_world_segments(transforms->get(e), registry.get<ShapeGeometry>(e), nullptr);
    const auto beyond = std::count_if(outline.begin(), outline.end(), [](const auto& segment) {
      return !simulation::Scene::within_bounds(segment);
    });
    if (beyond == 0) continue;
    core::logger()->warn(
        "scene: shape {} reaches beyond {} m; the simulation leaves {} of its {} segment(s) out",
        entity_for_log(registry, e), static_cast<std::int64_t>(simulation::Scene::kMaxCoordinateM),
        beyond, outline.size());
  }
}

// What a file holds but a save would not write again is not taken from it either, so that a
// project opened, saved and opened again is the one that was open.
void drop_what_is_not_saved(ecs::Registry& registry, ecs::Entity e) {
  std::optional<ShapeKind> kind;
  if (registry.has<ShapeGeometry>(e)) kind = registry.get<ShapeGeometry>(e).kind;
  if (registry.has<AtmosphericRegion>(e)) {
    if (kind != ShapeKind::rectangle) {
      core::logger()->warn("scene: atmospheric_region needs a rectangle shape, not {}; skipping",
                           kind ? codecs::shape_type_word(*kind) : "none");
      registry.remove<AtmosphericRegion>(e);
    } else {
      // Only the numbers of the region's own kind are saved; the others read as a new region's.
      AtmosphericRegion& region = registry.get<AtmosphericRegion>(e);
      const AtmosphericRegion fresh;
      if (region.kind == AtmosphericKind::rain) {
        region.fog_density = fresh.fog_density;
      } else {
        region.drops_per_m2_per_sec = fresh.drops_per_m2_per_sec;
        region.drop_section_area_mm2 = fresh.drop_section_area_mm2;
      }
    }
  }
  if (registry.has<DetectionArea>(e)) {
    if (registry.has<SurfaceMaterial>(e)) {
      core::logger()->warn("scene: material of a detection_area is not kept; skipping");
      registry.remove<SurfaceMaterial>(e);
    }
    // Only a line or a polyline area compares distances, and only its comparison is saved.
    if (kind != ShapeKind::line && kind != ShapeKind::polyline) {
      registry.get<DetectionArea>(e).comparison = DetectionComparison::less;
    }
  }
}

}  // namespace

json entity_to_json(const ecs::Registry& registry, ecs::Entity entity) {
  json out = json::object();
  if (registry.has<EntityName>(entity)) out["name"] = registry.get<EntityName>(entity).name;
  json components = json::object();
  const bool is_area = registry.has<DetectionArea>(entity);
  const bool is_rectangle = registry.has<ShapeGeometry>(entity) &&
                            registry.get<ShapeGeometry>(entity).kind == ShapeKind::rectangle;
  for (const auto& entry : CoreComponentRegistry::instance()) {
    if (!entry.persistent || entry.key == "name" || !entry.has(registry, entity)) continue;
    // A detection area draws in its own colours and is never hit by the simulation, and weather
    // only fills rectangles.
    if (entry.key == "material" && is_area) continue;
    if (entry.key == "atmospheric_region" && !is_rectangle) continue;
    json value = entry.to_json(registry, entity);
    if (value.is_null() || (entry.is_tag && value.is_boolean() && !value.get<bool>())) continue;
    components[std::string(entry.key)] = std::move(value);
  }
  if (!components.empty()) out["components"] = std::move(components);
  return out;
}

ecs::Entity entity_from_json(ecs::Registry& registry, const json& element) {
  std::string name;
  const json* components = nullptr;
  if (element.is_object()) {
    if (const auto it = element.find("name"); it != element.end() && it->is_string()) {
      name = it->get<std::string>();
    }
    if (const auto it = element.find("components"); it != element.end() && it->is_object()) {
      components = &*it;
    }
  }
  const ecs::Entity e = registry.create();
  if (!name.empty()) registry.emplace_or_replace(e, EntityName{name});
  if (components != nullptr) {
    for (const auto& entry : CoreComponentRegistry::instance()) {
      if (!entry.persistent || entry.key == "name") continue;
      const auto it = components->find(std::string(entry.key));
      if (it == components->end() || it->is_null()) continue;
      entry.from_json(registry, e, *it);
    }
  }
  drop_what_is_not_saved(registry, e);
  if (registry.has<ShapeGeometry>(e) && !registry.has<Obstacle>(e) &&
      !registry.has<DetectionArea>(e) && !registry.has<AtmosphericRegion>(e) &&
      !registry.has<Annotation>(e)) {
    registry.emplace<Obstacle>(e);
  }
  // The tag is not stored: it comes back by the rule the tools gave it by.
  mark_selectable(registry, e);
  return e;
}

json replay_to_json(const ProjectReplayState& replay) {
  json out = json::object();
  if (!replay.recording.empty()) {
    const auto text = replay.recording.generic_u8string();
    out["recording"] = std::string(text.begin(), text.end());
  }
  if (replay.last_frame != 0) out["last_frame"] = replay.last_frame;
  if (replay.loop_enabled || replay.loop_start != 0 || replay.loop_end != 0) {
    out["loop"] = json{
        {"enabled", replay.loop_enabled}, {"start", replay.loop_start}, {"end", replay.loop_end}};
  }
  if (!replay.bookmarks.empty()) {
    json marks = json::array();
    for (const auto& b : replay.bookmarks)
      marks.push_back(json{{"frame", b.frame}, {"label", b.label}});
    out["bookmarks"] = std::move(marks);
  }
  return out;
}

ProjectReplayState replay_from_json(const json& value) {
  ProjectReplayState state;
  if (!value.is_object()) return state;
  if (const auto it = value.find("recording"); it != value.end() && it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    state.recording = std::filesystem::path(std::u8string(text.begin(), text.end()));
  }
  if (const auto it = value.find("last_frame"); it != value.end() && is_counter(*it)) {
    state.last_frame = it->get<std::uint64_t>();
  }
  if (const auto it = value.find("loop"); it != value.end() && it->is_object()) {
    const json& loop = *it;
    if (const auto e = loop.find("enabled"); e != loop.end() && e->is_boolean()) {
      state.loop_enabled = e->get<bool>();
    }
    if (const auto s = loop.find("start"); s != loop.end() && is_counter(*s)) {
      state.loop_start = s->get<std::uint64_t>();
    }
    if (const auto e = loop.find("end"); e != loop.end() && is_counter(*e)) {
      state.loop_end = e->get<std::uint64_t>();
    }
    if (state.loop_end < state.loop_start) std::swap(state.loop_start, state.loop_end);
  }
  if (const auto it = value.find("bookmarks"); it != value.end() && it->is_array()) {
    for (const auto& element : *it) {
      if (!element.is_object()) continue;
      const auto frame = element.find("frame");
      if (frame == element.end() || !is_counter(*frame)) continue;
      ProjectBookmark mark{frame->get<std::uint64_t>(), {}};
      if (const auto label = element.find("label"); label != element.end() && label->is_string()) {
        mark.label = label->get<std::string>();
      }
      const bool taken =
          std::any_of(state.bookmarks.begin(), state.bookmarks.end(),
                      [&mark](const ProjectBookmark& b) { return b.frame == mark.frame; });
      if (!taken) state.bookmarks.push_back(std::move(mark));
    }
  }
  return state;
}

std::string write_project_json(const ecs::Registry& registry, const ProjectDocument& document,
                               const animation::PropertyRegistry& properties) {
  json root = json::object();
  root["version"] = kProjectFileVersion;
  root["name"] = document.name;
  root["grid"] = grid_to_json(document.grid);
  if (document.transformers.is_array() && !document.transformers.empty()) {
    root["transformers"] = document.transformers;
  }
  if (!document.vertical_guides.empty() || !document.horizontal_guides.empty()) {
    json vertical = json::array();
    for (const float v : document.vertical_guides) vertical.push_back(json_number(v));
    json horizontal = json::array();
    for (const float v : document.horizontal_guides) horizontal.push_back(json_number(v));
    root["guides"] = json{{"vertical", std::move(vertical)}, {"horizontal", std::move(horizontal)}};
  }
  if (!document.replay.is_empty()) root["replay"] = replay_to_json(document.replay);

  std::vector<ecs::Entity> live = registry.entities();
  std::sort(live.begin(), live.end());
  json entities = json::array();
  for (const ecs::Entity e : live) entities.push_back(entity_to_json(registry, e));
  root["entities"] = std::move(entities);
  root["animation"] =
      write_animation_json(document.animation, document.animation_settings, registry, properties);
  // Text that is not valid UTF-8 (a name typed through a broken input method) is written with
  // replacement characters instead of failing the whole save.
  return root.dump(2, ' ', false, json::error_handler_t::replace);
}

core::Result<ProjectDocument> read_project_json(std::string_view text, ecs::Registry& registry,
                                                const animation::PropertyRegistry& properties) {
  ecs::Registry scratch;
  auto result = read_into(text, scratch, properties);
  if (result.ok()) registry = std::move(scratch);
  return result;
}

core::Result<ProjectDocument> load_project_file(const std::filesystem::path& path,
                                                ecs::Registry& registry,
                                                const devices::profile::ProfileLibrary* profiles,
                                                const animation::PropertyRegistry& properties) {
  const auto file = platform::read_regular_file(path);
  // A file that is there but refused says why: the toast cannot tell a 70 MB project from a
  // missing one, the log beside it can.
  if (!file.ok()) {
    return core::make_io_error(platform::with_refusal_reason(
        "Could not open file for reading: " + core::clip_for_message(detail::utf8(path)),
        file.error));
  }
  ecs::Registry scratch;
  auto result = read_into(file.bytes, scratch, properties);
  if (!result.ok()) return result;
  warn_about_shapes_beyond_the_scene(scratch);
  if (profiles != nullptr) {
    // An Open moves a sensor only off a shape its first scan sees: one the animation hides at
    // the opening frame, or has moved elsewhere, pushes nothing.
    const auto animated = scene_as_first_scanned(scratch, result.value(), properties);
    correct_sensor_placement(scratch, animated ? *animated : scratch, *profiles);
  }
  registry = std::move(scratch);
  return result;
}

core::Result<void> save_project_file(const std::filesystem::path& path,
                                     const ecs::Registry& registry, const ProjectDocument& document,
                                     const animation::PropertyRegistry& properties) {
  return detail::replace_file_checked(path, write_project_json(registry, document, properties));
}

}  // namespace kv::scene
