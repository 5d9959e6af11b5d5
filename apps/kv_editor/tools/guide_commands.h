#pragma once
// The undoable edits of the ruler guides. They act on the shell's guide lists, not on the
// scene store; an index that no longer addresses an entry (the lists were replaced by a load)
// leaves the lists alone.

#include <cstddef>
#include <string>

#include "kv/scene/command.h"
#include "tools/tool_context.h"

namespace kv::editor {

class AddGuideCommand final : public kv::scene::ICommand {
 public:
  AddGuideCommand(GuideLists* guides, bool axis, float value)
      : guides_(guides), axis_(axis), value_(value) {}
  void execute(kv::ecs::Registry& registry) override;
  void undo(kv::ecs::Registry& registry) override;
  std::string label() const override { return "Add guide"; }

 private:
  GuideLists* guides_;
  bool axis_;  // false: vertical list, true: horizontal
  float value_;
  std::size_t index_ = 0;
};

class RemoveGuideCommand final : public kv::scene::ICommand {
 public:
  RemoveGuideCommand(GuideLists* guides, bool axis, std::size_t index, float value)
      : guides_(guides), axis_(axis), index_(index), value_(value) {}
  void execute(kv::ecs::Registry& registry) override;
  void undo(kv::ecs::Registry& registry) override;
  std::string label() const override { return "Remove guide"; }

 private:
  GuideLists* guides_;
  bool axis_;
  std::size_t index_;
  float value_;
};

class MoveGuideCommand final : public kv::scene::ICommand {
 public:
  MoveGuideCommand(GuideLists* guides, bool axis, std::size_t index, float from, float to)
      : guides_(guides), axis_(axis), index_(index), from_(from), to_(to) {}
  void execute(kv::ecs::Registry& registry) override;
  void undo(kv::ecs::Registry& registry) override;
  std::string label() const override { return "Move guide"; }

 private:
  GuideLists* guides_;
  bool axis_;
  std::size_t index_;
  float from_;
  float to_;
};

}  // namespace kv::editor
