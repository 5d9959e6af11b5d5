#pragma once
// Keyframe animation of scene properties.
//
//   Interpolation, Keyframe, Track, Action, AnimationData   the document's keyed animation
//   PropertyDescriptor, PropertyRegistry                     what can be animated, and how
//   upsert_key, sample_keys                                  key vectors
//   KeyContext, insert_key, insert_component_keys            keying from the store's values
//   apply_action                                             the action's values into the store
//   rename_action                                            renaming that keeps `active` in step
//
// Times are frames (float). Everything here is used from the UI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kv/ecs/entity.h"
#include "kv/ecs/registry.h"

namespace kv::animation {

enum class Interpolation : std::uint8_t { constant = 0, linear = 1, bezier = 2 };

struct Tangent {
  float x = 0.0F;  // frames, relative to the key
  float y = 0.0F;  // value, relative to the key
  friend bool operator==(const Tangent&, const Tangent&) = default;
};

struct Keyframe {
  float t = 0.0F;
  float v = 0.0F;
  Interpolation interp = Interpolation::bezier;  // towards the next key
  Tangent lt;                                    // control point before the key
  Tangent rt;                                    // control point after the key
  friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

struct Track {
  std::uint32_t property_id = 0;
  std::vector<Keyframe> keys;  // ascending by t
  friend bool operator==(const Track&, const Track&) = default;
};

using TrackMap = std::unordered_map<ecs::Entity, std::vector<Track>>;

struct Action {
  std::string name;
  // Per entity, ascending by property_id with at most one track per id.
  TrackMap tracks;

  // The key vector of the track, created (empty) when missing.
  std::vector<Keyframe>& track(ecs::Entity entity, std::uint32_t property_id);
  // The key vector of the track, or null.
  std::vector<Keyframe>* find_track(ecs::Entity entity, std::uint32_t property_id);
  const std::vector<Keyframe>* find_track(ecs::Entity entity, std::uint32_t property_id) const;

  friend bool operator==(const Action&, const Action&) = default;
};

inline constexpr const char* kDefaultActionName = "Default";

struct AnimationData {
  std::unordered_map<std::string, Action> actions;  // keyed by Action::name
  std::string active = kDefaultActionName;

  Action* active_action();
  const Action* active_action() const;
  // An empty `active` becomes "Default"; the active action is created when missing.
  void ensure_active_action();
};

struct PropertyDescriptor {
  std::uint32_t id = 0;  // FNV-1a of key; filled in by PropertyRegistry::add when 0
  std::string key;       // stable name in project files
  std::string label;
  std::string group;      // "transform", "discrete" or "region"
  bool discrete = false;  // keys always step (constant interpolation)
  std::optional<float> min;
  std::optional<float> max;
  std::function<bool(const ecs::Registry&, ecs::Entity)> applies_to;
  std::function<float(const ecs::Registry&, ecs::Entity)> get;
  // Callers test applies_to first: setters that need a component throw std::out_of_range
  // without it.
  std::function<void(ecs::Registry&, ecs::Entity, float)> set;
};

// 32-bit FNV-1a; property ids are this hash of their key, and the editor relies on the values.
constexpr std::uint32_t fnv1a_32(std::string_view text) {
  std::uint32_t h = 2166136261U;
  for (const char c : text) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 16777619U;
  }
  return h;
}

class PropertyRegistry {
 public:
  // Registers the descriptor and returns its id; a key already present returns the registered
  // id and changes nothing.
  std::uint32_t add(PropertyDescriptor descriptor);

  const PropertyDescriptor* find(std::uint32_t id) const;
  const PropertyDescriptor* find(std::string_view key) const;

  const std::vector<PropertyDescriptor>& descriptors() const { return descriptors_; }

 private:
  std::vector<PropertyDescriptor> descriptors_;
  std::unordered_map<std::uint32_t, std::size_t> by_id_;
  std::unordered_map<std::string, std::size_t> by_key_;
};

// Keys within this many frames of each other are the same key.
inline constexpr float kKeyTimeEpsilon = 1e-4F;

// Replaces the first key at or after key.t when it lies within kKeyTimeEpsilon, otherwise
// inserts in time order. Returns the key's position.
std::size_t upsert_key(std::vector<Keyframe>& keys, const Keyframe& key);

// The curve's value at time t; 0 without keys, held flat before the first and after the last.
float sample_keys(const std::vector<Keyframe>& keys, float t);

struct KeyContext {
  const ecs::Registry* registry = nullptr;
  const PropertyRegistry* properties = nullptr;
};

// Keys the property's current value at `frame`; nothing for an unknown property or one that
// does not apply to the entity. Discrete properties always get constant keys.
void insert_key(const KeyContext& context, Action& action, ecs::Entity entity,
                std::uint32_t property_id, float frame, Interpolation interp);

// Keys every applicable property of `group` (bezier), in registration order.
void insert_component_keys(const KeyContext& context, Action& action, ecs::Entity entity,
                           std::string_view group, float frame);

// Writes every track of a live entity whose property applies to it, sampled at `frame`, through
// the property's setter: the scene as the action has it at that frame. Tracks of unknown
// properties, and of entities that are gone, are left alone.
void apply_action(ecs::Registry& registry, const PropertyRegistry& properties, const Action& action,
                  float frame);

// Nothing when the names are equal, `from` is missing or `to` is taken.
void rename_action(AnimationData& data, const std::string& from, const std::string& to);

// An entity that came back under a new id (ids are never reused): the tracks kept under the old
// id move to the new one. Nothing when the old id has no tracks.
void rebind_tracks(TrackMap& tracks, ecs::Entity from, ecs::Entity to);

}  // namespace kv::animation
