#pragma once
// File dialogs drawn inside the editor's window with the in-app picker, for machines without a
// desktop file dialog. Everything happens on the UI thread, in draw().

#include <memory>

#include "services/file_dialogs.h"
#include "widgets/file_picker.h"

namespace kv::editor {

class InAppFileDialogBackend final : public IFileDialogBackend {
 public:
  void open(FileDialogSpec spec, Completion done) override;
  void close() override;
  // Draws the open picker and completes the dialog once the user accepted or cancelled.
  void draw() override;

  // The picker while a dialog is open; null otherwise.
  FilePicker* picker() const { return picker_.get(); }

 private:
  std::unique_ptr<FilePicker> picker_;
  Completion done_;
};

// zenity when it is on PATH, otherwise the in-app picker.
std::unique_ptr<IFileDialogBackend> make_default_file_dialog_backend();

}  // namespace kv::editor
