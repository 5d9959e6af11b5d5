/*
 * Undoable edits of an animation's actions: replacing an action's tracks, adding, deleting and
 * renaming an action, and switching the active one. The commands share one AnimationData through a
 * pointer and leave it alone when that pointer is null. They refer to actions by name and keep
 * their own copies of tracks, given at construction or saved while running, so undo and redo work
 * from those copies. rebind_entity rewrites entity ids in the copies only, never in the shared
 * data.
 */
#include "kv/scene/animation_commands.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kv::scene {

MutateActionCommand::MutateActionCommand(animation::AnimationData* data, std::string action,
                                         animation::TrackMap before, animation::TrackMap after,
                                         std::string label)
    : ActionCommandBase(data, std::move(label)),
      action_(std::move(action)),
      before_(std::move(before)),
      after_(std::move(after)) {}

// Replaces the whole track map, not single keys. after_ is copied rather than moved so that a redo
// can write it again, and an action no longer found under this name is not recreated.
void MutateActionCommand::execute(ecs::Registry&) {
  if (data_ == nullptr) return;
  const auto it = data_->actions.find(action_);
  if (it != data_->actions.end()) it->second.tracks = after_;
}

void MutateActionCommand::undo(ecs::Registry&) {
  if (data_ == nullptr) return;
  const auto it = data_->actions.find(action_);
  if (it != data_->actions.end()) it->second.tracks = before_;
}

// Both sides are rebound, because either may be the next one written back.
void MutateActionCommand::rebind_entity(ecs::Entity from, ecs::Entity to) {
  animation::rebind_tracks(before_, from, to);
  animation::rebind_tracks(after_, from, to);
}

AddActionCommand::AddActionCommand(animation::AnimationData* data, std::string name)
    : ActionCommandBase(data, "Add action " + name), name_(std::move(name)) {}

void AddActionCommand::execute(ecs::Registry&) {
  if (data_ == nullptr || data_->actions.count(name_) != 0) return;
  // On a redo the action comes back as undo last saw it, tracks included; only the first run makes
  // an empty one.
  if (has_saved_) {
    data_->actions.emplace(name_, saved_);
  } else {
    data_->actions.emplace(name_, animation::Action{name_, {}});
  }
}

void AddActionCommand::undo(ecs::Registry&) {
  if (data_ == nullptr) return;
  const auto it = data_->actions.find(name_);
  if (it == data_->actions.end()) return;
  // The copy must be taken before erase, which invalidates the iterator.
  saved_ = it->second;
  has_saved_ = true;
  data_->actions.erase(it);
}

void AddActionCommand::rebind_entity(ecs::Entity from, ecs::Entity to) {
  animation::rebind_tracks(saved_.tracks, from, to);
}

DeleteActionCommand::DeleteActionCommand(animation::AnimationData* data, std::string name)
    : ActionCommandBase(data, "Delete action " + name), name_(std::move(name)) {}

void DeleteActionCommand::execute(ecs::Registry&) {
  if (data_ == nullptr) return;
  const auto it = data_->actions.find(name_);
  if (it == data_->actions.end()) return;
  saved_ = it->second;
  // Noted on each run, before the fallback below overwrites data_->active, so that undo can put
  // the old choice back.
  saved_active_ = data_->active;
  was_active_ = data_->active == name_;
  data_->actions.erase(it);
  if (!was_active_) return;
  // The default action is the first choice, and its name also serves when no action is left at
  // all.
  if (data_->actions.count(animation::kDefaultActionName) != 0 || data_->actions.empty()) {
    data_->active = animation::kDefaultActionName;
    return;
  }
  // The map's order is not stable across runs; the smallest name is.
  std::vector<const std::string*> names;
  // The pointers refer to the map's own keys, so the map must not change until the name has been
  // copied. With "Walk" deleted and "Run" and "Idle" left, "Idle" becomes active.
  for (const auto& [name, action] : data_->actions) names.push_back(&name);
  data_->active = **std::min_element(names.begin(), names.end(),
                                     [](const auto* a, const auto* b) { return *a < *b; });
}

void DeleteActionCommand::undo(ecs::Registry&) {
  if (data_ == nullptr) return;
  // try_emplace leaves an action already present under this name as it is.
  data_->actions.try_emplace(name_, saved_);
  if (was_active_) data_->active = saved_active_;
}

void DeleteActionCommand::rebind_entity(ecs::Entity from, ecs::Entity to) {
  animation::rebind_tracks(saved_.tracks, from, to);
}

RenameActionCommand::RenameActionCommand(animation::AnimationData* data, std::string old_name,
                                         std::string new_name)
    : ActionCommandBase(data, "Rename action " + old_name + " \u2192 " + new_name),
      old_name_(std::move(old_name)),
      new_name_(std::move(new_name)) {}

void RenameActionCommand::execute(ecs::Registry&) {
  if (data_ != nullptr) animation::rename_action(*data_, old_name_, new_name_);
}

void RenameActionCommand::undo(ecs::Registry&) {
  if (data_ != nullptr) animation::rename_action(*data_, new_name_, old_name_);
}

SwitchActiveActionCommand::SwitchActiveActionCommand(animation::AnimationData* data,
                                                     std::string previous, std::string next)
    : ActionCommandBase(data, "Switch action \u2192 " + next),
      previous_(std::move(previous)),
      next_(std::move(next)) {}

void SwitchActiveActionCommand::execute(ecs::Registry&) {
  if (data_ != nullptr) data_->active = next_;
}

void SwitchActiveActionCommand::undo(ecs::Registry&) {
  if (data_ != nullptr) data_->active = previous_;
}

}  // namespace kv::scene
