#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "kv/ecs/registry.h"
#include "kv/scene/command.h"

namespace kv::scene {

// The undo and redo stacks of one document, with its dirty state. No depth limit: memory grows
// with the number of edits until the history is cleared.
class CommandHistory {
 public:
  // Runs the command, then records it and drops everything redoable. When execute throws the
  // exception passes through and the history is unchanged. A null command is ignored.
  void execute(std::unique_ptr<ICommand> command, ecs::Registry& registry);
  // No effect (and no on_change) on an empty stack. A command whose undo or redo throws is
  // dropped from the history and the exception passes through.
  void undo(ecs::Registry& registry);
  void redo(ecs::Registry& registry);

  bool can_undo() const { return !undo_stack_.empty(); }
  bool can_redo() const { return !redo_stack_.empty(); }

  // Drops every command; the document counts as saved. Does not call on_change.
  void clear();

  // The document was saved: the current state is the clean one, until an edit moves away from
  // it. Undoing back to this point later makes the document clean again.
  void mark_clean();

  bool dirty() const { return dirty_; }

  // Label of the command the next undo / redo would run; empty when there is none.
  std::string undo_label() const;
  std::string redo_label() const;
  std::size_t undo_depth() const { return undo_stack_.size(); }
  std::size_t redo_depth() const { return redo_stack_.size(); }

  // Called after every execute, undo and redo that changed the stacks; may be empty. The
  // document service sets it to mark its document modified.
  std::function<void()> on_change;

  // Called when an undo or redo brought an entity back under a new id, after the commands in
  // the history were moved over to it; holders of ids outside the history (the selection) can
  // follow the same way. May be empty.
  std::function<void(ecs::Entity from, ecs::Entity to)> on_rebind;

 private:
  static constexpr std::size_t kNoCleanState = std::numeric_limits<std::size_t>::max();

  void apply_rebinds_(ICommand& command);
  void after_move_();

  std::vector<std::unique_ptr<ICommand>> undo_stack_;
  std::vector<std::unique_ptr<ICommand>> redo_stack_;
  bool dirty_ = false;
  // Undo depth at which the document matches what is on disk; kNoCleanState once no sequence
  // of undo and redo can get back there.
  std::size_t clean_depth_ = 0;
};

}  // namespace kv::scene
