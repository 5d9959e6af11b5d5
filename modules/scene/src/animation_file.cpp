/*
 * Converts animation actions, playback settings and panel state to JSON and back. The file names
 * entities by their EntityName and properties by their key, while memory uses entity ids and
 * property ids, so both directions translate through the two registries. Reading therefore needs
 * the entities, with their names, in place beforehand. What cannot be translated is mostly skipped
 * with a warning and the rest is kept.
 */
#include "kv/scene/animation_file.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/scene/components.h"
#include "project_json_numbers.h"

namespace kv::scene {
namespace {

using animation::Interpolation;
using animation::Keyframe;
using detail::read_int32;
using nlohmann::json;

// Entity, action and property names are free text, so they pass through here before they reach a
// log line.
std::string esc(std::string_view text) { return core::escape_for_log(text); }

const char* interp_word(Interpolation interp) {
  switch (interp) {
    case Interpolation::constant:
      return "constant";
    case Interpolation::linear:
      return "linear";
    case Interpolation::bezier:
      return "bezier";
  }
  // Reached only by a value outside the enumerators; it gives the word that read_key also falls
  // back to.
  return "bezier";
}

// Widening float to double is exact, so narrowing the number again on reading gives the same
// float.
json number(float v) { return static_cast<double>(v); }

json key_to_json(const Keyframe& key) {
  json out = json::object();
  out["t"] = number(key.t);
  out["v"] = number(key.v);
  out["interp"] = interp_word(key.interp);
  // A tangent is left out only when both of its components are 0. With lt = (-2, 0) and rt = (0,
  // 0), "lt" is written as [-2, 0] and "rt" is absent, and read_key then leaves rt at its default.
  if (key.interp == Interpolation::bezier) {
    if (key.lt.x != 0.0F || key.lt.y != 0.0F)
      out["lt"] = json::array({number(key.lt.x), number(key.lt.y)});
    if (key.rt.x != 0.0F || key.rt.y != 0.0F)
      out["rt"] = json::array({number(key.rt.x), number(key.rt.y)});
  }
  return out;
}

json rows_to_json(const std::vector<AnimationRowRef>& rows) {
  json out = json::array();
  for (const auto& row : rows) out.push_back(json{{"entity", row.entity}, {"prop", row.prop}});
  return out;
}

// Names of live entities, the lowest id first so that a name shared by several entities always
// resolves to the same one.
std::vector<std::pair<ecs::Entity, const std::string*>> named_entities(
    const ecs::Registry& registry) {
  std::vector<ecs::Entity> live = registry.entities();
  std::sort(live.begin(), live.end());
  std::vector<std::pair<ecs::Entity, const std::string*>> out;
  for (const ecs::Entity e : live) {
    // The pointers refer to names held in the registry, so the result must be used before names or
    // entities change.
    if (registry.has<EntityName>(e)) out.emplace_back(e, &registry.get<EntityName>(e).name);
  }
  return out;
}

// A key's number; a value that is not finite once narrowed to float gives way to 0.
float key_number(const json& element, const char* name, const char* what) {
  const auto it = element.find(name);
  if (it == element.end()) return 0.0F;
  return detail::read_finite_or(*it, what, 0.0F);
}

// A missing or unknown "interp" word reads as bezier, and a missing number as 0, so one incomplete
// key does not cost the track its other keys.
Keyframe read_key(const json& element, bool discrete) {
  Keyframe key;
  key.t = key_number(element, "t", "animation.key.t");
  key.v = key_number(element, "v", "animation.key.v");
  key.interp = Interpolation::bezier;
  if (const auto it = element.find("interp"); it != element.end() && it->is_string()) {
    const auto& word = it->get_ref<const std::string&>();
    if (word == "constant") key.interp = Interpolation::constant;
    if (word == "linear") key.interp = Interpolation::linear;
  }
  // A discrete property is stepped whatever the file says. This must come before the tangent check
  // at the end, which then drops the tangents of such a key too.
  if (discrete) key.interp = Interpolation::constant;
  const auto read_tangent = [&element](const char* name, const char* what,
                                       animation::Tangent& out) {
    const auto it = element.find(name);
    // Anything but an array of exactly two elements leaves the tangent at its default.
    if (it != element.end() && it->is_array() && it->size() == 2) {
      out.x = detail::read_finite_or((*it)[0], what, 0.0F);
      out.y = detail::read_finite_or((*it)[1], what, 0.0F);
    }
  };
  read_tangent("lt", "animation.key.lt", key.lt);
  read_tangent("rt", "animation.key.rt", key.rt);
  // Only a Bezier key keeps its tangents in the file; taken for any other key they would still
  // bend the curve into it from a Bezier key before, until the next save dropped them.
  if (key.interp != Interpolation::bezier) key.lt = key.rt = {};
  return key;
}

void read_row_set(const json& panel, const char* set_key,
                  const std::unordered_map<std::string, ecs::Entity>& names,
                  const animation::PropertyRegistry& properties,
                  std::vector<AnimationRowRef>& out) {
  // Cleared before the lookup, so a panel without this set ends with an empty one instead of
  // keeping the previous rows.
  out.clear();
  const auto it = panel.find(set_key);
  if (it == panel.end() || !it->is_array()) return;
  for (const auto& element : *it) {
    if (!element.is_object()) continue;
    AnimationRowRef row{element.value("entity", std::string{}),
                        element.value("prop", std::string{})};
    if (row.entity.empty() || row.prop.empty()) continue;
    // A row is kept only when both its entity name and its property key resolve; the warning
    // quotes just the entity, even when the property is the unknown part.
    if (names.count(row.entity) == 0 || properties.find(row.prop) == nullptr) {
      core::logger()->warn("animation: stale entity reference '{}' in panel '{}' set; skipping",
                           esc(row.entity), set_key);
      continue;
    }
    out.push_back(std::move(row));
  }
}

// Reads a list of plain strings, keeping those that `known` accepts, in file order. As in
// read_row_set, a missing list empties `out`.
template <typename Known>
void read_name_list(const json& panel, const char* list_key, Known known,
                    std::vector<std::string>& out) {
  out.clear();
  const auto it = panel.find(list_key);
  if (it == panel.end() || !it->is_array()) return;
  for (const auto& element : *it) {
    if (!element.is_string()) continue;
    const auto& text = element.get_ref<const std::string&>();
    if (!known(text)) {
      core::logger()->warn("animation: stale entity reference '{}' in panel '{}' set; skipping",
                           esc(text), list_key);
      continue;
    }
    out.push_back(text);
  }
}

}  // namespace

// Runs the saved frame through a real PlaybackController, so the result follows the controller's
// own rules for a frame and its range. The range is set first so that it is in force when the
// frame arrives.
float opening_frame(const AnimationSettings& settings) {
  animation::PlaybackController playhead;
  playhead.set_range(settings.start_frame, settings.end_frame);
  playhead.set_current_frame(static_cast<float>(settings.current_frame));
  return playhead.current_frame();
}

// Builds the whole animation object without changing its inputs. Panel rows and names are written
// unchecked; it is read_animation_json that drops those that no longer resolve.
json write_animation_json(const animation::AnimationData& data, const AnimationSettings& settings,
                          const ecs::Registry& registry,
                          const animation::PropertyRegistry& properties) {
  json out = json::object();
  out["fps"] = number(settings.fps);
  out["start_frame"] = settings.start_frame;
  out["end_frame"] = settings.end_frame;
  out["loop"] = settings.loop;
  out["mode"] = settings.mode == animation::ClockSource::sim ? "sim" : "wall";
  out["current_frame"] = settings.current_frame;
  out["active_action"] =
      data.active.empty() ? std::string(animation::kDefaultActionName) : data.active;

  json panel = json::object();
  panel["only_selected_filter"] = settings.only_selected_filter;
  panel["search_query"] = settings.search_query;
  panel["group_mode"] =
      settings.group_mode == AnimationGroupMode::by_property ? "by_property" : "by_obstacle";
  panel["muted"] = rows_to_json(settings.muted);
  panel["solo"] = rows_to_json(settings.solo);
  panel["locked"] = rows_to_json(settings.locked);
  panel["hidden"] = rows_to_json(settings.hidden);
  panel["collapsed_obstacles"] = settings.collapsed_obstacles;
  panel["collapsed_properties"] = settings.collapsed_properties;
  out["panel"] = std::move(panel);

  json actions = json::object();
  // Sorted names and ascending entity ids keep the output and its warnings reproducible.
  std::map<std::string_view, const animation::Action*> sorted_actions;
  // The views and pointers refer into data.actions, which stays untouched while they are in use.
  for (const auto& [name, action] : data.actions) sorted_actions.emplace(name, &action);
  for (const auto& [action_name, action] : sorted_actions) {
    std::vector<ecs::Entity> entities;
    for (const auto& [entity, tracks] : action->tracks) entities.push_back(entity);
    std::sort(entities.begin(), entities.end());

    json entries = json::object();
    std::unordered_map<std::string, ecs::Entity> writer_of;
    for (const ecs::Entity entity : entities) {
      const auto& tracks = action->tracks.at(entity);
      const bool has_keys = std::any_of(tracks.begin(), tracks.end(),
                                        [](const animation::Track& t) { return !t.keys.empty(); });
      // Tracks of a destroyed entity have nothing left to animate.
      if (!has_keys || !registry.alive(entity)) continue;
      const std::string* name =
          registry.has<EntityName>(entity) ? &registry.get<EntityName>(entity).name : nullptr;
      // The file refers to entities only by name, so keys of an entity without one cannot be
      // saved; say so rather than lose them quietly.
      if (name == nullptr || name->empty()) {
        core::logger()->warn(
            "animation: entity {} has no name; its tracks in action '{}' are not saved", entity,
            esc(action_name));
        continue;
      }
      // Entities come in ascending id order and claim their name here, so the lowest id with keys
      // wins. If entities 4 and 9 are both "Box" and both have keys, 4 is written and 9 is skipped
      // with a warning.
      const auto [owner, fresh] = writer_of.try_emplace(*name, entity);
      if (!fresh) {
        core::logger()->warn(
            "animation: entity {} shares the name '{}' with entity {}; its tracks in action '{}' "
            "are not saved",
            entity, esc(*name), owner->second, esc(action_name));
        continue;
      }
      json entity_json = json::object();
      for (const auto& track : tracks) {
        // The entity passed has_keys through at least one track, but its other tracks may still be
        // empty.
        if (track.keys.empty()) continue;
        const animation::PropertyDescriptor* desc = properties.find(track.property_id);
        if (desc == nullptr) {
          core::logger()->warn("animation: skipping unknown PropertyId 0x{:08x} on entity '{}'",
                               track.property_id, esc(*name));
          continue;
        }
        json keys = json::array();
        for (const auto& key : track.keys) keys.push_back(key_to_json(key));
        entity_json[desc->key] = json{{"keys", std::move(keys)}};
      }
      // Empty when every track with keys had an unknown property; the entity then gets no entry.
      if (!entity_json.empty()) entries[*name] = std::move(entity_json);
    }
    // An action without entries is written as well, so an empty action survives a save and an
    // Open.
    actions[std::string(action_name)] = json{{"entries", std::move(entries)}};
  }
  out["actions"] = std::move(actions);
  return out;
}

// Replaces the actions and updates the settings field by field: a scalar setting missing from the
// file keeps the value it came in with. The direct get and value conversions throw on a wrong JSON
// type, and since `data` is already cleared by then, a caller that catches the exception must not
// go on using it as the old animation.
void read_animation_json(const json& value, const ecs::Registry& registry,
                         const animation::PropertyRegistry& properties,
                         animation::AnimationData& data, AnimationSettings& settings) {
  // Done before the type check, so a value that is not an object also leaves no earlier actions
  // behind; the settings then stay as they were.
  data.actions.clear();
  if (!value.is_object()) {
    data.ensure_active_action();
    return;
  }
  if (const auto it = value.find("fps"); it != value.end()) {
    // The current fps is the fallback, so a number that is not finite leaves it unchanged.
    settings.fps = detail::read_finite_or(*it, "animation.fps", settings.fps);
  }
  if (const auto it = value.find("start_frame"); it != value.end())
    settings.start_frame = read_int32(*it);
  if (const auto it = value.find("end_frame"); it != value.end())
    settings.end_frame = read_int32(*it);
  if (const auto it = value.find("loop"); it != value.end()) settings.loop = it->get<bool>();
  if (const auto it = value.find("current_frame"); it != value.end()) {
    settings.current_frame = read_int32(*it);
  }
  if (const auto it = value.find("mode"); it != value.end() && it->is_string()) {
    // Any string other than "sim" selects the wall clock; a value that is not a string keeps the
    // current mode.
    settings.mode = it->get_ref<const std::string&>() == "sim" ? animation::ClockSource::sim
                                                               : animation::ClockSource::wall;
  }
  const auto active = value.find("active_action");
  // Unlike the settings above, a missing name resets to the default action instead of keeping the
  // old one.
  data.active = active != value.end() ? active->get<std::string>()
                                      : std::string(animation::kDefaultActionName);

  std::unordered_map<std::string, ecs::Entity> names;
  // try_emplace keeps the first holder of a name, and the list runs from the lowest id up: if
  // entities 3 and 7 are both "Box", the file's "Box" means 3. The panel sets and the tracks below
  // both use this map, so it is built before either.
  for (const auto& [entity, name] : named_entities(registry)) names.try_emplace(*name, entity);

  if (const auto it = value.find("panel"); it != value.end() && it->is_object()) {
    const json& panel = *it;
    if (const auto f = panel.find("only_selected_filter"); f != panel.end()) {
      settings.only_selected_filter = f->get<bool>();
    }
    if (const auto f = panel.find("search_query"); f != panel.end()) {
      settings.search_query = f->get<std::string>();
    }
    if (const auto f = panel.find("group_mode"); f != panel.end() && f->is_string()) {
      const auto& word = f->get_ref<const std::string&>();
      // An unknown word matches neither line and keeps the current grouping.
      if (word == "by_obstacle") settings.group_mode = AnimationGroupMode::by_obstacle;
      if (word == "by_property") settings.group_mode = AnimationGroupMode::by_property;
    }
    read_row_set(panel, "muted", names, properties, settings.muted);
    read_row_set(panel, "solo", names, properties, settings.solo);
    read_row_set(panel, "locked", names, properties, settings.locked);
    read_row_set(panel, "hidden", names, properties, settings.hidden);
    // Obstacles are checked against the live entity names and properties against the property
    // registry, so stale entries in either list are dropped.
    read_name_list(
        panel, "collapsed_obstacles",
        [&names](const std::string& n) { return names.count(n) != 0; },
        settings.collapsed_obstacles);
    read_name_list(
        panel, "collapsed_properties",
        [&properties](const std::string& k) { return properties.find(k) != nullptr; },
        settings.collapsed_properties);
  }

  const auto actions = value.find("actions");
  if (actions != value.end() && actions->is_object()) {
    for (const auto& [action_name, action_json] : actions->items()) {
      if (!action_json.is_object()) continue;
      animation::Action action;
      action.name = action_name;
      const auto entries = action_json.find("entries");
      if (entries != action_json.end() && entries->is_object()) {
        for (const auto& [entity_name, entity_json] : entries->items()) {
          // The name is resolved once for all of the entity's tracks; an unknown one skips the
          // entity, not the action.
          const auto found = names.find(entity_name);
          if (found == names.end()) {
            core::logger()->warn("animation: stale entity reference '{}' in action '{}'; skipping",
                                 esc(entity_name), esc(action_name));
            continue;
          }
          if (!entity_json.is_object()) continue;
          for (const auto& [prop_key, track_json] : entity_json.items()) {
            const animation::PropertyDescriptor* desc = properties.find(prop_key);
            if (desc == nullptr) {
              core::logger()->warn("animation: skipping unknown property '{}' on entity '{}'",
                                   esc(prop_key), esc(entity_name));
              continue;
            }
            if (!track_json.is_object()) continue;
            const auto keys_json = track_json.find("keys");
            if (keys_json == track_json.end() || !keys_json->is_array()) continue;
            std::vector<Keyframe> keys;
            for (const auto& element : *keys_json) {
              if (!element.is_object()) continue;
              // The descriptor decides whether keys are stepped, which is why the property must be
              // resolved before its keys are read.
              keys.push_back(read_key(element, desc->discrete));
            }
            // A track without keys is not saved, yet playback would set its property to 0:
            // none is made.
            if (keys.empty()) continue;
            // The file may list keys in any order. The stable sort keeps keys of equal time in
            // file order: times 10, 0, 10 become 0, the first 10, then the second 10.
            std::stable_sort(keys.begin(), keys.end(),
                             [](const Keyframe& a, const Keyframe& b) { return a.t < b.t; });
            // Stored under the ids of this session, the entity and property that the file's name
            // and key resolved to.
            action.track(found->second, desc->id) = std::move(keys);
          }
        }
      }
      // Stored even when no track survived, so the action itself is not lost along with its stale
      // references.
      data.actions[action_name] = std::move(action);
    }
  }
  // Must come last, since it needs both the active name and the full set of actions read above.
  data.ensure_active_action();
}

}  // namespace kv::scene
