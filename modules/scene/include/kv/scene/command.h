#pragma once

#include <string>
#include <vector>

#include "kv/ecs/entity.h"
#include "kv/ecs/registry.h"

namespace kv::scene {

// An entity that an undo or redo had to re-create under a new id.
struct EntityRebind {
  ecs::Entity from = 0;
  ecs::Entity to = 0;

  friend bool operator==(const EntityRebind&, const EntityRebind&) = default;
};

// An undoable edit. A command is executed once through the history before it is ever undone;
// commands that save state on execute rely on that.
class ICommand {
 public:
  virtual ~ICommand() = default;
  virtual void execute(ecs::Registry& registry) = 0;
  virtual void undo(ecs::Registry& registry) = 0;
  // The text that names the edit to the user.
  virtual std::string label() const = 0;

  // Ids are never reused, so an entity that comes back on undo or redo has a new id. The
  // history calls this on every command it holds so that edits naming the old id keep acting
  // on the same entity. Commands that name no entity ignore it.
  virtual void rebind_entity(ecs::Entity from, ecs::Entity to) {
    (void)from;
    (void)to;
  }

  // The re-creations made by the last execute or undo of this command, handed over once.
  virtual std::vector<EntityRebind> take_rebinds() { return {}; }
};

}  // namespace kv::scene
