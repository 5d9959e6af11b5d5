#pragma once
// The table of component kinds that make up a scene entity's saved and undoable state, with
// each kind's JSON key and hooks. The project file walks it to write and read an entity's
// "components"; snapshots and scene commands walk it to capture and restore whole entities.
// Consumers walk it in list order (highest priority first).

#include <cstdint>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/ecs/registry.h"
#include "kv/scene/entity_snapshot.h"

namespace kv::scene {

class CoreComponentRegistry {
 public:
  struct Entry {
    std::string_view key;                  // key inside an entity's "components" object; unique
    const std::type_info* type = nullptr;  // unique; also the snapshot key
    std::int32_t priority = 0;             // higher first
    bool is_tag = false;                   // JSON form is a boolean; false means absent
    bool persistent = false;               // the project file writes and reads it
    bool (*has)(const ecs::Registry&, ecs::Entity) = nullptr;
    // Called only when `has` is true.
    nlohmann::json (*to_json)(const ecs::Registry&, ecs::Entity) = nullptr;
    // Adds or replaces the component. Raises nlohmann type errors (302, 306) or
    // std::invalid_argument before the store is touched.
    void (*from_json)(ecs::Registry&, ecs::Entity, const nlohmann::json&) = nullptr;
    void (*capture)(const ecs::Registry&, ecs::Entity, EntitySnapshot&) = nullptr;
    // Makes the entity's component what the snapshot holds: present or absent.
    void (*restore)(ecs::Registry&, ecs::Entity, const EntitySnapshot&) = nullptr;
  };

  // The complete list, built with the built-in kinds on first use (thread-safe).
  static const std::vector<Entry>& instance();

  // Appends and keeps the list stably sorted by descending priority. A duplicate key or type is
  // a programming error: it prints a message to standard error and aborts the process. Meant
  // for start-up only; the list has no lock.
  static void add(const Entry& entry);

  // The entry with this key, or null.
  static const Entry* find(std::string_view key);

 private:
  static std::vector<Entry>& entries_();
  static void register_builtins_();
  static void register_tags_();
};

}  // namespace kv::scene
