#pragma once
// The editor's one modal confirmation: a question some service or view model asks, answered
// once. UI thread only.

#include <functional>
#include <optional>
#include <string>

namespace kv::editor {

struct ConfirmRequest {
  std::string title;
  std::string message;
  std::string confirm_label;
  std::string cancel_label;
  std::function<void(bool accepted)> on_result;
};

struct ConfirmDialog {
  std::optional<ConfirmRequest> request;
  bool open = false;

  // Answers the open request: it is cleared first, so its callback may ask the next question.
  // Nothing without an open request.
  void resolve(bool accepted);
};

}  // namespace kv::editor
