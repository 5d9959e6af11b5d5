/*
 * Commands that set or remove the Group of a list of entities, with helpers that name and number
 * groups. Each execute first records the members' present groups in previous_, then writes;
 * undoing reads that record back. The two lists are paired by index, so members_ must keep its
 * order and length in between.
 */
#include "kv/scene/group_commands.h"

#include <algorithm>

#include <fmt/format.h>

#include <limits>
#include <unordered_set>

namespace kv::scene {

std::string group_display_name(const Group& group) {
  return group.name.empty() ? fmt::format("Group {}", group.id) : group.name;
}

// Gaps are not reused in the normal case: ids 1 and 4 give 5. An empty registry gives 1.
std::uint32_t next_group_id(const ecs::Registry& registry) {
  std::uint32_t largest = 0;
  if (const auto* pool = registry.find_pool<Group>()) {
    for (const Group& g : pool->values()) {
      largest = std::max(largest, g.id);
    }
  }
  if (largest < std::numeric_limits<std::uint32_t>::max()) {
    return largest + 1;
  }
  // "One more" would wrap to 0, which is no group id; take the smallest free one instead.
  std::unordered_set<std::uint32_t> used;
  // The pool exists here, because largest can only have reached the maximum by reading a value
  // from it.
  for (const Group& g : registry.find_pool<Group>()->values()) {
    used.insert(g.id);
  }
  std::uint32_t id = 1;
  while (used.count(id) != 0) {
    ++id;
  }
  return id;
}

// Replaces the handle in place, so its index still leads to the right entry in previous_.
void GroupCommandBase::rebind_entity(ecs::Entity from, ecs::Entity to) {
  std::replace(members_.begin(), members_.end(), from, to);
}

// Must run before the first write, or the new group would be saved as the old one. Clearing first
// lets a repeated execute record afresh.
void GroupCommandBase::remember_(const ecs::Registry& registry) {
  previous_.clear();
  previous_.reserve(members_.size());
  for (const ecs::Entity member : members_) {
    previous_.push_back(registry.has<Group>(member)
                            ? std::optional<Group>(registry.get<Group>(member))
                            : std::nullopt);
  }
}

void GroupCommandBase::restore_previous_(ecs::Registry& registry) const {
  for (std::size_t i = 0; i < members_.size(); ++i) {
    // A member that had no group, or has no record, ends up without one.
    if (i < previous_.size() && previous_[i]) {
      registry.emplace_or_replace<Group>(members_[i], *previous_[i]);
    } else {
      registry.remove<Group>(members_[i]);
    }
  }
}

GroupCreateCommand::GroupCreateCommand(std::vector<ecs::Entity> members, std::uint32_t group_id,
                                       std::string name)
    : GroupCommandBase(std::move(members)), group_id_(group_id), name_(std::move(name)) {
  if (name_.empty()) {
    name_ = fmt::format("Group {}", group_id_);
  }
}

void GroupCreateCommand::execute(ecs::Registry& registry) {
  remember_(registry);
  for (const ecs::Entity member : members_) {
    registry.emplace_or_replace<Group>(member, Group{group_id_, name_, hidden_});
  }
}

void GroupSetCommand::execute(ecs::Registry& registry) {
  remember_(registry);
  for (const ecs::Entity member : members_) {
    // An empty target_ means the members leave their group.
    if (target_) {
      registry.emplace_or_replace<Group>(member, *target_);
    } else {
      registry.remove<Group>(member);
    }
  }
}

void GroupDissolveCommand::execute(ecs::Registry& registry) {
  remember_(registry);
  for (const ecs::Entity member : members_) {
    registry.remove<Group>(member);
  }
}

// Members that had no group need no action, as execute already left them without one.
void GroupDissolveCommand::undo(ecs::Registry& registry) {
  for (std::size_t i = 0; i < members_.size() && i < previous_.size(); ++i) {
    if (previous_[i]) {
      registry.emplace_or_replace<Group>(members_[i], *previous_[i]);
    }
  }
}

}  // namespace kv::scene
