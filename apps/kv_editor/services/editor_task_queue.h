#pragma once
// Work that other threads hand to the UI thread: posted from anywhere, run by the loop once per
// iteration outside the lock.

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace kv::editor {

class EditorTaskQueue {
 public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }

  // Everything posted so far, in posting order; the queue is empty afterwards.
  std::vector<std::function<void()>> take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(tasks_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
};

}  // namespace kv::editor
