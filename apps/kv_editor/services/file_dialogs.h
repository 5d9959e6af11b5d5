#pragma once
// Open and save file dialogs that never block the frame loop: `show` starts one, the result
// waits until the UI thread's next `pump` hands it to the callback. At most one dialog at a time.
//
//   FileDialogKind, FileDialogRequest   what a view model asks for
//   FileDialogSpec, file_dialog_spec    the direction, filters and start path of a kind
//   IFileDialogBackend                  what actually shows a dialog (zenity, in-app, scripted)
//   IFileDialogs, FileDialogsImpl       busy flag, result queue and pump over a back end

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  // Lua script files of a Lua row
  open_lua_script = 9,
  save_lua_script = 10,
};

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::open_project;
  std::filesystem::path default_path;  // empty: the platform's default location
  std::string title;
};

// One entry of a dialog's file-type list: a display name and an extension without its dot,
// or "*" for every file.
struct FileDialogFilter {
  std::string name;
  std::string pattern;
  friend bool operator==(const FileDialogFilter&, const FileDialogFilter&) = default;
};

struct FileDialogSpec {
  bool save = false;
  std::vector<FileDialogFilter> filters;
  std::filesystem::path default_path;
  std::string title;
};

// A kind's own filter and "All files"; a kind outside the known ones opens without filters.
FileDialogSpec file_dialog_spec(const FileDialogRequest& request);

// Shows one dialog at a time for FileDialogsImpl.
class IFileDialogBackend {
 public:
  // The chosen file, or none for a cancel or a failure. May be called on any thread.
  using Completion = std::function<void(std::optional<std::filesystem::path>)>;

  virtual ~IFileDialogBackend() = default;
  // Starts the dialog; `done` is called exactly once unless close() ends the dialog first.
  virtual void open(FileDialogSpec spec, Completion done) = 0;
  // Ends a dialog that is still showing without calling its completion; once it returns
  // nothing of the dialog runs any more.
  virtual void close() = 0;
  // Per-frame drawing, inside the GUI frame, for a back end that draws in the editor's window.
  virtual void draw() {}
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

class FileDialogsImpl final : public IFileDialogs {
 public:
  explicit FileDialogsImpl(std::unique_ptr<IFileDialogBackend> backend);
  // Ends a dialog still showing (its callback is never called) and drops undelivered results.
  ~FileDialogsImpl() override;
  FileDialogsImpl(const FileDialogsImpl&) = delete;
  FileDialogsImpl& operator=(const FileDialogsImpl&) = delete;

  void show(FileDialogRequest request, Callback callback) override;
  void pump() override;
  // Lets an in-app back end draw its dialog; call once per frame inside the GUI frame.
  void draw();

  bool busy() const { return busy_.load(); }

 private:
  struct Finished {
    Callback callback;
    std::optional<std::filesystem::path> result;
  };

  std::unique_ptr<IFileDialogBackend> backend_;
  std::mutex mutex_;
  std::vector<Finished> finished_;  // completion order
  std::atomic<bool> busy_{false};
};

// Registers a file with the desktop's recent documents. The Linux desktops keep no such list
// that a program may write without a toolkit of their own, so this does nothing.
void add_to_recent_documents(const std::filesystem::path& path);

}  // namespace kv::editor
