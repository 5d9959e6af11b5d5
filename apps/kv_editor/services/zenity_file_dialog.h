#pragma once
// File dialogs shown by zenity, a child process run from an argument vector (never a shell) on
// a worker thread of its own; the chosen path is what the child prints.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/file_dialogs.h"

namespace kv::editor {

// The first executable file of that name in the folders of PATH; none when there is none.
std::optional<std::filesystem::path> find_program_on_path(const std::string& name);

// The child's arguments after the program name: the selection, save with overwrite
// confirmation, the title, the start path (a folder gets its trailing slash so the dialog opens
// inside it) and one "--file-filter=" per filter. Every value rides inside its own argument,
// so nothing in a path or title can become an option.
std::vector<std::string> zenity_arguments(const FileDialogSpec& spec);

// What the child printed, as the chosen path: exit status 0 and a non-empty first line.
std::optional<std::filesystem::path> zenity_result(int exit_status, const std::string& output);

class ZenityFileDialogBackend final : public IFileDialogBackend {
 public:
  explicit ZenityFileDialogBackend(std::filesystem::path program) : program_(std::move(program)) {}
  ~ZenityFileDialogBackend() override { close(); }
  ZenityFileDialogBackend(const ZenityFileDialogBackend&) = delete;
  ZenityFileDialogBackend& operator=(const ZenityFileDialogBackend&) = delete;

  void open(FileDialogSpec spec, Completion done) override;
  // Terminates a child still showing (killed when it lingers) and joins the worker.
  void close() override;

 private:
  void run_(const FileDialogSpec& spec, const Completion& done);
  // Spawns the child with its output on a pipe; false when it could not be started.
  bool spawn_(const FileDialogSpec& spec, pid_t& pid, int& output_fd);
  std::string read_output_(int fd, pid_t pid);

  std::filesystem::path program_;
  std::mutex mutex_;
  std::thread worker_;
  pid_t child_ = -1;  // while the child runs and is not yet reaped
  bool closing_ = false;
};

}  // namespace kv::editor
