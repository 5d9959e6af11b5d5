#pragma once
// The undoable edits of entities: composite, add, remove, modify or add one component, hide,
// disable.
// The group commands live in group_commands.h.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kv/ecs/registry.h"
#include "kv/scene/command.h"
#include "kv/scene/components.h"
#include "kv/scene/entity_snapshot.h"

namespace kv::scene {

// Runs its children in order and undoes them in reverse; an empty composite does nothing.
class CompositeCommand final : public ICommand {
 public:
  explicit CompositeCommand(std::string label) : label_(std::move(label)) {}

  void add(std::unique_ptr<ICommand> child) {
    if (child) children.push_back(std::move(child));
  }

  void execute(ecs::Registry& registry) override;
  void undo(ecs::Registry& registry) override;
  std::string label() const override { return label_; }
  void rebind_entity(ecs::Entity from, ecs::Entity to) override;
  std::vector<EntityRebind> take_rebinds() override { return std::exchange(pending_, {}); }

  std::vector<std::unique_ptr<ICommand>> children;

 private:
  // A child that re-created an entity: later children (and earlier ones, on the way back) must
  // act on the new id at once, not after the whole composite has run.
  void spread_(ICommand& child);

  std::string label_;
  std::vector<EntityRebind> pending_;
};

// What the add and remove commands share: a whole-entity snapshot that each one captures when
// it destroys the entity and restores when it brings it back.
class EntityCommandBase : public ICommand {
 public:
  std::string label() const override { return label_; }
  std::vector<EntityRebind> take_rebinds() override { return std::exchange(pending_, {}); }

  // The entity the command acts on (after execute for an add).
  ecs::Entity entity() const { return snapshot_.entity; }
  const EntitySnapshot& snapshot() const { return snapshot_; }

 protected:
  EntityCommandBase(EntitySnapshot snapshot, std::string label)
      : snapshot_(std::move(snapshot)), label_(std::move(label)) {}

  // Creates a fresh entity carrying the snapshot's components and points the snapshot at it;
  // when the snapshot named a live entity before, records the new id as a rebind.
  void recreate_(ecs::Registry& registry, bool existed_before);
  // Captures the entity's current components, then destroys it.
  void capture_and_destroy_(ecs::Registry& registry);

  EntitySnapshot snapshot_;
  std::string label_;
  std::vector<EntityRebind> pending_;
};

// Creates an entity with the snapshot's components; the snapshot's id is ignored and the entity
// gets the store's next id. Undo captures the entity again first, so edits made since execute
// come back on redo (under a new id).
class AddEntityCommand final : public EntityCommandBase {
 public:
  AddEntityCommand(EntitySnapshot snapshot, std::string label)
      : EntityCommandBase(std::move(snapshot), std::move(label)) {}

  // Records an entity that is already in the store, as it stands, as added: the first execute
  // finds it there and leaves it under its id (it throws std::invalid_argument when the entity
  // is gone); undo and redo then act as for any added entity. For an entity put down outside
  // the history while its first values were still being given, such as a note whose first text
  // is being typed.
  static std::unique_ptr<AddEntityCommand> adopting(ecs::Entity entity, std::string label);

  void execute(ecs::Registry& registry) override;
  void undo(ecs::Registry& registry) override { capture_and_destroy_(registry); }
  void rebind_entity(ecs::Entity from, ecs::Entity to) override;

 private:
  bool created_before_ = false;
  bool adopt_ = false;
};

// Removes the entity named by the snapshot's id; the values are captured at execute. Undo
// re-creates it under a new id.
class RemoveEntityCommand final : public EntityCommandBase {
 public:
  RemoveEntityCommand(EntitySnapshot snapshot, std::string label)
      : EntityCommandBase(std::move(snapshot), std::move(label)) {}

  void execute(ecs::Registry& registry) override { capture_and_destroy_(registry); }
  void undo(ecs::Registry& registry) override { recreate_(registry, true); }
  void rebind_entity(ecs::Entity from, ecs::Entity to) override;
};

// Replaces the whole component T of an entity. The component must exist: the store's get
// throws std::out_of_range otherwise.
template <typename T>
class ModifyComponentCommand final : public ICommand {
 public:
  ModifyComponentCommand(ecs::Entity entity, T before, T after, std::string label)
      : entity_(entity),
        before_(std::move(before)),
        after_(std::move(after)),
        label_(std::move(label)) {}

  void execute(ecs::Registry& registry) override { registry.get<T>(entity_) = after_; }
  void undo(ecs::Registry& registry) override { registry.get<T>(entity_) = before_; }
  std::string label() const override { return label_; }
  void rebind_entity(ecs::Entity from, ecs::Entity to) override {
    if (entity_ == from) entity_ = to;
  }

  ecs::Entity entity() const { return entity_; }
  const T& before() const { return before_; }
  const T& after() const { return after_; }

 private:
  ecs::Entity entity_;
  T before_;
  T after_;
  std::string label_;
};

// Gives an entity a component it lacks; undo takes it away again.
template <typename T>
class AddComponentCommand final : public ICommand {
 public:
  AddComponentCommand(ecs::Entity entity, T value, std::string label)
      : entity_(entity), value_(std::move(value)), label_(std::move(label)) {}

  void execute(ecs::Registry& registry) override { registry.emplace_or_replace(entity_, value_); }
  void undo(ecs::Registry& registry) override { registry.remove<T>(entity_); }
  std::string label() const override { return label_; }
  void rebind_entity(ecs::Entity from, ecs::Entity to) override {
    if (entity_ == from) entity_ = to;
  }

  ecs::Entity entity() const { return entity_; }

 private:
  ecs::Entity entity_;
  T value_;
  std::string label_;
};

// Sets or clears a tag (Hidden, Disabled) on one entity.
template <typename Tag>
class SetTagCommand final : public ICommand {
 public:
  SetTagCommand(ecs::Entity entity, bool before, bool after, std::string label)
      : entity_(entity), before_(before), after_(after), label_(std::move(label)) {}

  void execute(ecs::Registry& registry) override { apply_(registry, after_); }
  void undo(ecs::Registry& registry) override { apply_(registry, before_); }
  std::string label() const override { return label_; }
  void rebind_entity(ecs::Entity from, ecs::Entity to) override {
    if (entity_ == from) entity_ = to;
  }

  ecs::Entity entity() const { return entity_; }

 private:
  void apply_(ecs::Registry& registry, bool on) const {
    if (on) {
      registry.emplace<Tag>(entity_);
    } else {
      registry.remove<Tag>(entity_);
    }
  }

  ecs::Entity entity_;
  bool before_;
  bool after_;
  std::string label_;
};

using SetHiddenCommand = SetTagCommand<Hidden>;
using SetDisabledCommand = SetTagCommand<Disabled>;

}  // namespace kv::scene
