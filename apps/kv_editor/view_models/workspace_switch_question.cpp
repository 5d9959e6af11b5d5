#include "view_models/workspace_switch_question.h"

#include <utility>

namespace kv::editor {

ConfirmRequest held_switch_question(std::function<void(bool accepted)> answer) {
  return ConfirmRequest{"Switch workspace?", "A recording is running. Stop it and switch?",
                        "Stop and switch", "Cancel", std::move(answer)};
}

void ask_about_held_switch(IPipelineService& pipeline, ConfirmDialog& dialog) {
  if (!pipeline.switch_pending() || dialog.request) return;
  // A newer request while the question is up only changes the target: the one answer resolves
  // whichever switch is held then.
  dialog.request =
      held_switch_question([&pipeline](bool accepted) { pipeline.resolve_pending(accepted); });
}

}  // namespace kv::editor
