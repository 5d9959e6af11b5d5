#pragma once
// The "animation" member of a project file: the actions with their keys, the playback settings
// and the animation panel's view state. Entities are referred to by name and properties by key,
// because entity ids and property ids are not what a file should depend on.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/animation/animation_model.h"
#include "kv/animation/animation_playback_controller.h"
#include "kv/ecs/registry.h"

namespace kv::scene {

enum class AnimationGroupMode : std::uint8_t { by_obstacle = 0, by_property = 1 };

// One row of the animation panel: an entity's property.
struct AnimationRowRef {
  std::string entity;  // EntityName
  std::string prop;    // property key
  friend bool operator==(const AnimationRowRef&, const AnimationRowRef&) = default;
};

struct AnimationSettings {
  float fps = 40.0F;
  std::int32_t start_frame = 1;
  std::int32_t end_frame = 250;
  bool loop = false;
  animation::ClockSource mode = animation::ClockSource::wall;
  std::int32_t current_frame = 1;
  AnimationGroupMode group_mode = AnimationGroupMode::by_obstacle;
  std::string search_query;
  bool only_selected_filter = false;
  std::vector<AnimationRowRef> muted;
  std::vector<AnimationRowRef> solo;
  std::vector<AnimationRowRef> locked;
  std::vector<AnimationRowRef> hidden;
  std::vector<std::string> collapsed_obstacles;   // entity names
  std::vector<std::string> collapsed_properties;  // property keys

  friend bool operator==(const AnimationSettings&, const AnimationSettings&) = default;
};

// Where the playhead stands once the document is opened: its saved frame, held within the
// playback range as the playback controller holds it.
float opening_frame(const AnimationSettings& settings);

// The "animation" object. Tracks that cannot be written (entity without a name, a name shared
// with an earlier entity, an unknown property) are left out with a warning.
nlohmann::json write_animation_json(const animation::AnimationData& data,
                                    const AnimationSettings& settings,
                                    const ecs::Registry& registry,
                                    const animation::PropertyRegistry& properties);

// Fills `data` and `settings` from the "animation" value; references to entities or properties
// that no longer exist are dropped with a warning. A value of the wrong JSON type throws the
// JSON library's type_error (the project reader turns it into its shape error).
void read_animation_json(const nlohmann::json& value, const ecs::Registry& registry,
                         const animation::PropertyRegistry& properties,
                         animation::AnimationData& data, AnimationSettings& settings);

}  // namespace kv::scene
