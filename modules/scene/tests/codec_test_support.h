#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kv/ecs/registry.h"
#include "kv/scene/core_component_registry.h"

namespace kv::scene::testing {

inline const CoreComponentRegistry::Entry& entry(const std::string& key) {
  const auto* found = CoreComponentRegistry::find(key);
  if (found == nullptr) throw std::logic_error("no component kind " + key);
  return *found;
}

// Reads one kind's JSON onto the entity through the registry's hook.
inline void read_kind(ecs::Registry& r, ecs::Entity e, const std::string& key,
                      const nlohmann::json& value) {
  entry(key).from_json(r, e, value);
}

// The kind's written JSON, or null when the entity does not carry it.
inline nlohmann::json write_kind(const ecs::Registry& r, ecs::Entity e, const std::string& key) {
  const auto& k = entry(key);
  return k.has(r, e) ? k.to_json(r, e) : nlohmann::json();
}

// A check of the component a case produced.
using ComponentCheck = std::function<void(const ecs::Registry&, ecs::Entity)>;

template <typename T>
ComponentCheck is(T expected) {
  return [expected](const ecs::Registry& r, ecs::Entity e) {
    ASSERT_TRUE(r.has<T>(e));
    EXPECT_TRUE(r.get<T>(e) == expected);
  };
}

template <typename T>
ComponentCheck lacks() {
  return [](const ecs::Registry& r, ecs::Entity e) { EXPECT_FALSE(r.has<T>(e)); };
}

}  // namespace kv::scene::testing
