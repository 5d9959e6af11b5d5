/*
 * Keeps one table of component kinds, each entry tying a key and a C++ type to hooks that test,
 * write, read, capture and restore that component on an entity. The table fills itself on first
 * access: instance() registers the built-ins once, and add and find both go through it. Entries
 * stay sorted by descending priority, with registration order kept among equals. Value components
 * carry data, while tags carry only their presence and so use hooks of their own.
 */
#include "kv/scene/core_component_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "component_codecs.h"
#include "kv/scene/components.h"

namespace kv::scene {
namespace {

using Entry = CoreComponentRegistry::Entry;

// ---- hooks shared by the value kinds --------------------------------------------------------

template <typename T>
bool has_hook(const ecs::Registry& registry, ecs::Entity entity) {
  return registry.has<T>(entity);
}

template <typename T>
void capture_value(const ecs::Registry& registry, ecs::Entity entity, EntitySnapshot& snapshot) {
  // Unlike capture_tag, this reads the component without testing for it, so the entity must be
  // known to carry it.
  snapshot.set<T>(registry.get<T>(entity));
}

template <typename T>
void restore_value(ecs::Registry& registry, ecs::Entity entity, const EntitySnapshot& snapshot) {
  // A type missing from the snapshot means the entity is to end up without it, so restoring also
  // removes what was added since the capture.
  if (const T* value = snapshot.get<T>()) {
    registry.emplace_or_replace<T>(entity, *value);
  } else {
    registry.remove<T>(entity);
  }
}

template <typename T>
Entry value_entry(std::string_view key, std::int32_t priority) {
  return Entry{key,
               &typeid(T),
               priority,
               false,
               true,
               &has_hook<T>,
               &codecs::write<T>,
               &codecs::read<T>,
               &capture_value<T>,
               &restore_value<T>};
}

// ---- hooks of the tags ----------------------------------------------------------------------

template <typename T>
nlohmann::json tag_to_json(const ecs::Registry& registry, ecs::Entity entity) {
  return registry.has<T>(entity);
}

template <typename T>
void tag_from_json(ecs::Registry& registry, ecs::Entity entity, const nlohmann::json& value) {
  // Only a JSON true has an effect. False or a value of another type leaves the entity as it is,
  // so reading can add a tag but not clear one.
  if (value.is_boolean() && value.get<bool>()) {
    registry.emplace<T>(entity);
  }
}

template <typename T>
void capture_tag(const ecs::Registry& registry, ecs::Entity entity, EntitySnapshot& snapshot) {
  if (registry.has<T>(entity)) {
    snapshot.set<T>(T{});
  }
}

// Touches the store only when the wanted and the present state differ; a tag that already matches
// is neither added again nor removed.
template <typename T>
void restore_tag(ecs::Registry& registry, ecs::Entity entity, const EntitySnapshot& snapshot) {
  const bool wanted = snapshot.has<T>();
  const bool present = registry.has<T>(entity);
  if (wanted && !present) {
    registry.emplace<T>(entity);
  } else if (!wanted && present) {
    registry.remove<T>(entity);
  }
}

// Priority 0 places the tags after the built-in value components, whose lowest priority is 5.
template <typename T>
Entry tag_entry(std::string_view key, bool persistent) {
  return Entry{key,
               &typeid(T),
               0,
               true,
               persistent,
               &has_hook<T>,
               &tag_to_json<T>,
               &tag_from_json<T>,
               &capture_tag<T>,
               &restore_tag<T>};
}

// Keys and types must both be unique, because find stops at the first match and would hide a
// second entry. A clash ends the program instead of returning an error.
void add_unchecked(std::vector<Entry>& entries, const Entry& entry) {
  for (const Entry& existing : entries) {
    if (*existing.type == *entry.type || existing.key == entry.key) {
      // A string_view need not end in a null character, so the key is printed with an explicit
      // length.
      std::fprintf(stderr,
                   "CoreComponentRegistry: duplicate registration for key '%.*s' or type "
                   "\xE2\x80\x94 aborting.\n",
                   static_cast<int>(entry.key.size()), entry.key.data());
      std::fflush(stderr);
      std::abort();
    }
  }
  entries.push_back(entry);
  // Sorting moves entries and push_back may reallocate, so pointers into the table do not survive
  // an addition. A new entry of priority 50 lands right after "material", which is already there
  // with 50.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.priority > b.priority; });
}

// once_flag has a constexpr constructor, so it is ready even if a static initializer elsewhere
// reaches the registry first.
std::once_flag builtins_once;

}  // namespace

std::vector<Entry>& CoreComponentRegistry::entries_() {
  static std::vector<Entry> entries;
  return entries;
}

const std::vector<Entry>& CoreComponentRegistry::instance() {
  std::vector<Entry>& entries = entries_();
  // The registration functions use entries_() directly; calling instance() from inside them would
  // enter the same call_once again and deadlock.
  std::call_once(builtins_once, [] { register_builtins_(); });
  return entries;
}

void CoreComponentRegistry::add(const Entry& entry) {
  // Puts the built-ins in first, so a clashing key is reported against the newcomer and built-ins
  // come first among equal priorities.
  instance();
  add_unchecked(entries_(), entry);
}

// Returns null for an unknown key. The pointer is good until the next add.
const Entry* CoreComponentRegistry::find(std::string_view key) {
  const auto& entries = instance();
  const auto it =
      std::find_if(entries.begin(), entries.end(), [key](const Entry& e) { return e.key == key; });
  return it == entries.end() ? nullptr : &*it;
}

void CoreComponentRegistry::register_builtins_() {
  auto& entries = entries_();
  add_unchecked(entries, value_entry<LidarSensor>("sensor", 100));
  add_unchecked(entries, value_entry<Measurement>("measurement", 90));
  add_unchecked(entries, value_entry<ShapeGeometry>("shape", 80));
  add_unchecked(entries, value_entry<TextLabel>("text_label", 75));
  add_unchecked(entries, value_entry<AtmosphericRegion>("atmospheric_region", 70));
  add_unchecked(entries, value_entry<DetectionArea>("detection_area", 60));
  add_unchecked(entries, value_entry<SurfaceMaterial>("material", 50));
  add_unchecked(entries, value_entry<AnnotationStyle>("annotation_style", 45));
  add_unchecked(entries, value_entry<Renderable>("renderable", 40));
  add_unchecked(entries, value_entry<Transform2D>("transform", 30));
  add_unchecked(entries, value_entry<Group>("group", 20));
  add_unchecked(entries, value_entry<ZOrder>("z", 10));
  add_unchecked(entries, value_entry<EntityName>("name", 5));
  register_tags_();
}

void CoreComponentRegistry::register_tags_() {
  auto& entries = entries_();
  add_unchecked(entries, tag_entry<Selectable>("selectable", false));
  add_unchecked(entries, tag_entry<Selected>("selected", false));
  add_unchecked(entries, tag_entry<Hovered>("hovered", false));
  add_unchecked(entries, tag_entry<Hidden>("hidden", true));
  add_unchecked(entries, tag_entry<Disabled>("disabled", true));
  add_unchecked(entries, tag_entry<Obstacle>("obstacle", true));
  add_unchecked(entries, tag_entry<Annotation>("annotation", true));
}

}  // namespace kv::scene
