#pragma once
// The editor's component kinds in priority order (highest first): which kind an entity counts
// as, and whether the canvas may delete it.

#include <cstdint>
#include <string_view>
#include <vector>

#include "kv/ecs/registry.h"

namespace kv::editor {

class EditorComponentRegistry {
 public:
  struct Entry {
    std::string_view name;
    std::int32_t priority = 0;
    bool deletable = true;
    bool (*has)(const kv::ecs::Registry&, kv::ecs::Entity) = nullptr;
  };

  // Built once on first use (thread-safe).
  static const std::vector<Entry>& instance();
  // The first kind, in priority order, whose component the entity carries; null for none.
  static const Entry* kind_of(const kv::ecs::Registry& registry, kv::ecs::Entity e);
};

}  // namespace kv::editor
