#pragma once
// A person's change of a note's text as one undo step, by the rule the properties inspector and
// the in-place editor share: a note is nothing without its text, so an edit that empties the
// text removes the note, and no undo or redo can leave an invisible, empty one behind.

#include <memory>
#include <string>

#include "kv/ecs/registry.h"
#include "kv/scene/command.h"

namespace kv::editor {

// The command that gives the note the text `after`: a label change (`label`; undone to
// `before`), or the note's removal when `after` is empty. Null when the entity has no label or
// already shows `after`.
std::unique_ptr<kv::scene::ICommand> note_text_edit(const kv::ecs::Registry& registry,
                                                    kv::ecs::Entity note, std::string before,
                                                    std::string after, std::string label);

}  // namespace kv::editor
