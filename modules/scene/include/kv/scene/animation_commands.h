#pragma once
// Undoable edits of the document's animation actions. Each command holds a pointer to the
// AnimationData it edits (it does nothing when that is null); none of them touches the store.

#include <string>
#include <utility>

#include "kv/animation/animation_model.h"
#include "kv/scene/command.h"

namespace kv::scene {

// What every action command shares: the data it edits and its fixed label.
class ActionCommandBase : public ICommand {
 public:
  std::string label() const override { return label_; }

 protected:
  ActionCommandBase(animation::AnimationData* data, std::string label)
      : data_(data), label_(std::move(label)) {}

  animation::AnimationData* data_;
  std::string label_;
};

// Replaces the tracks of one action with whole before and after copies.
class MutateActionCommand final : public ActionCommandBase {
 public:
  MutateActionCommand(animation::AnimationData* data, std::string action,
                      animation::TrackMap before, animation::TrackMap after, std::string label);
  void execute(ecs::Registry& registry) override;
  void undo(ecs::Registry& registry) override;
  // Tracks are keyed by entity, so a re-created entity must carry its tracks over.
  void rebind_entity(ecs::Entity from, ecs::Entity to) override;

 private:
  std::string action_;
  animation::TrackMap before_;
  animation::TrackMap after_;
};

class AddActionCommand final : public ActionCommandBase {
 public:
  AddActionCommand(animation::AnimationData* data, std::string name);
  void execute(ecs::Registry& registry) override;
  void undo(ecs::Registry& registry) override;
  // The action kept by an undo puts its tracks back on redo: they must name the entity's
  // current id.
  void rebind_entity(ecs::Entity from, ecs::Entity to) override;

 private:
  std::string name_;
  animation::Action saved_;
  bool has_saved_ = false;
};

class DeleteActionCommand final : public ActionCommandBase {
 public:
  DeleteActionCommand(animation::AnimationData* data, std::string name);
  void execute(ecs::Registry& registry) override;
  void undo(ecs::Registry& registry) override;
  // The deleted action comes back on undo with its tracks on the entity's current id.
  void rebind_entity(ecs::Entity from, ecs::Entity to) override;

 private:
  std::string name_;
  animation::Action saved_;
  std::string saved_active_;
  bool was_active_ = false;
};

class RenameActionCommand final : public ActionCommandBase {
 public:
  RenameActionCommand(animation::AnimationData* data, std::string old_name, std::string new_name);
  void execute(ecs::Registry& registry) override;
  void undo(ecs::Registry& registry) override;

 private:
  std::string old_name_;
  std::string new_name_;
};

// Sets `active` without checking that the action exists.
class SwitchActiveActionCommand final : public ActionCommandBase {
 public:
  SwitchActiveActionCommand(animation::AnimationData* data, std::string previous, std::string next);
  void execute(ecs::Registry& registry) override;
  void undo(ecs::Registry& registry) override;

 private:
  std::string previous_;
  std::string next_;
};

}  // namespace kv::scene
