#pragma once
// The editor's component kinds in priority order (highest first): which kind an entity counts
// as, whether the canvas may delete it, and the icon and pose hooks the outliner and the
// selection walk. One table, so that every walk agrees on the order.

#include <cstdint>
#include <optional>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "kv/ecs/registry.h"
#include "services/selection_service.h"

namespace kv::editor {

class EditorComponentRegistry {
 public:
  struct Entry {
    std::string_view name;
    std::int32_t priority = 0;
    bool deletable = true;
    bool (*has)(const kv::ecs::Registry&, kv::ecs::Entity) = nullptr;
    const char* icon = nullptr;  // UTF-8 glyph of the icon font, or null
    const char* (*icon_hook)(const kv::ecs::Registry&, kv::ecs::Entity) = nullptr;
    std::optional<SelectionPose> (*pose_hook)(const kv::ecs::Registry&, kv::ecs::Entity) = nullptr;
    // The component type the kind stands for; unique in the table.
    const std::type_info* component = nullptr;
  };

  // Built once on first use (thread-safe).
  static const std::vector<Entry>& instance();
  // Appends a kind and keeps the table in priority order, equal priorities in the order they
  // were added. A second kind for the same component type is a programming error: the process
  // ends with a message on standard error.
  static void add(Entry entry);
  // The first kind, in priority order, whose component the entity carries; null for none.
  static const Entry* kind_of(const kv::ecs::Registry& registry, kv::ecs::Entity e);
};

}  // namespace kv::editor
