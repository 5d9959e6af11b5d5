/*
 * Shows one picker at a time: opening builds it from the spec, drawing runs it each frame, and its
 * end passes the chosen path, or nothing after a cancel, to the completion.
 */
#include "widgets/in_app_file_dialog.h"

#include <utility>

#include "services/zenity_file_dialog.h"

namespace kv::editor {

void InAppFileDialogBackend::open(FileDialogSpec spec, Completion done) {
  std::vector<FilePickerFilter> filters;
  filters.reserve(spec.filters.size());
  for (auto& filter : spec.filters) filters.push_back({filter.name, filter.pattern});
  picker_ = std::make_unique<FilePicker>(std::move(spec.title), spec.save, std::move(filters),
                                         spec.default_path);
  done_ = std::move(done);
}

// Drops the picker and its completion uncalled; the next draw does nothing.
void InAppFileDialogBackend::close() {
  picker_.reset();
  done_ = nullptr;
}

void InAppFileDialogBackend::draw() {
  if (!picker_) return;
  const auto status = picker_->draw();
  if (status != FilePicker::Status::accepted && status != FilePicker::Status::cancelled) return;
  std::optional<std::filesystem::path> result;
  if (status == FilePicker::Status::accepted) result = picker_->result();
  // Taken out first, so both members are already cleared when the completion runs and an open from
  // inside it is not wiped afterwards.
  auto done = std::move(done_);
  picker_.reset();
  done_ = nullptr;
  // Last: the completion may let the next dialog open on this back end.
  if (done) done(std::move(result));
}

std::unique_ptr<IFileDialogBackend> make_default_file_dialog_backend() {
  if (auto zenity = find_program_on_path("zenity")) {
    return std::make_unique<ZenityFileDialogBackend>(std::move(*zenity));
  }
  return std::make_unique<InAppFileDialogBackend>();
}

}  // namespace kv::editor
