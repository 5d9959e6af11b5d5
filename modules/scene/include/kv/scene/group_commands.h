#pragma once
// Grouping edits and the group helpers they share with the outliner.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kv/ecs/registry.h"
#include "kv/scene/command.h"
#include "kv/scene/components.h"

namespace kv::scene {

// The group's name, or "Group <id>" when the name is empty.
std::string group_display_name(const Group& group);

// One more than the largest group id in the store (ids compared unsigned); 1 without groups.
std::uint32_t next_group_id(const ecs::Registry& registry);

// Shared by the group commands: the members and the groups they had before the last execute.
class GroupCommandBase : public ICommand {
 public:
  void rebind_entity(ecs::Entity from, ecs::Entity to) override;

  const std::vector<ecs::Entity>& members() const { return members_; }
  const std::vector<std::optional<Group>>& previous() const { return previous_; }

 protected:
  explicit GroupCommandBase(std::vector<ecs::Entity> members) : members_(std::move(members)) {}

  void remember_(const ecs::Registry& registry);
  // Gives back each member's previous group; members that had none lose theirs.
  void restore_previous_(ecs::Registry& registry) const;

  std::vector<ecs::Entity> members_;
  std::vector<std::optional<Group>> previous_;
};

// Puts the members into a new group (never hidden). Label "Group".
class GroupCreateCommand final : public GroupCommandBase {
 public:
  GroupCreateCommand(std::vector<ecs::Entity> members, std::uint32_t group_id, std::string name);

  void execute(ecs::Registry& registry) override;
  void undo(ecs::Registry& registry) override { restore_previous_(registry); }
  std::string label() const override { return "Group"; }

  std::uint32_t group_id() const { return group_id_; }
  const std::string& name() const { return name_; }

 private:
  std::uint32_t group_id_;
  std::string name_;
  bool hidden_ = false;
};

// Moves the members into the target group, or out of any group when the target is empty.
class GroupSetCommand final : public GroupCommandBase {
 public:
  GroupSetCommand(std::vector<ecs::Entity> members, std::optional<Group> target, std::string label)
      : GroupCommandBase(std::move(members)),
        target_(std::move(target)),
        label_(std::move(label)) {}

  void execute(ecs::Registry& registry) override;
  void undo(ecs::Registry& registry) override { restore_previous_(registry); }
  std::string label() const override { return label_; }

 private:
  std::optional<Group> target_;
  std::string label_;
};

// Takes every member out of its group. Label "Ungroup". Undo gives the groups back and leaves
// members that had none as they are.
class GroupDissolveCommand final : public GroupCommandBase {
 public:
  explicit GroupDissolveCommand(std::vector<ecs::Entity> members)
      : GroupCommandBase(std::move(members)) {}

  void execute(ecs::Registry& registry) override;
  void undo(ecs::Registry& registry) override;
  std::string label() const override { return "Ungroup"; }
};

}  // namespace kv::scene
