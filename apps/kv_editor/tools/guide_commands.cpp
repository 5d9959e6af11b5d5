/*
 * Adds, removes and moves ruler guides as undoable commands on the list chosen by the axis flag.
 * Guides are found by position, not by value, so undo expects the list in the order that execute
 * left it.
 */
#include "tools/guide_commands.h"

#include <vector>

namespace kv::editor {

namespace {
std::vector<float>& list_of(GuideLists& guides, bool axis) {
  return axis ? guides.horizontal : guides.vertical;
}
}  // namespace

void AddGuideCommand::execute(kv::ecs::Registry& /*registry*/) {
  auto& list = list_of(*guides_, axis_);
  // Recorded on each execute, so a redo takes the end of the list as it is then.
  index_ = list.size();
  list.push_back(value_);
}

void AddGuideCommand::undo(kv::ecs::Registry& /*registry*/) {
  auto& list = list_of(*guides_, axis_);
  if (index_ < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(index_));
}

void RemoveGuideCommand::execute(kv::ecs::Registry& /*registry*/) {
  auto& list = list_of(*guides_, axis_);
  if (index_ < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(index_));
}

void RemoveGuideCommand::undo(kv::ecs::Registry& /*registry*/) {
  auto& list = list_of(*guides_, axis_);
  // Equality is allowed because the removed guide may have been the last: from three guides,
  // removing index 2 leaves two, and inserting at 2 appends.
  if (index_ <= list.size())
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(index_), value_);
}

void MoveGuideCommand::execute(kv::ecs::Registry& /*registry*/) {
  auto& list = list_of(*guides_, axis_);
  if (index_ < list.size()) list[index_] = to_;
}

void MoveGuideCommand::undo(kv::ecs::Registry& /*registry*/) {
  auto& list = list_of(*guides_, axis_);
  if (index_ < list.size()) list[index_] = from_;
}

}  // namespace kv::editor
