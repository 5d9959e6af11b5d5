#pragma once
// While a recording runs, the pipeline service holds a workspace switch rather than cut the
// recording short behind the user's back. This puts the held switch to the user as a question
// and hands the answer back to the service. UI thread only.

#include <functional>

#include "services/confirm_dialog.h"
#include "services/pipeline_service.h"

namespace kv::editor {

// The question about a held switch; `answer` is called with true for "Stop and switch".
ConfirmRequest held_switch_question(std::function<void(bool accepted)> answer);

// Once a frame, before the modals are drawn: while the service holds a switch and no other
// question is up, asks about it. "Stop and switch" accepts the held switch (the recording stops,
// then the switch is made); "Cancel" declines it, and workspace and recording stay as they are.
void ask_about_held_switch(IPipelineService& pipeline, ConfirmDialog& dialog);

}  // namespace kv::editor
