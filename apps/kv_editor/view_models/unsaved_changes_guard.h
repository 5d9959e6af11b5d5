#pragma once
// What stands between unsaved work and whatever would close or replace the open document (the
// window's close, New, Open, a recent project): on a clean document the action runs at once;
// on a dirty one it waits for the answer to "Save changes to "<name>"?". Save goes on only
// once the document was written; Don't Save goes on; Cancel drops the action and leaves the
// document as it was. UI thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "services/document_service_interface.h"

namespace kv::editor {

class UnsavedChangesGuard {
 public:
  // Saves the document (asking for a path when it has none) and calls `done` with whether it
  // was written. A save that never reports (a file dialog that could not be shown) leaves the
  // question to be asked again at the next request.
  using SaveDocument = std::function<void(std::function<void(bool saved)> done)>;

  UnsavedChangesGuard(IDocumentService& document, SaveDocument save);
  UnsavedChangesGuard(const UnsavedChangesGuard&) = delete;
  UnsavedChangesGuard& operator=(const UnsavedChangesGuard&) = delete;

  // Runs `action` now when the document has no unsaved changes; otherwise holds it and asks.
  // A request while the question is shown is dropped: the one on screen is answered first. A
  // request while a save is under way takes the place of the one that asked for it.
  void request(std::function<void()> action);

  // The question is shown (not while its save is under way).
  bool asking() const { return state_ == State::asking; }
  // "Save changes to "<name>"?": the file's name, or the document's for one never saved.
  std::string question() const;

  // The three answers; each does nothing unless the question is shown.
  void save();
  void discard();
  void cancel();

 private:
  enum class State : std::uint8_t { idle, asking, saving };
  // Drops the held action and returns it.
  std::function<void()> take_action_();

  IDocumentService& document_;
  SaveDocument save_;
  State state_ = State::idle;
  std::function<void()> action_;
  // Counts the held actions, so that a save reporting for one that was replaced goes no
  // further.
  std::uint64_t generation_ = 0;
};

}  // namespace kv::editor
