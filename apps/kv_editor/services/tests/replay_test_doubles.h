#pragma once
// Stand-ins the replay and recording tests share: a clock moved by hand and file dialogs that
// answer at once.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "kv/core/time_source.h"
#include "services/file_dialogs.h"

namespace kv::editor::testing {

class HandClock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return now_ns.load(); }
  std::atomic<std::int64_t> now_ns{1000LL * 1'000'000'000};
};

// Answers each dialog at once with the next scripted pick (none: the user cancelled).
class AnsweringDialogs final : public IFileDialogs {
 public:
  void show(FileDialogRequest request, Callback callback) override {
    requests.push_back(request);
    std::optional<std::filesystem::path> answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.erase(answers.begin());
    }
    callback(answer);
  }
  void pump() override {}

  std::vector<FileDialogRequest> requests;
  std::vector<std::optional<std::filesystem::path>> answers;
};

}  // namespace kv::editor::testing
