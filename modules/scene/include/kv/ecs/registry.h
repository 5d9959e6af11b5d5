#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kv/ecs/component_pool.h"
#include "kv/ecs/entity.h"

namespace kv::ecs {

// The entity-component store. Not thread-safe: one thread changes it (the editor's UI thread,
// the headless server's start-up), and readers on other threads go through their own locks.
//
// References returned by get/emplace/emplace_or_replace point into a pool's dense storage and
// stay valid only until that pool's next insertion, removal or clear.
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  Registry(Registry&&) = default;
  Registry& operator=(Registry&&) = default;

  // Hands out the next id; ids only grow until reset, so a destroyed id never comes back.
  Entity create() {
    const Entity e = next_id_;
    live_.insert(e);
    ++next_id_;
    return e;
  }

  // Removes the entity from the live set and from every pool; pools stay.
  void destroy(Entity e) {
    live_.erase(e);
    for (auto& [type, pool] : pools_) {
      pool->remove(e);
    }
  }

  bool alive(Entity e) const { return live_.find(e) != live_.end(); }

  // A copy of the live set in no particular order.
  std::vector<Entity> entities() const { return {live_.begin(), live_.end()}; }

  // The only operation that creates pools.
  template <typename T>
  ComponentPool<T>& pool() {
    auto& slot = pools_[std::type_index(typeid(T))];
    if (!slot) {
      slot = std::make_unique<ComponentPool<T>>();
    }
    return static_cast<ComponentPool<T>&>(*slot);
  }

  // The pool of T, or null when none was created; never creates one.
  template <typename T>
  const ComponentPool<T>* find_pool() const {
    const auto it = pools_.find(std::type_index(typeid(T)));
    return it == pools_.end() ? nullptr : static_cast<const ComponentPool<T>*>(it->second.get());
  }

  template <typename T>
  ComponentPool<T>* find_pool() {
    const auto it = pools_.find(std::type_index(typeid(T)));
    return it == pools_.end() ? nullptr : static_cast<ComponentPool<T>*>(it->second.get());
  }

  template <typename T>
  bool has(Entity e) const {
    const auto* p = find_pool<T>();
    return p != nullptr && p->contains(e);
  }

  // Throws std::out_of_range when the entity has no T (callers test has<T> where absence is
  // possible).
  template <typename T>
  T& get(Entity e) {
    auto* p = find_pool<T>();
    if (p == nullptr) {
      throw std::out_of_range(kMissingComponentMessage);
    }
    return p->get(e);
  }

  template <typename T>
  const T& get(Entity e) const {
    const auto* p = find_pool<T>();
    if (p == nullptr) {
      throw std::out_of_range(kMissingComponentMessage);
    }
    return p->get(e);
  }

  // Adds a default T (tags) or returns the existing one unchanged.
  template <typename T>
  T& emplace(Entity e) {
    return pool<T>().emplace(e);
  }

  template <typename T>
  T& emplace_or_replace(Entity e, T value) {
    return pool<T>().emplace_or_replace(e, std::move(value));
  }

  template <typename T>
  void remove(Entity e) {
    if (auto* p = find_pool<T>()) {
      p->remove(e);
    }
  }

  // Drops T from every entity at once (transient tags such as the selection).
  template <typename T>
  void clear() {
    if (auto* p = find_pool<T>()) {
      p->clear();
    }
  }

  // Back to the start state: no entity, no pool, ids from 0 again.
  void reset() {
    live_.clear();
    pools_.clear();
    next_id_ = 0;
  }

  std::size_t pool_count() const { return pools_.size(); }

 private:
  Entity next_id_ = 0;
  std::unordered_set<Entity> live_;
  std::unordered_map<std::type_index, std::unique_ptr<IComponentPool>> pools_;
};

}  // namespace kv::ecs
