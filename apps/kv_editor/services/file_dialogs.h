#pragma once
// The file dialogs as the view models that ask for paths see them: a request and a callback
// that receives the chosen path, or none when the user cancelled. The window-backed service
// builds on this.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kv::editor {

enum class FileDialogKind : std::int32_t {
  open_project = 0,
  save_project = 1,
  open_recording = 2,
  save_recording = 3,
  open_profile = 4,
  save_profile = 5,
  save_proxy_log = 6,
  save_text = 7,
  save_csv = 8,
};

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::open_project;
  std::filesystem::path default_path;  // empty: the platform's default location
  std::string title;
};

class IFileDialogs {
 public:
  using Callback = std::function<void(std::optional<std::filesystem::path>)>;

  virtual ~IFileDialogs() = default;
  // At most one dialog at a time: a request while one is showing is dropped.
  virtual void show(FileDialogRequest request, Callback callback) = 0;
  // Delivers finished dialogs' results on the UI thread.
  virtual void pump() = 0;
};

}  // namespace kv::editor
