/*
 * Runs edits and moves them between an undo and a redo stack. After an undo or redo, whether the
 * document is dirty follows from the undo depth: clean_depth_ remembers the depth at the last
 * mark_clean, and kNoCleanState means that no depth matches. When a command reports changed entity
 * ids, the commands held on both stacks are told as well.
 */
#include "kv/scene/command_history.h"

namespace kv::scene {

void CommandHistory::execute(std::unique_ptr<ICommand> command, ecs::Registry& registry) {
  if (!command) {
    return;
  }
  // Runs before either stack is touched, so a command that throws leaves the history as it was.
  command->execute(registry);
  // The saved state sat on the redo stack that is about to go: nothing can reach it again.
  if (clean_depth_ != kNoCleanState && clean_depth_ > undo_stack_.size()) {
    clean_depth_ = kNoCleanState;
  }
  undo_stack_.push_back(std::move(command));
  apply_rebinds_(*undo_stack_.back());
  // From the bottom of the redo stack up.
  for (auto& dropped : redo_stack_) {
    dropped.reset();
  }
  redo_stack_.clear();
  dirty_ = true;
  if (on_change) {
    on_change();
  }
}

void CommandHistory::undo(ecs::Registry& registry) {
  if (undo_stack_.empty()) {
    return;
  }
  // Taken off the stack before it runs; if its undo throws, the command is destroyed and can be
  // neither undone nor redone.
  std::unique_ptr<ICommand> command = std::move(undo_stack_.back());
  undo_stack_.pop_back();
  try {
    command->undo(registry);
  } catch (...) {
    // The edit may be half undone, so no depth is known to match the file any more.
    clean_depth_ = kNoCleanState;
    dirty_ = true;
    throw;
  }
  redo_stack_.push_back(std::move(command));
  apply_rebinds_(*redo_stack_.back());
  after_move_();
}

void CommandHistory::redo(ecs::Registry& registry) {
  if (redo_stack_.empty()) {
    return;
  }
  std::unique_ptr<ICommand> command = std::move(redo_stack_.back());
  redo_stack_.pop_back();
  try {
    command->execute(registry);
  } catch (...) {
    clean_depth_ = kNoCleanState;
    dirty_ = true;
    throw;
  }
  undo_stack_.push_back(std::move(command));
  apply_rebinds_(*undo_stack_.back());
  after_move_();
}

void CommandHistory::clear() {
  // Resetting one by one fixes the order of destruction, oldest first; clear() alone does not
  // promise one.
  for (auto& dropped : undo_stack_) {
    dropped.reset();
  }
  undo_stack_.clear();
  for (auto& dropped : redo_stack_) {
    dropped.reset();
  }
  redo_stack_.clear();
  dirty_ = false;
  clean_depth_ = 0;
}

void CommandHistory::mark_clean() {
  clean_depth_ = undo_stack_.size();
  dirty_ = false;
}

std::string CommandHistory::undo_label() const {
  return undo_stack_.empty() ? std::string() : undo_stack_.back()->label();
}

std::string CommandHistory::redo_label() const {
  return redo_stack_.empty() ? std::string() : redo_stack_.back()->label();
}

void CommandHistory::apply_rebinds_(ICommand& command) {
  // The command that just ran is already back on a stack, so it is rebound too.
  for (const EntityRebind& rebind : command.take_rebinds()) {
    for (auto& held : undo_stack_) {
      held->rebind_entity(rebind.from, rebind.to);
    }
    for (auto& held : redo_stack_) {
      held->rebind_entity(rebind.from, rebind.to);
    }
    if (on_rebind) {
      on_rebind(rebind.from, rebind.to);
    }
  }
}

void CommandHistory::after_move_() {
  // Saved at depth 2, one undo gives depth 1 and dirty, and the redo gives depth 2 and clean
  // again.
  dirty_ = undo_stack_.size() != clean_depth_;
  if (on_change) {
    on_change();
  }
}

}  // namespace kv::scene
