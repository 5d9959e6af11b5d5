#pragma once
// Undoable edits of the document's animation actions. Each command holds a pointer to the
// AnimationData it edits (it does nothing when that is null); none of them touches the store.

#include <string>

#include "kv/animation/animation_model.h"
#include "kv/scene/command.h"

namespace kv::scene {

// Replaces the tracks of one action with whole before and after copies.
class MutateActionCommand final : public ICommand {
 public:
  MutateActionCommand(animation::AnimationData* data, std::string action,
                      animation::TrackMap before, animation::TrackMap after, std::string label);
  void execute(ecs::Registry& registry) override;
  void undo(ecs::Registry& registry) override;
  std::string label() const override { return label_; }
  // Tracks are keyed by entity, so a re-created entity must carry its tracks over.
  void rebind_entity(ecs::Entity from, ecs::Entity to) override;

 private:
  animation::AnimationData* data_;
  std::string action_;
  animation::TrackMap before_;
  animation::TrackMap after_;
  std::string label_;
};

class AddActionCommand final : public ICommand {
 public:
  AddActionCommand(animation::AnimationData* data, std::string name);
  void execute(ecs::Registry& registry) override;
  void undo(ecs::Registry& registry) override;
  std::string label() const override { return label_; }

 private:
  animation::AnimationData* data_;
  std::string name_;
  animation::Action saved_;
  bool has_saved_ = false;
  std::string label_;
};

class DeleteActionCommand final : public ICommand {
 public:
  DeleteActionCommand(animation::AnimationData* data, std::string name);
  void execute(ecs::Registry& registry) override;
  void undo(ecs::Registry& registry) override;
  std::string label() const override { return label_; }

 private:
  animation::AnimationData* data_;
  std::string name_;
  animation::Action saved_;
  std::string saved_active_;
  bool was_active_ = false;
  std::string label_;
};

class RenameActionCommand final : public ICommand {
 public:
  RenameActionCommand(animation::AnimationData* data, std::string old_name, std::string new_name);
  void execute(ecs::Registry& registry) override;
  void undo(ecs::Registry& registry) override;
  std::string label() const override { return label_; }

 private:
  animation::AnimationData* data_;
  std::string old_name_;
  std::string new_name_;
  std::string label_;
};

// Sets `active` without checking that the action exists.
class SwitchActiveActionCommand final : public ICommand {
 public:
  SwitchActiveActionCommand(animation::AnimationData* data, std::string previous,
                            std::string next);
  void execute(ecs::Registry& registry) override;
  void undo(ecs::Registry& registry) override;
  std::string label() const override { return label_; }

 private:
  animation::AnimationData* data_;
  std::string previous_;
  std::string next_;
  std::string label_;
};

}  // namespace kv::scene
