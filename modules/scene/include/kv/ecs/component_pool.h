#pragma once

#include <cstddef>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kv/ecs/entity.h"

namespace kv::ecs {

// The message callers (and their tests) see when a component is looked up on an entity that
// does not carry it; kept identical for every component type and every standard library.
inline constexpr const char* kMissingComponentMessage = "invalid unordered_map<K, T> key";

// Type-erased face of one pool, so the registry can remove an entity from every pool.
class IComponentPool {
 public:
  virtual ~IComponentPool() = default;
  virtual bool contains(Entity e) const = 0;
  // Removes the entity's component if it has one.
  virtual void remove(Entity e) = 0;
};

// Dense storage of one component type: values[i] belongs to entities[i]. Removal moves the last
// element into the hole, so iteration stays dense but addresses are not stable.
template <typename T>
class ComponentPool final : public IComponentPool {
 public:
  bool contains(Entity e) const override { return index_.find(e) != index_.end(); }

  void remove(Entity e) override {
    const auto it = index_.find(e);
    if (it == index_.end()) {
      return;
    }
    const std::size_t pos = it->second;
    const std::size_t last = entities_.size() - 1;
    if (pos != last) {
      entities_[pos] = entities_[last];
      values_[pos] = std::move(values_[last]);
      index_[entities_[pos]] = pos;
    }
    entities_.pop_back();
    values_.pop_back();
    index_.erase(e);
  }

  // Throws std::out_of_range when the entity has no component here.
  T& get(Entity e) { return values_[position_(e)]; }
  const T& get(Entity e) const { return values_[position_(e)]; }

  // Adds a default value when absent; an existing component is returned unchanged.
  T& emplace(Entity e) {
    const auto it = index_.find(e);
    if (it != index_.end()) {
      return values_[it->second];
    }
    return append_(e, T{});
  }

  // Overwrites in place when present (the entity keeps its position), appends otherwise.
  T& emplace_or_replace(Entity e, T value) {
    const auto it = index_.find(e);
    if (it != index_.end()) {
      values_[it->second] = std::move(value);
      return values_[it->second];
    }
    return append_(e, std::move(value));
  }

  void clear() {
    entities_.clear();
    values_.clear();
    index_.clear();
  }

  std::size_t size() const { return entities_.size(); }
  // Dense entity order; views iterate it directly.
  const std::vector<Entity>& entities() const { return entities_; }
  const std::vector<T>& values() const { return values_; }

 private:
  std::size_t position_(Entity e) const {
    const auto it = index_.find(e);
    if (it == index_.end()) {
      throw std::out_of_range(kMissingComponentMessage);
    }
    return it->second;
  }

  T& append_(Entity e, T value) {
    // Each step either completes or leaves the three containers as they were, so an
    // allocation failure never breaks the index.
    grow_(entities_);
    grow_(values_);
    index_.emplace(e, entities_.size());
    try {
      values_.push_back(std::move(value));
    } catch (...) {
      index_.erase(e);
      throw;
    }
    entities_.push_back(e);
    return values_.back();
  }

  // Geometric growth ahead of the push, so the push itself cannot fail.
  template <typename V>
  static void grow_(std::vector<V>& v) {
    if (v.size() == v.capacity()) {
      v.reserve(v.capacity() == 0 ? 8 : v.capacity() * 2);
    }
  }

  std::vector<Entity> entities_;
  std::vector<T> values_;
  std::unordered_map<Entity, std::size_t> index_;
};

}  // namespace kv::ecs
