#include "kv/scene/scene_commands.h"

#include <stdexcept>

#include "kv/scene/snapshot_capture.h"

namespace kv::scene {

// ---- composite ------------------------------------------------------------------------------

void CompositeCommand::execute(ecs::Registry& registry) {
  std::size_t done = 0;
  try {
    for (; done < children.size(); ++done) {
      children[done]->execute(registry);
      spread_(*children[done]);
    }
  } catch (...) {
    // Take back what already ran so a failed edit does not leave the scene half changed.
    try {
      while (done > 0) {
        --done;
        children[done]->undo(registry);
        spread_(*children[done]);
      }
    } catch (...) {
      // The first failure is the one the caller needs to see.
    }
    throw;
  }
}

void CompositeCommand::undo(ecs::Registry& registry) {
  std::size_t remaining = children.size();
  try {
    for (; remaining > 0; --remaining) {
      children[remaining - 1]->undo(registry);
      spread_(*children[remaining - 1]);
    }
  } catch (...) {
    try {
      for (std::size_t i = remaining; i < children.size(); ++i) {
        children[i]->execute(registry);
        spread_(*children[i]);
      }
    } catch (...) {
      // The first failure is the one the caller needs to see.
    }
    throw;
  }
}

void CompositeCommand::rebind_entity(ecs::Entity from, ecs::Entity to) {
  for (auto& child : children) {
    child->rebind_entity(from, to);
  }
}

void CompositeCommand::spread_(ICommand& child) {
  for (const EntityRebind& rebind : child.take_rebinds()) {
    rebind_entity(rebind.from, rebind.to);
    pending_.push_back(rebind);
  }
}

// ---- add and remove -------------------------------------------------------------------------

void EntityCommandBase::recreate_(ecs::Registry& registry, bool existed_before) {
  const ecs::Entity old_id = snapshot_.entity;
  const ecs::Entity new_id = registry.create();
  snapshot_.entity = new_id;
  restore_snapshot(registry, snapshot_);
  if (existed_before && old_id != new_id) {
    pending_.push_back({old_id, new_id});
  }
}

void EntityCommandBase::capture_and_destroy_(ecs::Registry& registry) {
  snapshot_ = capture_snapshot(registry, snapshot_.entity);
  registry.destroy(snapshot_.entity);
}

std::unique_ptr<AddEntityCommand> AddEntityCommand::adopting(ecs::Entity entity,
                                                             std::string label) {
  auto command = std::make_unique<AddEntityCommand>(EntitySnapshot(entity), std::move(label));
  command->adopt_ = true;
  return command;
}

void AddEntityCommand::execute(ecs::Registry& registry) {
  if (adopt_) {
    // Recorded as is: there is nothing to capture until the first undo takes it away.
    if (!registry.alive(snapshot_.entity)) {
      throw std::invalid_argument("AddEntityCommand: the entity to record is not in the store");
    }
    adopt_ = false;
    created_before_ = true;
    return;
  }
  recreate_(registry, created_before_);
  created_before_ = true;
}

void AddEntityCommand::rebind_entity(ecs::Entity from, ecs::Entity to) {
  if (created_before_ && snapshot_.entity == from) snapshot_.entity = to;
}

void RemoveEntityCommand::rebind_entity(ecs::Entity from, ecs::Entity to) {
  if (snapshot_.entity == from) snapshot_.entity = to;
}

}  // namespace kv::scene
