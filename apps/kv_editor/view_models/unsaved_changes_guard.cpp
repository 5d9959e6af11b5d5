#include "view_models/unsaved_changes_guard.h"

#include <utility>

#include "services/path_text.h"

namespace kv::editor {

UnsavedChangesGuard::UnsavedChangesGuard(IDocumentService& document, SaveDocument save)
    : document_(document), save_(std::move(save)) {}

void UnsavedChangesGuard::request(std::function<void()> action) {
  if (!action || state_ == State::asking) return;
  if (state_ == State::saving) {
    // The save of the action held so far has not reported: it may never do so.
    (void)take_action_();
    ++generation_;
  }
  if (!document_.is_dirty()) {
    action();
    return;
  }
  action_ = std::move(action);
  ++generation_;
  state_ = State::asking;
}

std::string UnsavedChangesGuard::question() const {
  const auto& path = document_.path();
  std::string name = path.empty() ? document_.document().name : display_file_name(path);
  if (name.empty()) name = kv::scene::kUntitledProjectName;
  return "Save changes to \"" + name + "\"?";
}

std::function<void()> UnsavedChangesGuard::take_action_() {
  state_ = State::idle;
  return std::exchange(action_, nullptr);
}

void UnsavedChangesGuard::save() {
  if (state_ != State::asking) return;
  if (!save_) {
    // Nothing can write the document: going on would lose it.
    (void)take_action_();
    return;
  }
  state_ = State::saving;
  const std::uint64_t generation = generation_;
  // The save may report at once (a document with a path) or at a later frame (Save As).
  save_([this, generation](bool saved) {
    if (state_ != State::saving || generation != generation_) return;
    auto action = take_action_();
    if (saved && action) action();
  });
}

void UnsavedChangesGuard::discard() {
  if (state_ != State::asking) return;
  if (auto action = take_action_()) action();
}

void UnsavedChangesGuard::cancel() {
  if (state_ != State::asking) return;
  (void)take_action_();
}

}  // namespace kv::editor
