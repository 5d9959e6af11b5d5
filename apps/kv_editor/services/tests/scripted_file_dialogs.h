#pragma once
// A file dialog back end for tests: each dialog completes on a thread of its own with the next
// scripted answer once the test lets it go, like a desktop dialog the user answers.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "services/file_dialogs.h"

namespace kv::editor::testing {

class ScriptedFileDialogBackend final : public IFileDialogBackend {
 public:
  // The shared script, readable after the back end was handed to FileDialogsImpl.
  struct Script {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::optional<std::filesystem::path>> answers;  // none: the user cancelled
    std::vector<FileDialogSpec> opened;
    int released = 0;   // dialogs the test let finish
    int completed = 0;  // completions called
    bool closed = false;

    // Lets the next dialog finish.
    void release() {
      std::lock_guard lock(mutex);
      ++released;
      cv.notify_all();
    }
    // Waits until `count` completions have been called (false after 30 s).
    bool wait_completed(int count) {
      std::unique_lock lock(mutex);
      return cv.wait_for(lock, std::chrono::seconds(30), [&] { return completed >= count; });
    }
  };

  explicit ScriptedFileDialogBackend(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  ~ScriptedFileDialogBackend() override { close(); }

  void open(FileDialogSpec spec, Completion done) override {
    if (worker_.joinable()) worker_.join();
    int ticket = 0;
    {
      std::lock_guard lock(script_->mutex);
      script_->opened.push_back(std::move(spec));
      script_->closed = false;
      ticket = static_cast<int>(script_->opened.size());
    }
    worker_ = std::thread([script = script_, ticket, done = std::move(done)] {
      std::optional<std::filesystem::path> answer;
      {
        std::unique_lock lock(script->mutex);
        script->cv.wait(lock, [&] { return script->closed || script->released >= ticket; });
        if (script->closed) return;
        if (!script->answers.empty()) {
          answer = std::move(script->answers.front());
          script->answers.pop_front();
        }
      }
      done(std::move(answer));
      std::lock_guard lock(script->mutex);
      ++script->completed;
      script->cv.notify_all();
    });
  }

  void close() override {
    {
      std::lock_guard lock(script_->mutex);
      script_->closed = true;
      script_->cv.notify_all();
    }
    if (worker_.joinable()) worker_.join();
  }

 private:
  std::shared_ptr<Script> script_;
  std::thread worker_;
};

}  // namespace kv::editor::testing
