/*
 * Chooses between three outcomes for an edited note: no command, removal of the entity, or a swap
 * of its label. It only builds the command; running it is left to the caller.
 */
#include "view_models/note_text_edit.h"

#include <utility>

#include "kv/scene/components.h"
#include "kv/scene/scene_commands.h"
#include "kv/scene/snapshot_capture.h"

namespace kv::editor {

std::unique_ptr<kv::scene::ICommand> note_text_edit(const kv::ecs::Registry& registry,
                                                    kv::ecs::Entity note, std::string before,
                                                    std::string after, std::string label) {
  namespace sc = kv::scene;
  if (!registry.has<sc::TextLabel>(note)) return nullptr;
  const sc::TextLabel& current = registry.get<sc::TextLabel>(note);
  // Tested before the comparison below, so a note whose text is already empty is still removed.
  if (after.empty()) {
    sc::EntitySnapshot snapshot = sc::capture_snapshot(registry, note);
    snapshot.entity = note;
    return std::make_unique<sc::RemoveEntityCommand>(std::move(snapshot), "Remove obstacle");
  }
  if (after == current.content) return nullptr;
  sc::TextLabel typed = current;
  typed.content = std::move(after);
  // Undo restores `before`, not the registry's present text, which may already differ from it. The
  // other label fields come from the current label on both sides.
  sc::TextLabel original = current;
  original.content = std::move(before);
  return std::make_unique<sc::ModifyComponentCommand<sc::TextLabel>>(
      note, std::move(original), std::move(typed), std::move(label));
}

}  // namespace kv::editor
