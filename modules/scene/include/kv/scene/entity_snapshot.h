#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>

#include "kv/ecs/entity.h"

namespace kv::scene {

// Copies of the component values of one entity, keyed by component type. Blobs are immutable:
// storing a value makes a new blob, so copies of a snapshot (clipboard, duplicate) share their
// blobs and a later set on one never shows in another.
class EntitySnapshot {
 public:
  class IBlob {
   public:
    virtual ~IBlob() = default;
  };

  template <typename T>
  class Blob final : public IBlob {
   public:
    explicit Blob(T v) : value(std::move(v)) {}
    const T value;
  };

  EntitySnapshot() = default;
  explicit EntitySnapshot(ecs::Entity e) : entity(e) {}

  // Stores the value in a new blob, replacing an earlier value of T. Tags are stored the same
  // way; their presence is all they say.
  template <typename T>
  void set(T value) {
    blobs[std::type_index(typeid(T))] = std::make_shared<const Blob<T>>(std::move(value));
  }

  // The stored T, or null when the snapshot holds none.
  template <typename T>
  const T* get() const {
    const auto it = blobs.find(std::type_index(typeid(T)));
    if (it == blobs.end()) {
      return nullptr;
    }
    // The map is open to callers, so check the blob really holds a T.
    const auto* blob = dynamic_cast<const Blob<T>*>(it->second.get());
    return blob == nullptr ? nullptr : &blob->value;
  }

  template <typename T>
  bool has() const {
    return get<T>() != nullptr;
  }

  template <typename T>
  void erase() {
    blobs.erase(std::type_index(typeid(T)));
  }

  ecs::Entity entity = 0;
  std::unordered_map<std::type_index, std::shared_ptr<const IBlob>> blobs;
};

}  // namespace kv::scene
