#pragma once
// The editor's questions as the user sees them: a modal without a title bar in the middle of the
// window, the question wrapped as its text, then one button for each answer on one line. It
// draws only; the caller acts on the answer. UI thread only.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>

#include "services/confirm_dialog.h"

namespace kv::editor {

// Once per frame while the question stands: opens the popup `popup_id` when it is not open and
// draws it. The index of the answer pressed this frame (the popup is closed then); none while
// the question waits.
std::optional<std::size_t> draw_question_modal(const char* popup_id, const std::string& question,
                                               std::initializer_list<const char*> answers);

// The frame's confirmation while it holds a request, named by the request's title: its message
// with the confirm and the cancel button. The answer resolves the request after the popup is
// closed, so its callback may ask the next question.
void draw_confirm_dialog(ConfirmDialog& dialog);

}  // namespace kv::editor
